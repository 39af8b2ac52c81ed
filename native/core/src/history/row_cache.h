// The rows of commits that graph pages read, kept by an open repository
// (its GraphRows slot), so that a page asked for again (every refresh asks
// for the same rows) is neither read nor decoded again.
//
// A row without its labels depends on the commit's id alone where it is
// used: the walk that keeps rows runs only with a commit-graph file, which
// is not used where a shallow boundary, a graft or a replacement could give
// a commit other parents. Two generations of a bounded number of rows keep
// the memory flat: when the newer fills, the older is dropped, and a row
// found in the older moves to the newer.
#pragma once

#include <git2.h>

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/oid_map.h"
#include "base/repository.h"
#include "history/commit_record.h"

namespace engine {

class RowCache {
 public:
  using Row = std::shared_ptr<const CommitRecord>;
  // Rows per generation: a few long pages (a row takes about 250 bytes).
  // A longer page (a whole large history at once) is not kept.
  static constexpr std::size_t kGenerationRows = 65536;
  // A page longer than this is kept only when it is asked for a second
  // time: a command-line run asks once, and copying its rows is waste.
  static constexpr std::size_t kKeptAtOnce = 8192;

  // The kept row of each id, null where none is kept.
  std::vector<Row> find(std::span<const git_oid> ids);
  // Keeps rows (their labels empty).
  void keep(std::span<const Row> rows);
  // Whether a page with these first and last rows and this many was the
  // last long page asked for before; remembers this one.
  bool askedAgain(const git_oid& first, const git_oid& last, std::size_t count);

 private:
  void keepLocked(const Row& row);

  std::mutex lock_;
  FlatOidMap<Row> newer_;
  FlatOidMap<Row> older_;
  git_oid lastFirst_{};
  git_oid lastLast_{};
  std::size_t lastCount_ = 0;
};

// The rows an open repository keeps.
std::shared_ptr<RowCache> rowCacheOf(RepositoryEntry& entry);

}  // namespace engine

// The packed commits of a repository in memory, for whole-history work
// without a commit-graph file: read from the packs on all cores at once
// (base/pack_commits) instead of one by one as a walk discovers them, then
// walked in memory on one thread (history/table_walks).
//
// A table holds per commit only its id, parents, committer time and one
// number that the operation derives from the commit while it is decoded on
// a worker thread (an interned author, a heatmap cell, whether the message
// matches); the commit's text is not kept. Commits the table lacks (loose,
// stored as deltas, unreadable) are read by the walks through the object
// database as before, so the table changes speed, never answers.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/pack_commits.h"
#include "base/repository.h"
#include "objects/commit.h"

namespace engine {

class CommitTable {
 public:
  using Index = std::uint32_t;
  static constexpr Index kAbsent = 0xffffffffu;

  // Derives the operation's number from a commit, on worker thread `worker`
  // (calls with the same worker never overlap).
  using Summarize = std::function<std::uint32_t(unsigned worker, const CommitObject& commit)>;

  // Reads the commits of the repository's packs (and its alternates') on up
  // to `workers` threads. Fails only when cancelled; a pack that cannot be
  // read leaves its commits out.
  static Result<CommitTable> build(RepositoryView& view, unsigned workers, const Summarize& summarize);

  std::size_t size() const { return ids_.size(); }
  Index find(const git_oid& id) const;
  const git_oid& id(Index i) const { return ids_[i]; }
  std::int64_t committerTime(Index i) const { return times_[i]; }
  std::uint32_t summary(Index i) const { return summaries_[i]; }
  // The worker that decoded commit i (the one whose state its summary refers to).
  unsigned workerOf(Index i) const;
  // Parents in header order: their indexes (kAbsent for one the table
  // lacks) and their ids.
  std::span<const Index> parents(Index i) const {
    return std::span(parentIndexes_).subspan(parentStart_[i], parentStart_[i + 1] - parentStart_[i]);
  }
  std::span<const git_oid> parentIds(Index i) const {
    return std::span(parentIds_).subspan(parentStart_[i], parentStart_[i + 1] - parentStart_[i]);
  }

 private:
  struct Part;
  void append(Part& part);
  void index();

  std::vector<git_oid> ids_;
  std::vector<std::int64_t> times_;
  std::vector<std::uint32_t> summaries_;
  std::vector<std::uint32_t> parentStart_{0};
  std::vector<git_oid> parentIds_;
  std::vector<Index> parentIndexes_;
  std::vector<Index> workerEnds_;  // commits [workerEnds_[w-1], workerEnds_[w]) came from worker w
  std::vector<Index> slots_;       // open addressing over ids_
};

// Whether decoding the packs' commits up front beats reading the commits a
// commit-graph file lists one by one, for work over the whole history: it
// does (all threads, no object-database locks) unless the packs are large
// for the number of commits, where a scan through blobs stored between the
// commits would cost more than it saves.
bool packsWorthScanning(const RepositoryView& view, std::uint64_t commits);

// A commit straight from the packs (base/pack_commits), owning its bytes;
// nothing when the packs do not hold it whole or its tree or parent lines do
// not parse, so that the caller reads it through the object database and
// gets that read's answer.
std::optional<CommitObject> readPackedCommit(const PackedCommitReader& packs, const git_oid& id);

// readPackedCommit for each of ids on up to `workers` threads: out[i] is
// null where the packs do not hold ids[i] whole (or the call was cancelled).
std::vector<std::unique_ptr<CommitObject>> readPackedCommits(const PackedCommitReader& packs,
                                                             std::span<const git_oid> ids, unsigned workers);

// The packs of the repository and its alternates, for readPackedCommit.
std::unique_ptr<PackedCommitReader> packedCommitReader(const RepositoryView& view);

}  // namespace engine

// Walks over a CommitTable, with the rules of the walks they stand in for
// where there is no commit-graph file: TableReachWalk is ReachWalk
// (history/reach.h), TableSearchWalk is SearchWalk (history/search_walk.h).
// Commits the table lacks are read through the object database exactly as
// those walks read them; the shallow boundary applies to every commit.
//
// A walk lives for one call on one thread.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/oid_map.h"
#include "base/repository.h"
#include "objects/commit.h"
#include "history/commit_queue.h"
#include "history/commit_table.h"

namespace engine {

class TableReachWalk {
 public:
  struct Visit {
    CommitTable::Index index;  // kAbsent when the walk read the commit
    std::size_t parentCount;
    const CommitObject* commit;  // the commit read, when index is kAbsent
  };
  using Visitor = std::function<void(const Visit&)>;

  TableReachWalk(RepositoryView& view, const CommitTable& table, ShallowSet shallow);

  // Visits every commit reachable from tips that no earlier walk of this
  // object visited. A commit that cannot be read is skipped with what lies
  // behind it (unless reached some other way). Fails only when the object
  // database cannot be opened or the call is cancelled.
  Result<void> walk(std::span<const git_oid> tips, const Visitor& visit);

 private:
  struct Node {
    CommitTable::Index index;
    git_oid id;
  };
  void push(const git_oid& id);
  void pushIndex(CommitTable::Index i);
  void readAndVisit(const git_oid& id, const Visitor& visit);
  bool isShallow(const git_oid& id) const { return !shallow_.empty() && shallow_.contains(id); }

  RepositoryView& view_;
  const CommitTable& table_;
  ShallowSet shallow_;
  std::vector<std::uint8_t> tableMarks_;
  FlatOidSet marks_;
  std::vector<Node> stack_;
};

class TableSearchWalk {
 public:
  // One commit in walk order: a table index, or the commit the walk read.
  struct Step {
    git_oid id{};
    CommitTable::Index index = CommitTable::kAbsent;
    std::unique_ptr<CommitObject> commit;
  };

  TableSearchWalk(RepositoryView& view, const CommitTable& table, ShallowSet shallow);

  void push(const git_oid& id);
  // The next commit, its parents queued; false at the end.
  bool next(Step& out);
  // The first commit that was there but could not be read, if any; the walk
  // ends at it.
  const std::optional<EngineError>& failure() const { return failure_; }

 private:
  void pushIndex(CommitTable::Index i);
  std::unique_ptr<CommitObject> read(const git_oid& id);

  RepositoryView& view_;
  const CommitTable& table_;
  ShallowSet shallow_;
  std::optional<EngineError> failure_;
  FlatOidSet queued_;
  std::vector<std::uint8_t> queuedIndexes_;
  CommitQueue queue_;
};

}  // namespace engine

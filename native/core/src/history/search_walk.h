// The order in which the history search visits commits: newest committer
// time first, each commit once, equal times in the order they were queued
// (git log's order). Parents and times come from the commit-graph file where
// it holds a commit, so that the walk itself reads no object there and the
// commits can be read and matched on several threads afterwards; elsewhere
// the walk reads the commit and hands it on.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/oid_map.h"
#include "base/pack_commits.h"
#include "base/repository.h"
#include "objects/commit.h"
#include "history/commit_graph.h"
#include "history/commit_queue.h"

namespace engine {

class SearchWalk {
 public:
  // One commit in walk order; `commit` is set when the walk had to read it.
  struct Step {
    git_oid id{};
    std::unique_ptr<CommitObject> commit;
  };

  // graph may be null (then every commit is read by the walk).
  SearchWalk(RepositoryView& view, std::shared_ptr<const CommitGraph> graph, ShallowSet shallow);

  void push(const git_oid& id);
  // Same, with the commit already read (or null when it could not be; then
  // the walk tries once more) where the graph lacks it.
  void push(const git_oid& id, std::unique_ptr<CommitObject> read);
  // The next commit, its parents queued; false at the end.
  bool next(Step& out);

  // Reads commits the packs hold whole through packs (null: none) before
  // the object database.
  void readThrough(const PackedCommitReader* packs) { packs_ = packs; }

  // The first commit that was there but could not be read, if any; the walk
  // ends at it.
  const std::optional<EngineError>& failure() const { return failure_; }

 private:
  void pushPosition(CommitGraph::Position pos);
  void readAndPush(const git_oid& id);
  void pushRead(std::unique_ptr<CommitObject> commit);
  std::unique_ptr<CommitObject> read(const git_oid& id);

  RepositoryView& view_;
  const PackedCommitReader* packs_ = nullptr;
  std::shared_ptr<const CommitGraph> graph_;
  ShallowSet shallow_;
  std::optional<EngineError> failure_;
  FlatOidSet queued_;
  std::vector<std::uint8_t> queuedPositions_;
  CommitQueue queue_;
  std::vector<CommitGraph::Position> parents_;
};

}  // namespace engine

// The graph's walk without filters when a commit-graph file is there: the
// order is worked out from the file alone (committer times and parents, as
// git log does with the file), and only the commits that become rows are
// read, several at once. The commit-by-commit walk reads every commit it
// takes, including the read-ahead that the ordering step needs, one at a
// time; here a page of rows costs its own commits only.
#pragma once

#include <git2.h>

#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"
#include "history/commit_record.h"
#include "history/log.h"
#include "objects/commit.h"

namespace engine {

class CommitGraph;

struct PlannedWalkParams {
  std::uint64_t limit = 0;  // rows asked for
  std::uint64_t cap = 0;    // commits the plan may take (room for the ordering)
  bool firstParent = false;
  CommitOrdering ordering = CommitOrdering::Date;
};

// The rows in output order, at most params.limit of them. Nothing when the
// plan cannot stand for the commit-by-commit walk: a row that cannot be read
// now, or whose object disagrees with the file on its parents or its time
// (a stale or damaged file); the caller then walks commit by commit, which
// answers such repositories as it always has. queueTimes, when given, holds
// each tip's time in the file (-1: unknown); preread the tips' objects when
// the caller read them.
std::optional<Result<std::vector<CommitRecord>>> plannedWalk(RepositoryView& view, const CommitGraph& graph,
                                                             std::span<const git_oid> tips,
                                                             std::span<git::OdbObject> preread,
                                                             std::span<const std::int64_t> queueTimes,
                                                             const PlannedWalkParams& params,
                                                             const ShallowSet& shallow);

}  // namespace engine

// The starting points of the whole-history operations: HEAD and the branch
// heads, optionally tags and remote-tracking branches, and the stash.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/repository.h"

namespace engine {

class CommitGraph;

// HEAD's commit first (when it has one), then the commits of the references
// under refs/heads/, refs/tags/ (includeTags) and refs/remotes/
// (includeRemotes), each peeled fully, each commit once. NotFound "The
// repository has no commits" when there is none. graph, when given, answers
// "is this a commit" without reading objects; so does isCommit, when given,
// for the ids it knows (a false answer means "ask the object database").
using KnownCommit = std::function<bool(const git_oid&)>;
Result<std::vector<git_oid>> collectTips(RepositoryView& view, bool includeTags, bool includeRemotes,
                                         const CommitGraph* graph = nullptr, const KnownCommit& isCommit = {});

// The commit refs/stash points at, when it exists and is a commit.
std::optional<git_oid> stashTip(RepositoryView& view);

// collectTips with tags and remote-tracking branches, then the stash's
// commit when it is not a tip yet: where search and statistics start.
Result<std::vector<git_oid>> historyTips(RepositoryView& view, const CommitGraph* graph = nullptr,
                                         const KnownCommit& isCommit = {});

// Adds the stash's commit to tips unless it is there already.
void addStashTip(RepositoryView& view, std::vector<git_oid>& tips);

// The graph's starting commits as resolved for one list of tip ids: each
// commit once, with the committer time the walk queues it at when the
// commit-graph file gives it (-1: the walk reads the commit for it).
struct GraphTips {
  std::vector<git_oid> asked;                  // the tip ids, in the order given
  std::shared_ptr<const CommitGraph> graph;   // the file the times came from
  std::vector<git_oid> tips;
  std::vector<std::int64_t> queueTimes;       // parallel to tips
};

// What an open repository kept from its last graph (its GraphTips slot),
// when it was resolved from the same ids with the same commit-graph file.
// Objects never change once written, so the same ids resolve alike; only
// tips that all resolved are kept (an object missing then may come later).
std::shared_ptr<const GraphTips> keptGraphTips(RepositoryEntry& entry, std::span<const git_oid> asked,
                                               const CommitGraph* graph);
void keepGraphTips(RepositoryEntry& entry, std::shared_ptr<const GraphTips> tips);

}  // namespace engine

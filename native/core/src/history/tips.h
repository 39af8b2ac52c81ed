// The starting points of the whole-history operations: HEAD and the branch
// heads, optionally tags and remote-tracking branches, and the stash.
#pragma once

#include <git2.h>

#include <functional>
#include <optional>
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

}  // namespace engine

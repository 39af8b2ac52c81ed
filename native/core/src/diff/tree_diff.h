// Comparing two commit trees with the engine's fixed rename settings, and
// the change list of one commit against its first parent.
#pragma once

#include <git2.h>

#include <optional>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/git.h"
#include "base/repository.h"
#include "worktree/changes.h"

namespace engine {

// The tree of a commit read through the view. The two context sentences are
// the caller's ("Could not read the commit" / "Could not read the parent
// commit", and the matching tree sentence).
Result<git::Tree> commitTree(RepositoryView& view, const git_oid& commit, std::string_view commitContext,
                             std::string_view treeContext);

// The first parent of a commit, or none for a root commit.
Result<std::optional<git_oid>> firstParent(RepositoryView& view, const git_oid& commit);

// The changes between two trees. The deltas' paths point into `diff`.
struct TreeChanges {
  git::Diff diff;
  std::vector<git_diff_delta> deltas;
};

// A recursive tree comparison with rename tracking fixed at similarity 50,
// limit 1000, no copies, empty files paired; type changes are reported as
// such (and so can be dropped). A null tree stands for the empty tree.
// Files are paired as git pairs them (libgit2's rename tracking measures
// similarity differently and disagrees with git near the threshold).
Result<TreeChanges> diffTreesWithRenames(RepositoryView& view, git_tree* oldTree, git_tree* newTree);

// The trees of two commits compared as above (no old commit: the empty tree).
Result<TreeChanges> diffCommits(RepositoryView& view, const std::optional<git_oid>& oldCommit,
                                const git_oid& newCommit);

// One reported change as a FileChange, or none when the conversion drops it
// (trees, type changes between files, links and submodules).
std::optional<FileChange> convertDelta(const git_diff_delta& delta);

Result<std::vector<FileChange>> diffCommitTrees(RepositoryView& view, const std::optional<git_oid>& oldCommit,
                                                const git_oid& newCommit);

// The commit named by revision against its first parent (the empty tree for
// a root commit).
Result<std::vector<FileChange>> commitFileChanges(RepositoryView& view, std::string_view revision);

}  // namespace engine

// A check of the shape of a tree before libgit2 walks it. Object ids are not
// re-hashed on read (neither by Git nor by us), so a crafted object store can
// hold a tree that lists itself, directly or further down; libgit2's status
// and diff then recurse without end and grow without bound. Git stops such a
// repository at once with a hash mismatch.
#pragma once

#include <git2.h>

#include "base/errors.h"
#include "base/repository.h"

namespace engine {

// Deeper trees than this are refused (git's core.maxTreeDepth default).
// libgit2's tree iterator keeps the full path in every level it has open, so
// its memory grows with the square of the depth: the bound keeps that small.
inline constexpr std::size_t kMaxTreeDepth = 4096;

// Reads every distinct tree below root once and fails (kind Git) when one
// contains itself or the nesting is deeper than kMaxTreeDepth. A tree that
// cannot be read is left to the caller's own reading to report.
Result<void> checkTreeShape(RepositoryView& view, const git_oid& root);

// The same check for a comparison of two trees (either may be null, the
// empty tree), over the subtrees a diff descends into: those that differ
// between the sides and those on one side only. Costs about what the diff's
// own reading of those trees costs, and leaves them in libgit2's cache.
Result<void> checkTreePairShape(RepositoryView& view, git_tree* oldTree, git_tree* newTree);

}  // namespace engine

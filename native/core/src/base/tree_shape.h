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

// Deeper trees than this are refused (Git's own default limit, core.maxTreeDepth).
inline constexpr std::size_t kMaxTreeDepth = 2048;

// Reads every distinct tree below root once and fails (kind Git) when one
// contains itself or the nesting is deeper than kMaxTreeDepth. A tree that
// cannot be read is left to the caller's own reading to report.
Result<void> checkTreeShape(RepositoryView& view, const git_oid& root);

}  // namespace engine

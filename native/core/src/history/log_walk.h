// The commit walk behind the graph: which tips to start from, the walk with
// its author and path filters, parent rewriting, and the ordering that puts
// no commit before one of its children, cut to the requested size.
//
// Everything here lives for one request on the request's own view.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history/commit_record.h"
#include "objects/commit.h"
#include "base/errors.h"
#include "history/log.h"
#include "refs/refs.h"
#include "base/repository.h"
#include "refs/stash.h"

namespace engine {

struct WalkParams {
  std::vector<std::string> filterPaths;            // non-empty strings only
  std::optional<std::vector<std::string>> authors;  // none when absent or empty
  std::uint64_t limit = 0;
  bool firstParent = false;
  CommitOrdering ordering = CommitOrdering::Date;
};

WalkParams walkParamsFrom(const LogOptions& options);

// Returns at most params.limit commits, children before parents.
Result<std::vector<CommitRecord>> walkCommits(RepositoryView& view, std::span<const git_oid> tips,
                                              const WalkParams& params);

// The tip texts in the order they are tried: branches (or the listing's
// heads, tags, remote-tracking branches and HEAD), stash bases, Gerrit refs.
std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes);

// Each distinct text resolved once, in order; unresolvable texts are
// skipped and every commit id is kept once.
std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts);

struct GraphSelection {
  std::vector<CommitRecord> commits;
  bool moreCommitsAvailable = false;
  bool noTips = false;  // nothing to start from: the graph is empty
};

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes);



}  // namespace engine

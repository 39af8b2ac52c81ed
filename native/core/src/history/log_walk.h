// The commit walk behind the graph: from the tips (graph_tips.h), commits
// newest first through the date queue (date_queue.h) and the filters
// (log_filters.h), or the author-date traversal; then the ordering that puts
// no commit before one of its children, cut to the requested size
// (log_order.h); and the selection the graph shows, Gerrit's tips included.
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
#include "history/graph_tips.h"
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

struct GraphSelection {
  std::vector<CommitRecord> commits;
  bool moreCommitsAvailable = false;
  bool noTips = false;  // nothing to start from: the graph is empty
};

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes);



}  // namespace engine

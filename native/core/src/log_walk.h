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

#include "commit.h"
#include "errors.h"
#include "log.h"
#include "refs.h"
#include "repository.h"
#include "stash.h"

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
Result<std::vector<WalkedCommit>> walkCommits(RepositoryView& view, std::span<const git_oid> tips,
                                              const WalkParams& params);

// The tip texts in the order they are tried: branches (or the listing's
// heads, tags, remote-tracking branches and HEAD), stash bases, Gerrit refs.
std::vector<std::string> graphTipTexts(const LogOptions& options, const RefListing& listing,
                                       const std::vector<StashEntry>& stashes);

// Each distinct text resolved once, in order; unresolvable texts are
// skipped and every commit id is kept once.
std::vector<git_oid> resolveTips(RepositoryView& view, std::span<const std::string> texts);

struct GraphSelection {
  std::vector<WalkedCommit> commits;
  bool moreCommitsAvailable = false;
  bool noTips = false;  // nothing to start from: the graph is empty
};

Result<GraphSelection> selectGraphCommits(RepositoryView& view, const LogOptions& options,
                                          const RefListing& listing, const std::vector<StashEntry>& stashes);

// The ordering step on its own: given each collected commit's sort key and the
// positions of its parents within the collection (in parent order), the
// positions in output order, at most `limit` of them. "topo" ignores keys and
// takes the most recently readied commit first.
std::vector<std::uint32_t> orderCollected(std::span<const std::int64_t> keys,
                                          std::span<const std::uint32_t> parentStart,
                                          std::span<const std::uint32_t> parentIndex, CommitOrdering ordering,
                                          std::uint64_t limit);

// Parent rewriting under a path filter. `visited` holds (commit, all its
// parents) for every visited commit in visiting order; returns the new parent
// list of every accepted commit, in the order of `accepted`.
struct VisitedCommit {
  git_oid id;
  std::vector<git_oid> parents;
};
std::vector<std::vector<git_oid>> rewriteParents(std::span<const VisitedCommit> visited,
                                                 std::span<const git_oid> accepted);

// Lower-cases text by the Unicode default mapping (input is valid UTF-8).
std::string lowerCaseText(std::string_view text);

// Whether a filter path differs between a commit tree and a parent tree
// (null: no parent). Components are looked up by exact name; identical
// entries stop the descent early.
Result<bool> pathChanged(RepositoryView& view, const git_oid& tree, const git_oid* parentTree, std::string_view path);

}  // namespace engine

/*
 * Derives the log options for a graph request and the reference-listing options for graph and log
 * requests, and decides whether a log request must be refused. logOptionsFromGraph sets every
 * field a graph request does not carry to a fixed value: no Gerrit refs, no reflog commits, no
 * mailmap, and the uncommitted-changes row shown with untracked files. In both derivations the
 * remote heads are listed exactly when remote branches are shown.
 */
#include "history/log.h"

#include <git2.h>

#include "base/files.h"
#include "base/git.h"
#include "refs/replace.h"

namespace engine {

LogOptions logOptionsFromGraph(const GraphOptions& graph, std::vector<std::string> remoteNames) {
  LogOptions o;
  o.remotes = std::move(remoteNames);
  o.hideRemotes = graph.hideRemotes;
  o.filterPaths = graph.paths;
  o.branches = graph.branches;
  o.authors = graph.authors;
  o.gerritRefs = std::nullopt;
  o.maxCommits = graph.maxCommits;
  o.showTags = graph.showTags;
  o.showRemoteBranches = graph.showRemoteBranches;
  o.showRemoteHeads = graph.showRemoteBranches;
  o.deferRemoteRefs = false;
  o.includeCommitsMentionedByReflogs = false;
  o.onlyFollowFirstParent = graph.firstParentOnly;
  o.gerritShowChangeRefs = false;
  o.deferUncommittedChanges = false;
  o.showUncommittedChanges = true;
  o.showUntrackedFiles = true;
  o.showCommitsOnlyReferencedByTags = true;
  o.useMailmap = false;
  o.commitOrdering = graph.ordering;
  return o;
}

RefOptionsPayload refOptionsFromGraph(const GraphOptions& graph) {
  RefOptionsPayload p;
  p.hideRemotes = graph.hideRemotes;
  p.showRemoteBranches = graph.showRemoteBranches;
  p.showRemoteHeads = graph.showRemoteBranches;
  p.showChangeRefs = false;
  return p;
}

RefOptionsPayload refOptionsFromLog(const LogOptions& options) {
  RefOptionsPayload p;
  p.hideRemotes = options.hideRemotes;
  // Remote references that are deferred are left out of the listing even when remote branches are
  // shown.
  p.showRemoteBranches = options.showRemoteBranches && !options.deferRemoteRefs;
  p.showRemoteHeads = options.showRemoteHeads;
  p.showChangeRefs = options.gerritShowChangeRefs;
  return p;
}

namespace {

// Git reads a .mailmap in the working tree only when it is not a link (a
// link counts as absent, as for attribute files); any failure of the lookup
// counts as absent too.
bool mailmapPresent(const RepositoryEntry& entry) { return presentAndNoLink(entry.root() / ".mailmap"); }

}  // namespace

// The checks run in order and the first refusal is returned: reflog commits, then .mailmap, then
// replace references.
std::optional<EngineError> graphRefusal(RepositoryView& view, const LogOptions& options) {
  // This option is refused only when no explicit branch list is given.
  if (options.includeCommitsMentionedByReflogs && !options.branches)
    return EngineError(ErrorKind::Unsupported, "Commits mentioned by reflogs are not read by the engine");
  // Asking for the mailmap refuses only when the working tree holds a .mailmap that is not a link.
  if (options.useMailmap && mailmapPresent(view.entry()))
    return EngineError(ErrorKind::Unsupported, "The engine does not apply .mailmap");
  // Unlistable references never refuse.
  if (auto refused = refuseReplaceRefs(view); !refused) return refused.error();
  // Nothing refused: the caller goes on to list and walk.
  return std::nullopt;
}

}  // namespace engine

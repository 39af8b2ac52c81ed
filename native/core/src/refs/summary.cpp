// The repository summary, composed from the reference listing, the stash
// list and the remote names.
#include "worktree/config.h"
#include "refs/refs.h"
#include "refs/stash.h"
#include "refs/summary.h"

namespace engine {

Result<RepoInfo> loadRepoInfo(RepositoryView& view, const RefOptionsPayload& options) {
  auto listing = listReferences(view, options);
  if (!listing) return std::unexpected(listing.error());
  RepoInfo info;
  info.branches = std::move(listing->branches);
  info.head = std::move(listing->branchHead);
  info.remotes = remoteNames(view);
  if (options.showStashes) {
    auto stashes = listStashes(view);
    if (!stashes) return std::unexpected(stashes.error());
    info.stashes = std::move(*stashes);
  }
  info.tags = std::move(listing->tagNames);
  return info;
}

Result<RefData> loadRefData(RepositoryView& view, const RefOptionsPayload& options) {
  auto listing = keptReferenceListing(view, options);
  if (!listing) return std::unexpected(listing.error());
  return (*listing)->refData;  // the part asked for, copied from the kept listing
}

}  // namespace engine

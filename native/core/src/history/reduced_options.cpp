/*
 * Each function converts GraphOptions into the full options its operation takes and calls that
 * operation; the graph also gets the remote names, and the summary always includes stashes.
 */
#include "history/reduced_options.h"

#include "worktree/config.h"

namespace engine {

Result<CommitsAnswer> loadGraphFromReduced(RepositoryView& view, const GraphOptions& options) {
  return loadGraph(view, logOptionsFromGraph(options, remoteNames(view)));
}

Result<RefListing> listReferencesFromReduced(RepositoryView& view, const GraphOptions& options) {
  return listReferences(view, refOptionsFromGraph(options));
}

Result<RepoInfo> loadRepoInfoFromReduced(RepositoryView& view, const GraphOptions& options) {
  RefOptionsPayload refOptions = refOptionsFromGraph(options);
  refOptions.showStashes = true;
  return loadRepoInfo(view, refOptions);
}

}  // namespace engine

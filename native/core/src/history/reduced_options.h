// The "graph", "refs" and "info" request methods, which take the reduced
// option record (GraphOptions) and answer as the full operations do for the
// options it stands for.
#pragma once

#include "base/errors.h"
#include "base/repository.h"
#include "history/graph.h"
#include "history/log.h"
#include "refs/refs.h"
#include "refs/summary.h"

namespace engine {

// loadGraph for the reduced options, with the repository's remotes.
Result<CommitsAnswer> loadGraphFromReduced(RepositoryView& view, const GraphOptions& options);

// The whole reference listing for the reduced options.
Result<RefListing> listReferencesFromReduced(RepositoryView& view, const GraphOptions& options);

// The repository summary, stashes included, for the reduced options.
Result<RepoInfo> loadRepoInfoFromReduced(RepositoryView& view, const GraphOptions& options);

}  // namespace engine

/*
 * Request-method rows for references, configuration, the log and graph, and the working tree. Each
 * decodes its params with decodeParams where it takes any, runs one engine operation on a view of
 * the call's repository entry, and returns JSON text. kAreaMethods pairs each method name with a
 * repository mode and its function, and areaMethods hands the table out without its first, empty
 * row.
 */
#include "api/methods.h"

#include "worktree/config.h"
#include "history/graph.h"
#include "history/log.h"
#include "api/params.h"
#include "refs/refs.h"
#include "refs/stash.h"
#include "worktree/status.h"
#include "refs/tags.h"
#include "refs/summary.h"

namespace engine {

namespace {

// References, current branch, repository summary.

Result<std::string> loadRefsMethod(MethodContext& ctx) {
  // Params are decoded before the view is taken, so undecodable params fail with the method's name
  // in the error and no repository access.
  auto options = decodeParams<RefOptionsPayload>(ctx);
  if (!options) return std::unexpected(options.error());
  // Same answer as the exported loadRefs: only the listing's refData is encoded.
  return withView(ctx.entry, [&](RepositoryView& view) -> Result<std::string> {
    auto listing = listReferences(view, *options);
    if (!listing) return std::unexpected(listing.error());
    return json::toJson(listing->refData);
  });
}

Result<std::string> loadRepoInfoMethod(MethodContext& ctx) {
  auto options = decodeParams<RefOptionsPayload>(ctx);
  if (!options) return std::unexpected(options.error());
  // Here the stash flag is taken from the params, unlike infoMethod.
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(loadRepoInfo(view, *options, options->showStashes)); });
}

Result<std::string> currentBranchNameMethod(MethodContext& ctx) {
  return withView(ctx.entry, [](RepositoryView& view) -> Result<std::string> { return json::toJson(currentBranchName(view)); });
}

Result<std::string> currentBranchUpstreamMethod(MethodContext& ctx) {
  return withView(ctx.entry,
                  [](RepositoryView& view) -> Result<std::string> { return json::toJson(currentBranchUpstream(view)); });
}

// Configuration, remotes, submodules.

Result<std::string> loadConfigMethod(MethodContext& ctx) {
  return withView(ctx.entry, [](RepositoryView& view) -> Result<std::string> { return json::toJson(loadConfig(view)); });
}

Result<std::string> configListMethod(MethodContext& ctx) {
  auto params = decodeParams<ConfigListParams>(ctx);
  if (!params) return std::unexpected(params.error());
  // configList runs on the entry itself rather than on a view.
  return answer(configList(*ctx.entry, params->local));
}

Result<std::string> remoteNamesMethod(MethodContext& ctx) {
  return withView(ctx.entry, [](RepositoryView& view) -> Result<std::string> { return json::toJson(remoteNames(view)); });
}

Result<std::string> remoteUrlMethod(MethodContext& ctx) {
  auto params = decodeParams<RemoteParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(remoteUrl(view, params->remote)); });
}

// submodules also runs on the entry itself and takes no params.
Result<std::string> submodulesMethod(MethodContext& ctx) { return answer(submodules(*ctx.entry)); }

// Log, graph and working tree.

Result<std::string> loadCommitsMethod(MethodContext& ctx) {
  auto options = decodeParams<LogOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(loadGraph(view, *options)); });
}

// graph, refs and info all read the same GraphOptions record and convert it for the engine
// operation they call.
Result<std::string> graphMethod(MethodContext& ctx) {
  auto options = decodeParams<GraphOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  // rootEntry is checked before the view is taken; its failure is returned and nothing is loaded.
  if (auto entry = rootEntry(ctx); !entry) return std::unexpected(entry.error());
  return withView(ctx.entry, [&](RepositoryView& view) {
    // Remote names read from the same view are passed to the conversion of graph options into log
    // options.
    return answer(loadGraph(view, logOptionsFromGraph(*options, remoteNames(view))));
  });
}

Result<std::string> refsMethod(MethodContext& ctx) {
  auto options = decodeParams<GraphOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  if (auto entry = rootEntry(ctx); !entry) return std::unexpected(entry.error());
  // The graph options become reference options before listing.
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(listReferences(view, refOptionsFromGraph(*options))); });
}

Result<std::string> infoMethod(MethodContext& ctx) {
  auto options = decodeParams<GraphOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  if (auto entry = rootEntry(ctx); !entry) return std::unexpected(entry.error());
  // info always includes stashes by passing true, whatever the params say.
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(loadRepoInfo(view, refOptionsFromGraph(*options), true)); });
}

Result<std::string> statusMethod(MethodContext& ctx) {
  // status takes no params, so any params given are ignored.
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(status(view)); });
}

Result<std::string> countUncommittedChangesMethod(MethodContext& ctx) {
  auto params = decodeParams<UntrackedParams>(ctx);
  if (!params) return std::unexpected(params.error());
  // countUncommittedChanges takes whether to include untracked files from its params.
  return withView(ctx.entry, [&](RepositoryView& view) {
    return answer(countUncommittedChanges(view, params->includeUntracked));
  });
}

Result<std::string> loadUncommittedDetailsMethod(MethodContext& ctx) {
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(loadUncommittedDetails(view)); });
}

Result<std::string> loadStashesMethod(MethodContext& ctx) {
  return withView(ctx.entry, [](RepositoryView& view) { return answer(listStashes(view)); });
}

Result<std::string> loadTagDetailsMethod(MethodContext& ctx) {
  auto params = decodeParams<TagParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return withView(ctx.entry, [&](RepositoryView& view) { return answer(loadTagDetails(view, params->tagName)); });
}

// The first row is a placeholder with an empty name, RepoMode::None and no function; every other
// row uses RepoMode::Registry.
constexpr Method kAreaMethods[] = {
    {"", RepoMode::None, nullptr},
    {"loadCommits", RepoMode::Registry, loadCommitsMethod},
    {"graph", RepoMode::Registry, graphMethod},
    {"refs", RepoMode::Registry, refsMethod},
    {"info", RepoMode::Registry, infoMethod},
    {"status", RepoMode::Registry, statusMethod},
    {"countUncommittedChanges", RepoMode::Registry, countUncommittedChangesMethod},
    {"loadUncommittedDetails", RepoMode::Registry, loadUncommittedDetailsMethod},
    {"loadStashes", RepoMode::Registry, loadStashesMethod},
    {"loadTagDetails", RepoMode::Registry, loadTagDetailsMethod},
    {"loadRefs", RepoMode::Registry, loadRefsMethod},
    {"loadRepoInfo", RepoMode::Registry, loadRepoInfoMethod},
    {"currentBranchName", RepoMode::Registry, currentBranchNameMethod},
    {"currentBranchUpstream", RepoMode::Registry, currentBranchUpstreamMethod},
    {"loadConfig", RepoMode::Registry, loadConfigMethod},
    {"configList", RepoMode::Registry, configListMethod},
    {"remoteNames", RepoMode::Registry, remoteNamesMethod},
    {"remoteUrl", RepoMode::Registry, remoteUrlMethod},
    {"submodules", RepoMode::Registry, submodulesMethod},
};

}  // namespace

// subspan(1) drops the placeholder, so callers see the 18 named rows only.
std::span<const Method> areaMethods() { return std::span<const Method>(kAreaMethods).subspan(1); }

}  // namespace engine

#include "methods.h"

#include "config.h"
#include "params.h"
#include "refs.h"
#include "stash.h"
#include "tags.h"

namespace engine {

namespace {

// Runs fn with a view of the context's repository.
template <class Fn>
Result<std::string> withView(MethodContext& ctx, Fn&& fn) {
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  return fn(*view);
}

// References, current branch, repository summary.

Result<std::string> loadRefsMethod(MethodContext& ctx) {
  auto options = decodeParams<RefOptionsPayload>(ctx);
  if (!options) return std::unexpected(options.error());
  return withView(ctx, [&](RepositoryView& view) -> Result<std::string> {
    auto listing = listReferences(view, *options);
    if (!listing) return std::unexpected(listing.error());
    return json::toJson(listing->refData);
  });
}

Result<std::string> loadRepoInfoMethod(MethodContext& ctx) {
  auto options = decodeParams<RefOptionsPayload>(ctx);
  if (!options) return std::unexpected(options.error());
  return withView(ctx, [&](RepositoryView& view) { return answer(loadRepoInfo(view, *options, options->showStashes)); });
}

Result<std::string> currentBranchNameMethod(MethodContext& ctx) {
  return withView(ctx, [](RepositoryView& view) -> Result<std::string> { return json::toJson(currentBranchName(view)); });
}

Result<std::string> currentBranchUpstreamMethod(MethodContext& ctx) {
  return withView(ctx,
                  [](RepositoryView& view) -> Result<std::string> { return json::toJson(currentBranchUpstream(view)); });
}

// Configuration, remotes, submodules.

Result<std::string> loadConfigMethod(MethodContext& ctx) {
  return withView(ctx, [](RepositoryView& view) -> Result<std::string> { return json::toJson(loadConfig(view)); });
}

Result<std::string> configListMethod(MethodContext& ctx) {
  auto params = decodeParams<ConfigListParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return answer(configList(*ctx.entry, params->local));
}

Result<std::string> remoteNamesMethod(MethodContext& ctx) {
  return withView(ctx, [](RepositoryView& view) -> Result<std::string> { return json::toJson(remoteNames(view)); });
}

Result<std::string> remoteUrlMethod(MethodContext& ctx) {
  auto params = decodeParams<RemoteParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return withView(ctx, [&](RepositoryView& view) { return answer(remoteUrl(view, params->remote)); });
}

Result<std::string> submodulesMethod(MethodContext& ctx) { return answer(submodules(*ctx.entry)); }

// Stashes and tag details.

Result<std::string> loadStashesMethod(MethodContext& ctx) {
  return withView(ctx, [](RepositoryView& view) -> Result<std::string> { return json::toJson(listStashes(view)); });
}

Result<std::string> loadTagDetailsMethod(MethodContext& ctx) {
  auto params = decodeParams<TagParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return withView(ctx, [&](RepositoryView& view) { return answer(loadTagDetails(view, params->tagName)); });
}

constexpr Method kAreaMethods[] = {
    {"", RepoMode::None, nullptr},
    {"loadRefs", RepoMode::Registry, loadRefsMethod},
    {"loadRepoInfo", RepoMode::Registry, loadRepoInfoMethod},
    {"currentBranchName", RepoMode::Registry, currentBranchNameMethod},
    {"currentBranchUpstream", RepoMode::Registry, currentBranchUpstreamMethod},
    {"loadConfig", RepoMode::Registry, loadConfigMethod},
    {"configList", RepoMode::Registry, configListMethod},
    {"remoteNames", RepoMode::Registry, remoteNamesMethod},
    {"remoteUrl", RepoMode::Registry, remoteUrlMethod},
    {"submodules", RepoMode::Registry, submodulesMethod},
    {"loadStashes", RepoMode::Registry, loadStashesMethod},
    {"loadTagDetails", RepoMode::Registry, loadTagDetailsMethod},
};

}  // namespace

std::span<const Method> areaMethods() { return std::span<const Method>(kAreaMethods).subspan(1); }

}  // namespace engine

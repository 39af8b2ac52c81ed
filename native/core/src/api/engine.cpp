/*
 * Implements the exported engine functions: each decodes its JSON argument where it has one, gets
 * the repository from the process-wide registry, runs one engine operation, and encodes the
 * result. Every failure, whether decoding, opening or the operation itself, comes back as the
 * Result's error. request alone hands its text to the dispatcher, whose answer carries errors as
 * text.
 */
#include "api/engine.h"

#include "worktree/config.h"
#include "api/dispatch.h"
#include "history/graph.h"
#include "base/json.h"
#include "history/log.h"
#include "refs/refs.h"
#include "base/repository.h"
#include "refs/stash.h"
#include "worktree/status.h"
#include "refs/tags.h"
#include "refs/summary.h"

namespace engine::api {

namespace {

// The process-wide registry that caches open repositories by path.
RepositoryRegistry& registry() { return RepositoryRegistry::instance(); }

// Decodes a JSON text argument with the exported functions' error prefix.
template <class T>
Result<T> decodeArgument(std::string_view text) {
  auto decoded = json::decodeText<T>(text);
  // This prefix marks errors from the exported functions' own arguments, apart from the
  // dispatcher's per-method prefix.
  if (!decoded) return fail(ErrorKind::InvalidArgument, "Could not decode the request: " + decoded.error());
  return std::move(*decoded);
}

// Runs fn with a view of the registry's repository for repoPath.
template <class Fn>
auto withView(std::string_view repoPath, Fn&& fn) -> decltype(fn(std::declval<RepositoryView&>())) {
  // Opens or reuses the registry's repository; an open failure becomes the result without calling
  // fn.
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  // Qualified to reach the engine's own withView on an entry rather than this overload on a path.
  return engine::withView(*entry, std::forward<Fn>(fn));
}

}  // namespace

std::string_view engineVersion() { return kEngineVersion; }
// Closing, counting and the version run synchronously on the calling thread.
void closeRepository(std::string_view repoPath) { registry().close(repoPath); }
void closeAllRepositories() { registry().closeAll(); }
Count openRepositoryCount() { return static_cast<Count>(registry().count()); }

// Opens through the registry, so the repository stays registered for later calls on the same path,
// and answers its root text.
Result<Text> openRepository(std::string_view repoPath) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->rootText();
}

// Goes through openRepositoryAt instead of the registry before reading the root text.
Result<Text> repoRoot(std::string_view repoPath) {
  auto entry = openRepositoryAt(repoPath);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->rootText();
}

Result<Json> loadCommits(std::string_view repoPath, std::string_view optionsJson) {
  // Options are decoded before the repository is opened, so bad JSON fails without any repository
  // access.
  auto options = decodeArgument<LogOptions>(optionsJson);
  if (!options) return std::unexpected(options.error());
  return withView(repoPath, [&](RepositoryView& view) { return answer(loadGraph(view, *options)); });
}

Result<Json> loadUncommittedDetails(std::string_view repoPath) {
  return withView(repoPath, [&](RepositoryView& view) { return answer(engine::loadUncommittedDetails(view)); });
}

Result<Count> countUncommittedChanges(std::string_view repoPath, bool includeUntracked) {
  return withView(repoPath,
                  [&](RepositoryView& view) { return engine::countUncommittedChanges(view, includeUntracked); });
}

Result<Json> loadStashes(std::string_view repoPath) {
  return withView(repoPath, [](RepositoryView& view) { return answer(listStashes(view)); });
}

Result<Json> loadTagDetails(std::string_view repoPath, std::string_view tagName) {
  return withView(repoPath, [&](RepositoryView& view) { return answer(engine::loadTagDetails(view, tagName)); });
}

Json request(std::string_view repoPath, std::string_view requestJson) {
  // No Result here: the dispatcher folds every error into the returned text.
  return dispatchRequest(repoPath, requestJson);
}

Result<Json> loadRefs(std::string_view repoPath, std::string_view optionsJson) {
  auto options = decodeArgument<RefOptionsPayload>(optionsJson);
  if (!options) return std::unexpected(options.error());
  return withView(repoPath, [&](RepositoryView& view) -> Result<Json> {
    // A listing failure is passed on; on success only its refData part is encoded.
    auto listing = listReferences(view, *options);
    if (!listing) return std::unexpected(listing.error());
    return json::toJson(listing->refData);
  });
}

Result<OptionalText> currentBranchName(std::string_view repoPath) {
  return withView(repoPath, [](RepositoryView& view) -> Result<OptionalText> { return engine::currentBranchName(view); });
}

Result<OptionalText> currentBranchUpstream(std::string_view repoPath) {
  return withView(repoPath,
                  [](RepositoryView& view) -> Result<OptionalText> { return engine::currentBranchUpstream(view); });
}

Result<Json> loadRepoInfo(std::string_view repoPath, std::string_view optionsJson) {
  auto options = decodeArgument<RefOptionsPayload>(optionsJson);
  if (!options) return std::unexpected(options.error());
  return withView(repoPath, [&](RepositoryView& view) -> Result<Json> {
    // The stash flag comes from the same decoded options and is passed alongside them.
    auto info = engine::loadRepoInfo(view, *options, options->showStashes);
    if (!info) return std::unexpected(info.error());
    return json::toJson(*info);
  });
}

Result<Json> loadConfig(std::string_view repoPath) {
  return withView(repoPath, [](RepositoryView& view) -> Result<Json> { return json::toJson(engine::loadConfig(view)); });
}

Result<Json> configList(std::string_view repoPath, bool local) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  // configList works on the registry entry itself, not on a view.
  auto list = engine::configList(**entry, local);
  if (!list) return std::unexpected(list.error());
  return json::toJson(*list);
}

Result<TextList> remoteNames(std::string_view repoPath) {
  return withView(repoPath, [](RepositoryView& view) -> Result<TextList> { return engine::remoteNames(view); });
}

Result<OptionalText> remoteUrl(std::string_view repoPath, std::string_view remote) {
  return withView(repoPath, [&](RepositoryView& view) { return engine::remoteUrl(view, remote); });
}

Result<TextList> submodules(std::string_view repoPath) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  // Like configList, submodules takes the entry rather than a view.
  return engine::submodules(**entry);
}

}  // namespace engine::api

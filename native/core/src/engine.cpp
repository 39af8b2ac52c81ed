/*
 * Exported entry points of the engine. Most of them take the registry's repository entry for the
 * path, open it when needed and build a RepositoryView. They then run one engine operation and
 * encode its result as JSON. JSON arguments are decoded first, and decoding errors become
 * InvalidArgument errors with a shared prefix. request passes a whole JSON request to
 * dispatchRequest.
 */
#include "engine.h"

#include "dispatch.h"
#include "graph.h"
#include "log.h"
#include "status.h"
#include "json.h"
#include "repository.h"
#include "stash.h"
#include "tags.h"

namespace engine::api {

namespace {

RepositoryRegistry& registry() { return RepositoryRegistry::instance(); }

// Decodes a JSON text argument with the exported functions' error prefix.
template <class T>
Result<T> decodeArgument(std::string_view text) {
  auto decoded = json::decodeText<T>(text);
  // The decoder's own message follows the fixed prefix, so callers see both.
  if (!decoded) return fail(ErrorKind::InvalidArgument, "Could not decode the request: " + decoded.error());
  return std::move(*decoded);
}

// Runs an operation on a view of the registry's entry for the path.
template <class F>
auto onRepository(std::string_view repoPath, F&& run) -> decltype(run(std::declval<RepositoryView&>())) {
  // Failures from getOrOpen or from building the view are returned without running the operation;
  // run's own result type is returned unchanged.
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  auto view = repositoryView(*entry);
  if (!view) return std::unexpected(view.error());
  return run(*view);
}

template <class T>
Result<Json> encoded(Result<T> result) {
  // An error passes through unchanged; only a value is converted with json::toJson.
  if (!result) return std::unexpected(result.error());
  return json::toJson(*result);
}

}  // namespace

std::string_view engineVersion() { return kEngineVersion; }
void closeRepository(std::string_view repoPath) { registry().close(repoPath); }
void closeAllRepositories() { registry().closeAll(); }
Count openRepositoryCount() { return static_cast<Count>(registry().count()); }

Result<Text> openRepository(std::string_view repoPath) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  // Opens or reuses the registry's entry and answers its root text.
  return (*entry)->rootText();
}

Result<Text> repoRoot(std::string_view repoPath) {
  // Goes through openRepositoryAt instead of the registry.
  auto entry = openRepositoryAt(repoPath);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->rootText();
}

Result<Json> loadCommits(std::string_view repoPath, std::string_view optionsJson) {
  // Options are decoded before the repository is touched, so a malformed request fails without
  // opening it.
  auto options = decodeArgument<LogOptions>(optionsJson);
  if (!options) return std::unexpected(options.error());
  return onRepository(repoPath, [&](RepositoryView& view) { return encoded(loadGraph(view, *options)); });
}

Result<Json> loadUncommittedDetails(std::string_view repoPath) {
  return onRepository(repoPath, [&](RepositoryView& view) { return encoded(engine::loadUncommittedDetails(view)); });
}

Result<Count> countUncommittedChanges(std::string_view repoPath, bool includeUntracked) {
  return onRepository(repoPath,
                      [&](RepositoryView& view) { return engine::countUncommittedChanges(view, includeUntracked); });
}

Result<Json> loadStashes(std::string_view repoPath) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  auto view = repositoryView(*entry);
  if (!view) return std::unexpected(view.error());
  // listStashes's value is encoded directly, with no error check in between.
  return json::toJson(listStashes(*view));
}

Result<Json> loadTagDetails(std::string_view repoPath, std::string_view tagName) {
  auto entry = registry().getOrOpen(repoPath);
  if (!entry) return std::unexpected(entry.error());
  auto view = repositoryView(*entry);
  if (!view) return std::unexpected(view.error());
  // An error from loading the tag is returned before anything is encoded.
  auto details = engine::loadTagDetails(*view, tagName);
  if (!details) return std::unexpected(details.error());
  return json::toJson(*details);
}

Json request(std::string_view repoPath, std::string_view requestJson) {
  return dispatchRequest(repoPath, requestJson);
}

}  // namespace engine::api

/*
 * Binds request method names to handlers. Each handler decodes its parameters from the context,
 * opens a repository view for the context's entry, runs one engine operation on it and turns the
 * result into the answer text. graph and refs also require rootEntry to succeed before the view is
 * opened, and graph builds its log options from the graph options plus the repository's remote
 * names.
 */
#include "methods.h"

#include <algorithm>

#include "graph.h"
#include "log.h"
#include "params.h"
#include "refs.h"
#include "stash.h"
#include "status.h"
#include "tags.h"

namespace engine {

namespace {

// Remote names sorted by bytes, each once; unreadable configuration gives none.
std::vector<std::string> sortedRemoteNames(RepositoryView& view) {
  std::vector<std::string> names;
  git_strarray list{};
  // A failed listing clears libgit2's error and yields an empty list rather than an error.
  if (git_remote_list(&list, view.repo()) < 0) {
    git_error_clear();
    return names;
  }
  // The names are copied out before git_strarray_dispose frees the strings they came from.
  for (std::size_t i = 0; i < list.count; ++i) names.emplace_back(list.strings[i]);
  git_strarray_dispose(&list);
  std::sort(names.begin(), names.end());
  // std::unique removes only adjacent repeats, hence the sort first: {"b","a","b"} becomes
  // {"a","b"}.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

template <class F>
Result<std::string> withView(MethodContext& ctx, F&& run) {
  // When the view cannot be opened its error is returned and run is never called.
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  return run(*view);
}

Result<std::string> loadCommitsMethod(MethodContext& ctx) {
  auto options = decodeParams<LogOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  return withView(ctx, [&](RepositoryView& view) { return answer(loadGraph(view, *options)); });
}

Result<std::string> graphMethod(MethodContext& ctx) {
  auto options = decodeParams<GraphOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  // Only the failure of rootEntry matters here; its value is unused, and its error comes before
  // any view error.
  if (auto entry = rootEntry(ctx); !entry) return std::unexpected(entry.error());
  return withView(ctx, [&](RepositoryView& view) {
    return answer(loadGraph(view, logOptionsFromGraph(*options, sortedRemoteNames(view))));
  });
}

Result<std::string> refsMethod(MethodContext& ctx) {
  auto options = decodeParams<GraphOptions>(ctx);
  if (!options) return std::unexpected(options.error());
  if (auto entry = rootEntry(ctx); !entry) return std::unexpected(entry.error());
  return withView(ctx, [&](RepositoryView& view) { return answer(listReferences(view, refOptionsFromGraph(*options))); });
}

Result<std::string> statusMethod(MethodContext& ctx) {
  return withView(ctx, [&](RepositoryView& view) { return answer(status(view)); });
}

Result<std::string> countUncommittedChangesMethod(MethodContext& ctx) {
  auto params = decodeParams<UntrackedParams>(ctx);
  if (!params) return std::unexpected(params.error());
  return withView(ctx, [&](RepositoryView& view) {
    return answer(countUncommittedChanges(view, params->includeUntracked));
  });
}

Result<std::string> loadUncommittedDetailsMethod(MethodContext& ctx) {
  return withView(ctx, [&](RepositoryView& view) { return answer(loadUncommittedDetails(view)); });
}

Result<std::string> loadStashesMethod(MethodContext& ctx) {
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  // Serialized with json::toJson directly, unlike the handlers that go through answer.
  return json::toJson(listStashes(*view));
}

Result<std::string> loadTagDetailsMethod(MethodContext& ctx) {
  auto params = decodeParams<TagParams>(ctx);
  if (!params) return std::unexpected(params.error());
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  return answer(loadTagDetails(*view, params->tagName));
}

// The first entry, with an empty name and no handler, is never exposed.
constexpr Method kAreaMethods[] = {
    {"", RepoMode::None, nullptr},
    {"loadCommits", RepoMode::Registry, loadCommitsMethod},
    {"graph", RepoMode::Registry, graphMethod},
    {"refs", RepoMode::Registry, refsMethod},
    {"status", RepoMode::Registry, statusMethod},
    {"countUncommittedChanges", RepoMode::Registry, countUncommittedChangesMethod},
    {"loadUncommittedDetails", RepoMode::Registry, loadUncommittedDetailsMethod},
    {"loadStashes", RepoMode::Registry, loadStashesMethod},
    {"loadTagDetails", RepoMode::Registry, loadTagDetailsMethod},
};

}  // namespace

// subspan(1) drops that empty entry, so the eight named methods are returned.
std::span<const Method> areaMethods() { return std::span<const Method>(kAreaMethods).subspan(1); }

}  // namespace engine

#include "methods.h"

#include "params.h"
#include "stash.h"
#include "tags.h"

namespace engine {

namespace {

Result<std::string> loadStashesMethod(MethodContext& ctx) {
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  return json::toJson(listStashes(*view));
}

Result<std::string> loadTagDetailsMethod(MethodContext& ctx) {
  auto params = decodeParams<TagParams>(ctx);
  if (!params) return std::unexpected(params.error());
  auto view = repositoryView(ctx.entry);
  if (!view) return std::unexpected(view.error());
  return answer(loadTagDetails(*view, params->tagName));
}

constexpr Method kAreaMethods[] = {
    {"", RepoMode::None, nullptr},
    {"loadStashes", RepoMode::Registry, loadStashesMethod},
    {"loadTagDetails", RepoMode::Registry, loadTagDetailsMethod},
};

}  // namespace

std::span<const Method> areaMethods() { return std::span<const Method>(kAreaMethods).subspan(1); }

}  // namespace engine

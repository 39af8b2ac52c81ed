#include "api/dispatch.h"

#include <array>

#include "api/methods.h"

namespace engine {
namespace {
struct OpenAnswer { std::string root; };
}  // namespace
}  // namespace engine

namespace engine::json {
ENGINE_RECORD(OpenAnswer, field("root", &OpenAnswer::root));
}

namespace engine {

Result<EntryRef> rootEntry(MethodContext& ctx) {
  auto byRoot = RepositoryRegistry::instance().getOrOpenByRoot(ctx.path);
  if (byRoot) ctx.entry = *byRoot;
  return byRoot;
}

namespace {

Result<std::string> engineVersionMethod(MethodContext&) { return json::toJson(std::string(kEngineVersion)); }

Result<std::string> closeAllMethod(MethodContext&) {
  RepositoryRegistry::instance().closeAll();
  return std::string("null");
}

Result<std::string> openCountMethod(MethodContext&) {
  return json::toJson(static_cast<std::uint64_t>(RepositoryRegistry::instance().count()));
}

Result<std::string> repoRootMethod(MethodContext& ctx) {
  auto entry = openRepositoryAt(ctx.path);
  if (!entry) return std::unexpected(entry.error());
  return json::toJson((*entry)->rootText());
}


Result<std::string> openMethod(MethodContext& ctx) { return json::toJson(OpenAnswer{ctx.entry->rootText()}); }

Result<std::string> closeMethod(MethodContext& ctx) {
  RepositoryRegistry::instance().close(ctx.path);
  return std::string("null");
}

constexpr Method kRegistryMethods[] = {
    {"engineVersion", RepoMode::None, engineVersionMethod},
    {"closeAll", RepoMode::None, closeAllMethod},
    {"openCount", RepoMode::None, openCountMethod},
    {"repoRoot", RepoMode::Fresh, repoRootMethod},
    {"open", RepoMode::Registry, openMethod},
    {"close", RepoMode::Registry, closeMethod},
};

const Method* findMethod(std::string_view name) {
  for (const Method& m : kRegistryMethods)
    if (m.name == name) return &m;
  for (const Method& m : areaMethods())
    if (m.name == name) return &m;
  return nullptr;
}

Result<std::string> dispatch(std::string_view path, std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(ErrorKind::InvalidArgument, "invalid request JSON: " + doc.error());

  std::string_view name;
  json::Value nullParams;
  const json::Value* params = &nullParams;
  if (doc->IsObject()) {
    auto m = doc->FindMember("method");
    if (m != doc->MemberEnd() && m->value.IsString()) name = {m->value.GetString(), m->value.GetStringLength()};
    auto p = doc->FindMember("params");
    if (p != doc->MemberEnd()) params = &p->value;
  }

  const Method* method = findMethod(name);
  MethodContext ctx{path, name, *params, nullptr};
  if (method && (method->mode == RepoMode::None || method->mode == RepoMode::Fresh)) return method->run(ctx);

  auto entry = RepositoryRegistry::instance().getOrOpen(path);
  if (!entry) return std::unexpected(entry.error());
  if (!method) return fail(ErrorKind::Unsupported, "unsupported method: " + std::string(name));
  ctx.entry = *entry;
  return method->run(ctx);
}

}  // namespace

std::string errorResponse(const EngineError& error) {
  rapidjson::StringBuffer buffer;
  json::Writer w(buffer);
  w.StartObject();
  w.Key("error");
  std::string rendered = error.render();
  w.String(rendered.data(), static_cast<rapidjson::SizeType>(rendered.size()));
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string dispatchRequest(std::string_view repoPath, std::string_view requestText) {
  auto result = dispatch(repoPath, requestText);
  if (!result) return errorResponse(result.error());
  return json::sortedJson(*result);
}

}  // namespace engine

/*
 * Parses a request envelope, finds the operation row its method names and runs it, folding every
 * failure into a JSON error answer. readEnvelope picks out the method and params, dispatch opens
 * the repository through the registry when the row needs it, and dispatchRequest turns any error
 * into errorResponse text.
 */
#include "api/dispatch.h"

namespace engine::api {

namespace {

Result<std::string> dispatch(std::string_view path, std::string_view text) {
  auto doc = json::parse(text);
  // Text that is not JSON fails before any method lookup or repository access.
  if (!doc) return fail(ErrorKind::InvalidArgument, "invalid request JSON: " + doc.error());

  Envelope envelope = readEnvelope(*doc);
  std::string_view name = envelope.method;
  json::Value nullParams;
  // A default-constructed rapidjson value is null, so a missing params reaches the method as a
  // null value.
  const json::Value* params = envelope.params ? envelope.params : &nullParams;

  const Operation* method = findMethod(name);
  MethodCall call{path, name, *params, nullptr};
  // A known row whose methodOpens flag is false runs at once with a null entry, without the
  // registry opening the repository.
  if (method && !method->methodOpens) return method->run(call);

  // Every other name, unknown ones included, opens the repository first: an
  // unknown method on a path that is no repository reports the path.
  auto entry = RepositoryRegistry::instance().getOrOpen(path);
  // An open failure is reported before an unknown method name.
  if (!entry) return std::unexpected(entry.error());
  if (!method) return fail(ErrorKind::Unsupported, "unsupported method: " + std::string(name));
  call.entry = *entry;
  return method->run(call);
}

}  // namespace

Envelope readEnvelope(const json::Value& doc) {
  Envelope out;
  // A document that is not an object gives an empty method and null params.
  if (!doc.IsObject()) return out;
  auto m = doc.FindMember("method");
  // A non-string method is left empty.
  if (m != doc.MemberEnd() && m->value.IsString()) out.method = {m->value.GetString(), m->value.GetStringLength()};
  auto p = doc.FindMember("params");
  if (p != doc.MemberEnd()) out.params = &p->value;
  return out;
}

std::string errorResponse(const EngineError& error) {
  json::TextOutput out;
  json::Writer w(out);
  w.StartObject();
  w.Key("error");
  std::string rendered = error.render();
  w.String(rendered.data(), static_cast<rapidjson::SizeType>(rendered.size()));
  w.EndObject();
  return std::move(out).take();
}

std::string dispatchRequest(std::string_view repoPath, std::string_view requestText) {
  auto result = dispatch(repoPath, requestText);
  if (!result) return errorResponse(result.error());
  return std::move(*result);
}

}  // namespace engine::api

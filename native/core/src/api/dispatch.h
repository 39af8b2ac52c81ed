// The `request` entry point: one JSON envelope naming a method and carrying
// its parameters, answered with one JSON text. Never fails: every failure is
// folded into {"error": "..."}.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine {

std::string dispatchRequest(std::string_view repoPath, std::string_view requestText);

// {"error": "<rendered error>"}
std::string errorResponse(const EngineError& error);

// How a method obtains its repository.
enum class RepoMode { None, Fresh, Registry, Root };

struct MethodContext {
  std::string_view path;
  std::string_view method;
  const json::Value& params;  // null when the envelope had none
  EntryRef entry;             // set for Registry and Root methods
};

// A method runs its operation and answers with JSON text in record order;
// the dispatcher sorts the members afterwards.
using MethodHandler = Result<std::string> (*)(MethodContext&);

struct Method {
  std::string_view name;
  RepoMode mode;
  MethodHandler run;
};

// For methods that work on the repository by its root: get-or-open by root
// (after their parameters were decoded) and make it the context's entry.
Result<EntryRef> rootEntry(MethodContext& ctx);

// Decodes the params into P with the dispatcher's error prefix.
template <class P>
Result<P> decodeParams(const MethodContext& ctx) {
  json::Document empty(rapidjson::kObjectType);
  const json::Value& v = ctx.params.IsNull() ? static_cast<const json::Value&>(empty) : ctx.params;
  auto decoded = json::decodeRecord<P>(v);
  if (!decoded)
    return fail(ErrorKind::InvalidArgument,
                std::string(ctx.method) + ": could not decode the parameters: " + decoded.error());
  return std::move(*decoded);
}

// Encodes an operation result as JSON text, or passes its error on.
template <class T>
Result<std::string> answer(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return json::toJson(*result);
}

}  // namespace engine

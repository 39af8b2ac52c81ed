// The `request` entry point: one JSON envelope naming a method and carrying
// its parameters, answered with one JSON text. Never fails: every failure is
// folded into {"error": "..."}. The methods themselves are rows of the
// operation table (operations.h).
#pragma once

#include <string>
#include <string_view>

#include "api/operations.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/repository.h"

namespace engine::api {

std::string dispatchRequest(std::string_view repoPath, std::string_view requestText);

// The method name and params of a parsed envelope: its top-level "method"
// when that is a string (empty otherwise) and its "params" (null when
// absent). The dispatcher and the cost of a request read it the same way.
struct Envelope {
  std::string_view method;
  const json::Value* params = nullptr;
};
Envelope readEnvelope(const json::Value& envelope);

// {"error": "<rendered error>"}
std::string errorResponse(const EngineError& error);

// One request method call as the dispatcher hands it to the method's row.
struct MethodCall {
  std::string_view path;
  std::string_view method;
  const json::Value& params;  // null when the envelope had none
  EntryRef entry;             // the repository, for methods that open one
};

// Decodes the params into P with the dispatcher's error prefix; null params
// are an empty object.
template <class P>
Result<P> decodeParams(const MethodCall& call) {
  if constexpr (std::is_same_v<P, NoParams>) {
    return P{};
  } else {
    json::Document empty(rapidjson::kObjectType);
    const json::Value& v = call.params.IsNull() ? static_cast<const json::Value&>(empty) : call.params;
    auto decoded = json::decodeRecord<P>(v);
    if (!decoded)
      return fail(ErrorKind::InvalidArgument,
                  std::string(call.method) + ": could not decode the parameters: " + decoded.error());
    return std::move(*decoded);
  }
}

}  // namespace engine::api

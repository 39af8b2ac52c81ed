// Conversion between JavaScript values and the engine's plain C++ values.
// Runs on the JavaScript thread only. Arguments are converted strictly: no
// coercion, and a failure names the Node-API status that reported it.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/operations.h"

namespace engine::host {

using api::Arg;
using api::ArgInfo;
using api::ArgKind;
using api::Args;
using api::ResultKind;
// What an engine call hands back; the row's ResultKind says how to read it.
using Value = api::Answer;

// A conversion failure: the Node-API status name becomes the error's `code`.
struct ConversionError {
  std::string code;
  std::string message;
};

// Reads exactly the declared arguments (missing ones are undefined, extra ones
// ignored) and converts them left to right; the first failure wins. No
// allocation is sized by a length the caller controls: arrays grow as their
// elements are read.
std::variant<Args, ConversionError> readArguments(napi_env env, napi_callback_info info,
                                                  std::span<const ArgInfo> params);

// Accessors used by export rows; the signature guarantees the alternative.
const std::string& textArg(const Args& args, std::size_t i);
std::optional<std::string> optionalTextArg(const Args& args, std::size_t i);
bool flagArg(const Args& args, std::size_t i);
const std::vector<std::string>& textListArg(const Args& args, std::size_t i);
std::optional<std::vector<std::string>> optionalTextListArg(const Args& args, std::size_t i);
const std::vector<std::int64_t>& integerListArg(const Args& args, std::size_t i);

// Converts a value to JavaScript. Node-API may refuse, for example a string
// above the JavaScript engine's length limit.
napi_status toJavaScript(napi_env env, ResultKind kind, const Value& value, napi_value* out);

// The name of a Node-API status, such as "napi_string_expected".
std::string statusName(napi_status status);

// An Error made with napi_create_error, with a string `code`.
napi_value makeError(napi_env env, std::string_view code, std::string_view message);

// Throws such an Error on the JavaScript thread, replacing any exception
// already pending (such as one thrown by a getter while an argument was read).
void throwError(napi_env env, std::string_view code, std::string_view message);

}  // namespace engine::host

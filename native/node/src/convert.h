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

// Converts the declared arguments left to right from argv, which holds at
// least one value per declared argument (undefined for missing ones); the
// first failure wins. No allocation is sized by a length the caller
// controls: arrays grow as their elements are read.
std::variant<Args, ConversionError> readArguments(napi_env env, std::span<const napi_value> argv,
                                                  std::span<const ArgInfo> params);

// Converts a value to JavaScript. Node-API may refuse, for example a string
// above the JavaScript engine's length limit.
napi_status toJavaScript(napi_env env, ResultKind kind, const Value& value, napi_value* out);

// Large answers that are plain ASCII (known from the blocking thread) become
// JavaScript strings that keep the engine's bytes instead of a copy, so the
// JavaScript thread does no work proportional to their size. False when the
// answer is too small to be worth it or Node.js lacks external Latin-1
// strings (before 20.4); the caller then converts as usual.
inline constexpr std::size_t kExternalStringMinimum = 1 << 20;
bool isAsciiAnswer(ResultKind kind, const Value& value);
bool makeExternalAnswer(napi_env env, ResultKind kind, Value& value, napi_value* out);

// The name of a Node-API status, such as "napi_string_expected".
std::string statusName(napi_status status);

// An Error made with napi_create_error, with a string `code` and, for an
// engine failure, its kind name as a string `kind` (the message is the
// rendered error either way).
napi_value makeError(napi_env env, std::string_view code, std::string_view message, std::string_view kind = {});

// Throws such an Error on the JavaScript thread, replacing any exception
// already pending (such as one thrown by a getter while an argument was read).
void throwError(napi_env env, std::string_view code, std::string_view message, std::string_view kind = {});

}  // namespace engine::host

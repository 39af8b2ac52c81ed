// Conversion between JavaScript values and the engine's plain C++ values.
// Runs on the JavaScript thread only. Arguments are converted strictly: no
// coercion, and a failure names the Node-API status that reported it.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine::host {

enum class ArgKind {
  String,               // a string only
  OptionalString,       // undefined or null (absent), or a string
  Boolean,              // true or false only
  StringArray,          // an array of strings
  OptionalStringArray,  // undefined or null (absent), or an array of strings
  IntegerArray,         // an array of numbers, each read as a signed 64-bit integer
};

struct Param {
  std::string_view name;
  ArgKind kind;
};

// The declared parameters of one exported function.
struct Signature {
  static constexpr std::size_t kMaxParams = 6;
  std::array<Param, kMaxParams> params{};
  std::size_t count = 0;

  constexpr Signature(std::initializer_list<Param> list) {
    for (const Param& p : list) params[count++] = p;
  }
};

// One converted argument. Absent optional arguments are std::monostate.
using Arg = std::variant<std::monostate, std::string, bool, std::vector<std::string>, std::vector<std::int64_t>>;
using Args = std::vector<Arg>;

// A conversion failure: the Node-API status name becomes the error's `code`.
struct ConversionError {
  std::string code;
  std::string message;
};

// Reads exactly the declared arguments (missing ones are undefined, extra ones
// ignored) and converts them left to right; the first failure wins.
std::variant<Args, ConversionError> readArguments(napi_env env, napi_callback_info info, const Signature& signature);

// Accessors used by export rows; the signature guarantees the alternative.
const std::string& textArg(const Args& args, std::size_t i);
std::optional<std::string> optionalTextArg(const Args& args, std::size_t i);
bool flagArg(const Args& args, std::size_t i);
const std::vector<std::string>& textListArg(const Args& args, std::size_t i);
std::optional<std::vector<std::string>> optionalTextListArg(const Args& args, std::size_t i);
const std::vector<std::int64_t>& integerListArg(const Args& args, std::size_t i);

enum class ResultKind {
  String,          // a JavaScript string
  Json,            // a JavaScript string holding JSON text
  OptionalString,  // a string or null
  StringArray,     // an array of strings
  Count,           // a number made from an unsigned 32-bit integer
  Nothing,         // undefined
};

// What an engine closure hands back; the row's ResultKind says how to read it.
using Value = std::variant<std::monostate, std::string, std::optional<std::string>, std::vector<std::string>, std::uint32_t>;

// Converts a value to JavaScript. Node-API may refuse, for example a string
// above the JavaScript engine's length limit.
napi_status toJavaScript(napi_env env, ResultKind kind, const Value& value, napi_value* out);

// The name of a Node-API status, such as "napi_string_expected".
std::string statusName(napi_status status);

// An Error made with napi_create_error, with a string `code`.
napi_value makeError(napi_env env, std::string_view code, std::string_view message);

// Throws such an Error on the JavaScript thread.
void throwError(napi_env env, std::string_view code, std::string_view message);

}  // namespace engine::host

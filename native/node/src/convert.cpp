/*
 * Converts JavaScript arguments into the engine's Arg values without coercion, and turns engine
 * answers back into JavaScript values and Error objects. readArguments walks the declared
 * parameters, and convertArgument dispatches on each ArgKind to the small readers. Every reader
 * returns either its value or the Node-API status that failed, and the first failure becomes a
 * ConversionError. Large ASCII string answers take a separate path: isAsciiAnswer checks them off
 * the JavaScript thread, then makeExternalAnswer hands their bytes to Node.js instead of copying
 * them the way toJavaScript does.
 */
#include "convert.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace engine::host {

namespace {

// The text after "Expected" in conversion messages.
std::string_view expectedType(ArgKind kind) {
  // JsonText is read as a plain string, so it shares the message text of String.
  switch (kind) {
    case ArgKind::String: return "a string";
    case ArgKind::OptionalString: return "a string, null or undefined";
    case ArgKind::Boolean: return "a boolean";
    case ArgKind::StringArray: return "an array of strings";
    case ArgKind::OptionalStringArray: return "an array of strings, null or undefined";
    case ArgKind::IntegerArray: return "an array of integers";
    case ArgKind::JsonText: return "a string";
  }
  // Reached only for a value outside the enumerators.
  return "a value";
}

// A conversion step: the value, or the failing Node-API status.
template <class T>
using Converted = std::variant<T, napi_status>;

Converted<std::string> readString(napi_env env, napi_value value) {
  std::size_t length = 0;
  // With a null buffer, Node-API only reports the UTF-8 byte length, without the NUL; a non-string
  // fails here with napi_string_expected.
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return status;
  // One more byte for the terminating NUL that Node-API writes.
  std::string text(length + 1, '\0');
  // Node-API writes at most size - 1 bytes plus a NUL and sets length to the bytes written; the
  // resize then drops the NUL.
  status = napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
  if (status != napi_ok) return status;
  text.resize(length);
  return text;
}

Converted<bool> readBoolean(napi_env env, napi_value value) {
  bool flag = false;
  napi_status status = napi_get_value_bool(env, value, &flag);
  if (status != napi_ok) return status;
  return flag;
}

// napi_get_value_int64 truncates 1.5 to 1 and turns NaN and the infinities
// into 0: a number that is not an integer within 64 bits is refused instead.
Converted<std::int64_t> readInteger(napi_env env, napi_value value) {
  double number = 0;
  napi_status status = napi_get_value_double(env, value, &number);
  if (status != napi_ok) return status;
  // 2^63 is exact as a double but INT64_MAX is not, hence the half-open range: -2^63 is accepted,
  // 2^63 and 1.5 (trunc gives 1) are refused.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(number) || std::trunc(number) != number || number < -kLimit || number >= kLimit)
    return napi_number_expected;
  return static_cast<std::int64_t>(number);
}

// Reads every element with readElement; a non-array is napi_array_expected.
template <class T, class ReadElement>
Converted<std::vector<T>> readArray(napi_env env, napi_value value, ReadElement readElement) {
  bool isArray = false;
  napi_status status = napi_is_array(env, value, &isArray);
  if (status != napi_ok) return status;
  // Any non-array, including null and undefined, is refused here; optional kinds filter those out
  // before calling.
  if (!isArray) return napi_array_expected;
  std::uint32_t length = 0;
  status = napi_get_array_length(env, value, &length);
  if (status != napi_ok) return status;
  // The length is the caller's to choose (up to 2^32 - 1, holes included):
  // grow with the elements actually read, never reserve from it.
  std::vector<T> items;
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element;
    status = napi_get_element(env, value, i, &element);
    if (status != napi_ok) return status;
    auto item = readElement(env, element);
    // The first element that fails ends the whole read with its status, discarding the items read
    // so far.
    if (auto* failed = std::get_if<napi_status>(&item)) return *failed;
    items.push_back(std::move(std::get<T>(item)));
  }
  return items;
}

bool isAbsent(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  // If typeof itself fails, the value counts as present, so the read that follows reports the real
  // status.
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  return type == napi_undefined || type == napi_null;
}

// Moves a converted value into an Arg, or passes the failing status on.
template <class T>
Converted<Arg> asArg(Converted<T>&& converted) {
  if (auto* failed = std::get_if<napi_status>(&converted)) return *failed;
  return Arg(std::move(std::get<T>(converted)));
}

Converted<Arg> convertArgument(napi_env env, napi_value value, ArgKind kind) {
  switch (kind) {
    case ArgKind::String:
    case ArgKind::JsonText: return asArg(readString(env, value));
    case ArgKind::OptionalString:
      // null or undefined becomes a default-constructed Arg rather than a string.
      if (isAbsent(env, value)) return Arg();
      return asArg(readString(env, value));
    case ArgKind::Boolean: return asArg(readBoolean(env, value));
    case ArgKind::StringArray: return asArg(readArray<std::string>(env, value, readString));
    case ArgKind::OptionalStringArray:
      if (isAbsent(env, value)) return Arg();
      return asArg(readArray<std::string>(env, value, readString));
    case ArgKind::IntegerArray: return asArg(readArray<std::int64_t>(env, value, readInteger));
  }
  return napi_invalid_arg;
}

}  // namespace

std::variant<Args, ConversionError> readArguments(napi_env env, std::span<const napi_value> argv,
                                                  std::span<const ArgInfo> params) {
  // An argv shorter than the declared parameters is refused as napi_invalid_arg before anything is
  // read.
  if (argv.size() < params.size()) return ConversionError{"napi_invalid_arg", "Too many declared arguments"};
  Args args;
  args.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ArgInfo& param = params[i];
    auto converted = convertArgument(env, argv[i], param.kind);
    if (auto* failed = std::get_if<napi_status>(&converted)) {
      // Example: a number passed for a String parameter named path gives code
      // "napi_string_expected" and message "Expected a string for the argument `path`".
      return ConversionError{statusName(*failed), "Expected " + std::string(expectedType(param.kind)) +
                                                      " for the argument `" + std::string(param.name) + "`"};
    }
    args.push_back(std::move(std::get<Arg>(converted)));
  }
  return args;
}

namespace {

napi_status makeString(napi_env env, const std::string& text, napi_value* out) {
  return napi_create_string_utf8(env, text.data(), text.size(), out);
}

napi_status makeStringArray(napi_env env, const std::vector<std::string>& items, napi_value* out) {
  // The loop stops at the first failing status and returns it, leaving the array partly filled.
  napi_status status = napi_create_array_with_length(env, items.size(), out);
  for (std::size_t i = 0; status == napi_ok && i < items.size(); ++i) {
    napi_value item = nullptr;
    status = makeString(env, items[i], &item);
    if (status == napi_ok) status = napi_set_element(env, *out, static_cast<std::uint32_t>(i), item);
  }
  return status;
}

}  // namespace

namespace {

// node_api_create_external_string_latin1, looked up at run time so that the
// module still loads on Node.js versions without it.
using ExternalLatin1 = napi_status (*)(napi_env, char*, std::size_t, napi_finalize, void*, napi_value*, bool*);

ExternalLatin1 externalLatin1() {
  // A function-local static, so the lookup runs once and thread-safely; the result is null when no
  // loaded image exports the symbol.
  static const ExternalLatin1 fn =
      reinterpret_cast<ExternalLatin1>(dlsym(RTLD_DEFAULT, "node_api_create_external_string_latin1"));
  return fn;
}

// The hint is the heap string that owns the bytes, so deleting it frees them.
void freeExternalText(napi_env, void*, void* hint) { delete static_cast<std::string*>(hint); }

const std::string* textOf(ResultKind kind, const Value& value) {
  // Only String and Json answers qualify, and only when the value really holds a string.
  if (kind != ResultKind::String && kind != ResultKind::Json) return nullptr;
  return std::get_if<std::string>(&value);
}

}  // namespace

bool isAsciiAnswer(ResultKind kind, const Value& value) {
  const std::string* text = textOf(kind, value);
  // Strings under kExternalStringMinimum (1 MiB), or a missing Node.js function, send the caller
  // down the usual conversion path.
  if (text == nullptr || text->size() < kExternalStringMinimum || externalLatin1() == nullptr) return false;
  // Eight bytes at a time: no byte may have its high bit set.
  const char* p = text->data();
  std::size_t n = text->size(), i = 0;
  std::uint64_t high = 0;
  // All words are ORed together, so a high bit set in any byte survives into high; memcpy avoids
  // unaligned reads.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  // Tail bytes land in the low byte of high, which the mask still covers.
  for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  // The mask tests the top bit of each of the eight byte positions.
  return (high & 0x8080808080808080ull) == 0;
}

bool makeExternalAnswer(napi_env env, ResultKind kind, Value& value, napi_value* out) {
  // The value is non-const here, so writing through the pointer returned by textOf is allowed.
  auto* text = const_cast<std::string*>(textOf(kind, value));
  ExternalLatin1 create = externalLatin1();
  if (text == nullptr || create == nullptr) return false;
  // The bytes move into a heap string whose address stays fixed for as long as Node.js holds them;
  // value is left moved-from.
  auto owned = std::make_unique<std::string>(std::move(*text));
  bool copied = false;
  if (create(env, owned->data(), owned->size(), freeExternalText, owned.get(), out, &copied) != napi_ok) {
    *text = std::move(*owned);  // the usual conversion gets it back
    return false;
  }
  // Node.js calls the finaliser itself, at once when it copied the text.
  owned.release();
  return true;
}

// A row whose call answers with another alternative than its result kind is a
// programming error; it fails the conversion instead of throwing.
napi_status toJavaScript(napi_env env, ResultKind kind, const Value& value, napi_value* out) {
  // Each case first checks that the Value holds the alternative its kind expects; a mismatch falls
  // through to napi_invalid_arg.
  switch (kind) {
    case ResultKind::String:
    case ResultKind::Json:
      if (const auto* text = std::get_if<std::string>(&value)) return makeString(env, *text, out);
      break;
    case ResultKind::OptionalString:
      if (const auto* text = std::get_if<std::optional<std::string>>(&value))
        return *text ? makeString(env, **text, out) : napi_get_null(env, out);
      break;
    case ResultKind::StringArray:
      if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return makeStringArray(env, *list, out);
      break;
    case ResultKind::Count:
      if (const auto* count = std::get_if<std::uint32_t>(&value)) return napi_create_uint32(env, *count, out);
      break;
    // Nothing ignores the value entirely and always yields undefined.
    case ResultKind::Nothing: return napi_get_undefined(env, out);
  }
  return napi_invalid_arg;
}

std::string statusName(napi_status status) {
  // Indexed by the numeric status, so the order must follow the napi_status enumeration exactly.
  static constexpr std::string_view kNames[] = {
      "napi_ok",
      "napi_invalid_arg",
      "napi_object_expected",
      "napi_string_expected",
      "napi_name_expected",
      "napi_function_expected",
      "napi_number_expected",
      "napi_boolean_expected",
      "napi_array_expected",
      "napi_generic_failure",
      "napi_pending_exception",
      "napi_cancelled",
      "napi_escape_called_twice",
      "napi_handle_scope_mismatch",
      "napi_callback_scope_mismatch",
      "napi_queue_full",
      "napi_closing",
      "napi_bigint_expected",
      "napi_date_expected",
      "napi_arraybuffer_expected",
      "napi_detachable_arraybuffer_expected",
      "napi_would_deadlock",
      "napi_no_external_buffers_allowed",
      "napi_cannot_run_js",
  };
  auto index = static_cast<std::size_t>(status);
  if (index < std::size(kNames)) return std::string(kNames[index]);
  // Statuses past the table are named by number, for example 99 gives "napi_status_99".
  return "napi_status_" + std::to_string(index);
}

napi_value makeError(napi_env env, std::string_view code, std::string_view message, std::string_view kind) {
  napi_value codeValue = nullptr, messageValue = nullptr, error = nullptr;
  // Any failing step returns nullptr instead of a partial Error.
  if (napi_create_string_utf8(env, code.data(), code.size(), &codeValue) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, message.data(), message.size(), &messageValue) != napi_ok) return nullptr;
  if (napi_create_error(env, codeValue, messageValue, &error) != napi_ok) return nullptr;
  // An empty kind sets no `kind` property at all.
  if (!kind.empty()) {
    napi_value kindValue = nullptr;
    if (napi_create_string_utf8(env, kind.data(), kind.size(), &kindValue) != napi_ok ||
        napi_set_named_property(env, error, "kind", kindValue) != napi_ok)
      return nullptr;
  }
  return error;
}

void throwError(napi_env env, std::string_view code, std::string_view message, std::string_view kind) {
  bool pending = false;
  // Node-API refuses most calls while an exception is pending, so the old exception is cleared
  // before the new Error is built.
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  napi_value error = makeError(env, code, message, kind);
  // If the Error cannot be made, nothing is thrown.
  if (error != nullptr) napi_throw(env, error);
}

}  // namespace engine::host

// The host module's machinery: a static table of exported functions, their
// registration, and the one road every call takes (convert the arguments,
// run the engine call, settle). Asynchronous calls run on the blocking pool
// and settle on the JavaScript thread of the environment that made them.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"
#include "base/errors.h"

namespace engine::host {

enum class Mode { Sync, Async };

// An engine call with converted arguments. Async rows run it on a blocking
// thread, sync rows on the JavaScript thread.
using EngineCall = Result<Value> (*)(const Args&);

// One exported function.
struct Export {
  std::string_view name;          // JavaScript property name
  std::string_view internalName;  // snake_case, used in the registration failure message
  Signature signature;
  Mode mode;
  ResultKind result;
  EngineCall call;
};

// Adapters from the engine's return types to Value, so that a row's call is a
// one-line lambda: [](const Args& a) { return value(api::repoRoot(textArg(a, 0))); }
inline Value toValue(std::string text) { return Value(std::in_place_type<std::string>, std::move(text)); }
inline Value toValue(std::string_view text) { return toValue(std::string(text)); }
inline Value toValue(std::optional<std::string> text) {
  return Value(std::in_place_type<std::optional<std::string>>, std::move(text));
}
inline Value toValue(std::vector<std::string> list) {
  return Value(std::in_place_type<std::vector<std::string>>, std::move(list));
}
inline Value toValue(std::uint32_t count) { return Value(std::in_place_type<std::uint32_t>, count); }

template <class T>
Result<Value> value(Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return toValue(std::move(*result));
}
template <class T>
Result<Value> value(T plain) {
  return toValue(std::move(plain));
}
inline Result<Value> nothing() { return Value(); }

// The body of every exported function's callback.
napi_value invokeExport(napi_env env, napi_callback_info info, const Export& row);

// Registers the rows (in order) on exports, attaches this environment to the
// process's blocking pool and registers the environment clean-up hook.
// Returns nullptr with a JavaScript exception pending on failure.
napi_value initModule(napi_env env, napi_value exports, std::span<const Export> rows,
                      std::span<const napi_callback> callbacks);

// Node-API passes no data to the functions, so each row gets a callback of its
// own, instantiated from the table at compile time.
template <const auto& Table, std::size_t I>
napi_value exportCallback(napi_env env, napi_callback_info info) {
  return invokeExport(env, info, Table[I]);
}

template <const auto& Table, std::size_t... I>
constexpr std::array<napi_callback, sizeof...(I)> exportCallbacks(std::index_sequence<I...>) {
  return {&exportCallback<Table, I>...};
}

template <const auto& Table>
napi_value defineModule(napi_env env, napi_value exports) {
  static constexpr auto callbacks = exportCallbacks<Table>(std::make_index_sequence<std::size(Table)>());
  return initModule(env, exports, Table, callbacks);
}

// What the process-wide host state looks like, for tests.
struct HostStats {
  std::size_t environments = 0;   // live environments that loaded this module
  std::size_t poolsCreated = 0;   // blocking pools created so far in the process
  bool poolRunning = false;
  std::size_t poolThreads = 0;    // threads of the current pool
};
HostStats hostStats();

}  // namespace engine::host

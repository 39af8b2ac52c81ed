// The host module's machinery: registration of the exported functions from a
// table of operation rows, and the one road every call takes (convert the
// arguments, run the engine call, settle). Asynchronous calls run on the
// blocking pool and settle on the JavaScript thread of the environment that
// made them. No C++ exception leaves any Node-API callback of this module.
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

#include "api/operations.h"
#include "base/errors.h"
#include "convert.h"

namespace engine::host {

using api::Mode;
using api::Operation;
// Returns the rows that a module registers (those marked exported).
using RowsFn = std::span<const Operation> (*)();

// Adapters from plain values to Value, for hand-written rows.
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
napi_value invokeExport(napi_env env, napi_callback_info info, const Operation& row) noexcept;

// Callbacks are made for at most this many rows of a table.
inline constexpr std::size_t kMaxRows = 96;

// Node-API passes no data to the functions, so each row gets a callback of its
// own, instantiated at compile time for each position of the table.
template <RowsFn Rows, std::size_t I>
napi_value exportCallback(napi_env env, napi_callback_info info) {
  // Only rows that exist are registered; the check keeps the positions past
  // the table's end from reading outside it, also to the compiler's eye.
  std::span<const Operation> rows = Rows();
  if (I >= rows.size()) return nullptr;
  return invokeExport(env, info, rows[I]);
}

template <RowsFn Rows, std::size_t... I>
constexpr std::array<napi_callback, sizeof...(I)> exportCallbacks(std::index_sequence<I...>) {
  return {&exportCallback<Rows, I>...};
}

// Registers the exported rows (in table order) on exports, attaches this
// environment to the process's blocking pool and registers the environment
// clean-up hook. Returns nullptr with a JavaScript exception pending on failure.
napi_value initModule(napi_env env, napi_value exports, std::span<const Operation> rows,
                      std::span<const napi_callback> callbacks) noexcept;

template <RowsFn Rows>
napi_value defineModule(napi_env env, napi_value exports) {
  static constexpr auto callbacks = exportCallbacks<Rows>(std::make_index_sequence<kMaxRows>());
  return initModule(env, exports, Rows(), callbacks);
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

/*
 * Connects a JavaScript AbortSignal to a CancelToken. listenForAbort reads signal.aborted, and if
 * it is not yet set, makes a native listener function carrying a shared pointer to the token, adds
 * it as the signal's "abort" listener and keeps references to both in the AbortListener.
 * stopListening removes that listener and drops the references. The token holder belongs to the
 * listener function and is freed by its finalizer, so the token lives as long as the function
 * does.
 */
#include "abort.h"

namespace engine::host {

namespace {

// A failed read or call can leave a JavaScript exception pending; clearing it turns a broken
// signal into a plain false result.
void clearPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

using TokenBox = std::shared_ptr<CancelToken>;

// data is the TokenBox attached when the function was made; returning nullptr answers undefined.
napi_value onAbort(napi_env env, napi_callback_info info) noexcept {
  void* data = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) == napi_ok && data != nullptr)
    (*static_cast<TokenBox*>(data))->cancel();
  return nullptr;
}

// Runs when the listener is collected, releasing this holder's share of the token.
void onListenerFinalized(napi_env, void* data, void*) noexcept { delete static_cast<TokenBox*>(data); }

// Reads a property; false when it is missing or cannot be read.
bool property(napi_env env, napi_value object, const char* name, napi_valuetype expected, napi_value* out) {
  // Also false when the property exists with another type, such as an aborted that is a string.
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, object, name, out) != napi_ok || napi_typeof(env, *out, &type) != napi_ok) {
    clearPendingException(env);
    return false;
  }
  return type == expected;
}

// Calls signal.addEventListener / removeEventListener("abort", listener).
bool callListenerMethod(napi_env env, napi_value signal, const char* method, napi_value listener) {
  napi_value fn = nullptr, type = nullptr;
  if (!property(env, signal, method, napi_function, &fn)) return false;
  // 5 is the byte length of "abort".
  if (napi_create_string_utf8(env, "abort", 5, &type) != napi_ok) return false;
  napi_value argv[] = {type, listener};
  napi_value ignored = nullptr;
  if (napi_call_function(env, signal, fn, 2, argv, &ignored) != napi_ok) {
    clearPendingException(env);
    return false;
  }
  return true;
}

}  // namespace

SignalState listenForAbort(napi_env env, napi_value value, const std::shared_ptr<CancelToken>& token,
                           AbortListener& out) {
  napi_valuetype type = napi_undefined;
  if (value == nullptr || napi_typeof(env, value, &type) != napi_ok || type != napi_object) return SignalState::None;
  napi_value aborted = nullptr;
  if (!property(env, value, "aborted", napi_boolean, &aborted)) return SignalState::None;
  bool isAborted = false;
  if (napi_get_value_bool(env, aborted, &isAborted) != napi_ok) return SignalState::None;
  if (isAborted) return SignalState::Aborted;

  // Heap-held because N-API carries a raw pointer; the shared pointer keeps the token alive for
  // the listener however long the call lasts.
  auto* box = new TokenBox(token);
  napi_value listener = nullptr;
  if (napi_create_function(env, "onAbort", NAPI_AUTO_LENGTH, onAbort, box, &listener) != napi_ok) {
    delete box;
    return SignalState::None;
  }
  if (napi_add_finalizer(env, listener, box, onListenerFinalized, nullptr, nullptr) != napi_ok) {
    delete box;  // the listener is never used: nothing else points at the box
    return SignalState::None;
  }
  // From here on the finalizer owns the box, so failures return without deleting it.
  if (!callListenerMethod(env, value, "addEventListener", listener)) return SignalState::None;
  // Strong references keep signal and listener alive until stopListening; on failure the listener
  // is removed again and any signal reference undone.
  if (napi_create_reference(env, value, 1, &out.signal) != napi_ok ||
      napi_create_reference(env, listener, 1, &out.listener) != napi_ok) {
    callListenerMethod(env, value, "removeEventListener", listener);
    if (out.signal != nullptr) napi_delete_reference(env, out.signal);
    out.signal = nullptr;
    return SignalState::None;
  }
  return SignalState::Listening;
}

void stopListening(napi_env env, AbortListener& out) {
  // Returns at once when no signal reference is held.
  if (out.signal == nullptr) return;
  napi_value signal = nullptr, listener = nullptr;
  if (napi_get_reference_value(env, out.signal, &signal) == napi_ok &&
      napi_get_reference_value(env, out.listener, &listener) == napi_ok && signal != nullptr && listener != nullptr)
    callListenerMethod(env, signal, "removeEventListener", listener);
  napi_delete_reference(env, out.signal);
  napi_delete_reference(env, out.listener);
  // Clearing both makes a second call return at once.
  out.signal = out.listener = nullptr;
}

}  // namespace engine::host

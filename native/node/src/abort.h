// Cancellation of an asynchronous call through an AbortSignal given after its
// declared arguments. The host adds an abort listener to the signal: a
// Node-API function whose callback data is the call's cancel token, which the
// engine's loops check (base/cancel.h). The listener is removed when the call
// settles. Anything else after the declared arguments is ignored, as extra
// arguments always were. JavaScript thread only.
#pragma once

#include <node_api.h>

#include <memory>

#include "base/cancel.h"

namespace engine::host {

// The listener of one call, while it listens.
struct AbortListener {
  napi_ref signal = nullptr;
  napi_ref listener = nullptr;
};

enum class SignalState { None, Aborted, Listening };

// Looks at value: an object with a boolean `aborted` and an
// `addEventListener` method is taken as the call's signal. Aborted already:
// nothing is added. Otherwise a listener that cancels token is added and
// recorded in out. Anything that fails on the way (a getter that throws) is
// cleared and the value is not taken as a signal.
SignalState listenForAbort(napi_env env, napi_value value, const std::shared_ptr<CancelToken>& token,
                           AbortListener& out);

// Removes the listener, if any, and forgets it.
void stopListening(napi_env env, AbortListener& listener);

}  // namespace engine::host

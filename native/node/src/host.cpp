#include "host.h"

#include <algorithm>
#include <array>
#include <optional>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>

#include "api/cost.h"
#include "abort.h"
#include "api/dispatch.h"
#include "base/cancel.h"
#include "pool.h"

namespace engine::host {

namespace {

// ---------------------------------------------------------------------------
// Process-wide state: the blocking pool and the environments that use it.

struct HostState {
  std::mutex lock;
  std::size_t environments = 0;
  std::size_t poolsCreated = 0;
  std::shared_ptr<BlockingPool> pool;
};

// Never destroyed: blocking threads may still run when the process exits.
HostState& hostState() {
  static HostState* state = new HostState();
  return *state;
}

std::shared_ptr<BlockingPool> poolLocked(HostState& state) {
  if (!state.pool) {
    state.pool = BlockingPool::create();
    ++state.poolsCreated;
  }
  return state.pool;
}

std::shared_ptr<BlockingPool> currentPool() {
  HostState& state = hostState();
  std::lock_guard guard(state.lock);
  return poolLocked(state);
}

void attachEnvironment() {
  HostState& state = hostState();
  std::lock_guard guard(state.lock);
  ++state.environments;
  poolLocked(state);
}

// The last environment to leave shuts the pool down; work still running on it
// finishes on its own thread, and a later load creates a new pool.
void detachEnvironment() {
  HostState& state = hostState();
  std::lock_guard guard(state.lock);
  if (--state.environments > 0 || !state.pool) return;
  state.pool->shutdown();
  state.pool.reset();
}

// The argument of one environment's clean-up hook; unique per initialisation,
// as Node.js requires of hook arguments.
struct EnvironmentToken {};

void onEnvironmentTeardown(void* token) noexcept {
  delete static_cast<EnvironmentToken*>(token);
  detachEnvironment();
}

// ---------------------------------------------------------------------------
// Running the engine call.

// What rejects a call's promise: the Error's message (the rendered engine
// error, or the text of a failure outside the engine) and, for an engine
// error, its kind.
struct Failure {
  std::string message;
  std::optional<ErrorKind> kind;
};

Failure engineFailure(const EngineError& error) { return Failure{error.render(), error.kind}; }

// The call's value, or what rejects its promise.
using Outcome = std::expected<Value, Failure>;

std::string_view kindText(const Failure& failure) {
  return failure.kind ? kindName(*failure.kind) : std::string_view();
}

Outcome failedTask(const Operation& row, const char* what) noexcept {
  try {
    std::string message = "the blocking task of `" + api::snakeCase(row.name) + "` failed";
    if (what != nullptr) message += std::string(": ") + what;
    return std::unexpected(engineFailure(EngineError(ErrorKind::Git, std::move(message))));
  } catch (...) {
    return std::unexpected(Failure{});
  }
}

// An engine failure as the row answers it: rows that answer errors as
// values resolve with the error answer.
Outcome failureOf(const Operation& row, const EngineError& error) {
  if (row.errorsAsValues) return Value(std::in_place_type<std::string>, api::errorResponse(error));
  return std::unexpected(engineFailure(error));
}

// Nothing thrown by an engine call gets past here: exceptions must not reach
// Node-API or a pool thread.
Outcome runGuarded(const Operation& row, const Args& args) noexcept {
  try {
    Result<Value> result = row.call(args);
    if (!result) return std::unexpected(engineFailure(result.error()));
    return std::move(*result);
  } catch (const std::exception& e) {
    return failedTask(row, e.what());
  } catch (...) {
    return failedTask(row, nullptr);
  }
}

// The outcome of a call that was cancelled before it ran.
Outcome cancelledOutcome(const Operation& row) noexcept {
  try {
    return failureOf(row, cancelledError().error());
  } catch (...) {
    return std::unexpected(Failure{});
  }
}

constexpr std::string_view kGenericFailure = "GenericFailure";

// Converts a value on the JavaScript thread; a failure (such as a string above
// the engine's length limit) becomes the encoding error.
void clearPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

EngineError encodingFailure(napi_env env, napi_status status) {
  clearPendingException(env);
  return EngineError(ErrorKind::Git, "Could not encode the response: " + statusName(status));
}

napi_value callNow(napi_env env, const Operation& row, const Args& args) {
  Outcome outcome = runGuarded(row, args);
  if (outcome) {
    napi_value out = nullptr;
    napi_status status = toJavaScript(env, row.result, *outcome, &out);
    if (status == napi_ok) return out;
    outcome = std::unexpected(engineFailure(encodingFailure(env, status)));
  }
  throwError(env, kGenericFailure, outcome.error().message, kindText(outcome.error()));
  return nullptr;
}

// ---------------------------------------------------------------------------
// An asynchronous call from promise creation to settlement.
//
// Shared by the JavaScript thread, the blocking thread that runs the work,
// the per-call environment clean-up hook and the completion channel's
// finaliser; each holds its own reference, so whichever runs last frees it.
// `channel` is only changed on the JavaScript thread; the blocking thread
// reads it, and `pending`, under the lock. The cancel token is shared with
// the abort listener too, which may outlive the call.
struct PendingCall {
  explicit PendingCall(const Operation& r) : row(r), token(std::make_shared<CancelToken>()) {}

  const Operation& row;
  std::shared_ptr<CancelToken> token;
  std::mutex lock;
  bool pending = true;  // cleared at settlement or environment teardown
  bool delivered = false;  // an outcome was handed over (the work's, or the pool's stuck error)
  napi_deferred deferred = nullptr;
  napi_threadsafe_function channel = nullptr;  // null once finalised
  std::shared_ptr<PendingCall>* hookArg = nullptr;
  AbortListener abort;          // JavaScript thread only
  bool asciiAnswer = false;     // set by the blocking thread before delivery
};

using CallRef = std::shared_ptr<PendingCall>;

void settle(napi_env env, PendingCall& call, Outcome outcome);

// Completion channel callback, on the JavaScript thread. Node-API passes no
// environment when it drops queued items of a closing channel.
void onChannelCall(napi_env env, napi_value, void* context, void* data) noexcept {
  std::unique_ptr<Outcome> outcome(static_cast<Outcome*>(data));
  if (env == nullptr) return;
  try {
    settle(env, *static_cast<PendingCall*>(context), std::move(*outcome));
  } catch (...) {
    // Only an allocation can throw here; the promise stays pending rather
    // than the process aborting.
  }
}

void onChannelFinalized(napi_env, void* data, void*) noexcept {
  std::unique_ptr<CallRef> ref(static_cast<CallRef*>(data));
  std::lock_guard guard((*ref)->lock);
  (*ref)->channel = nullptr;
}

// The environment goes away before the call settled: the promise is never
// settled, and the work, still running, drops its outcome.
void onCallEnvironmentTeardown(void* arg) noexcept {
  std::unique_ptr<CallRef> ref(static_cast<CallRef*>(arg));
  PendingCall& call = **ref;
  {
    std::lock_guard guard(call.lock);
    call.pending = false;
    call.hookArg = nullptr;
  }
  if (call.channel != nullptr) napi_release_threadsafe_function(call.channel, napi_tsfn_abort);
}

// On the blocking thread: hand the outcome to the JavaScript thread, unless
// nobody is waiting for it any more.
void deliver(PendingCall& call, Outcome outcome) noexcept {
  std::unique_ptr<Outcome> boxed;
  try {
    boxed = std::make_unique<Outcome>(std::move(outcome));
  } catch (...) {
    return;  // out of memory: nothing can be handed over
  }
  std::lock_guard guard(call.lock);
  if (!call.pending || call.delivered || call.channel == nullptr) return;
  if (napi_call_threadsafe_function(call.channel, boxed.get(), napi_tsfn_nonblocking) == napi_ok) {
    boxed.release();
    call.delivered = true;
  }
}

void stopWatchingEnvironment(napi_env env, PendingCall& call) {
  CallRef* hookArg = nullptr;
  {
    std::lock_guard guard(call.lock);
    std::swap(hookArg, call.hookArg);
  }
  if (hookArg == nullptr) return;
  napi_remove_env_cleanup_hook(env, onCallEnvironmentTeardown, hookArg);
  delete hookArg;
}

// ---------------------------------------------------------------------------
// Settlement.

napi_value makeFailureError(napi_env env, const Failure& failure) {
  napi_value error = makeError(env, kGenericFailure, failure.message, kindText(failure));
  if (error == nullptr) {
    // A message too long for a JavaScript string: keep its beginning.
    clearPendingException(env);
    constexpr std::size_t kKept = 1024;
    if (failure.message.size() > kKept)
      error = makeError(env, kGenericFailure, failure.message.substr(0, kKept) + "...", kindText(failure));
  }
  return error;
}

// Settles with the outcome. Every Node-API status on the way is checked: when
// the value or the Error cannot be made, the promise is still settled, with
// the encoding failure or, as a last resort, a bare string or undefined.
void settleDeferred(napi_env env, const Operation& row, napi_deferred deferred, Outcome outcome, bool asciiAnswer) {
  napi_value result = nullptr;
  if (outcome && asciiAnswer && makeExternalAnswer(env, row.result, *outcome, &result) &&
      napi_resolve_deferred(env, deferred, result) == napi_ok)
    return;
  if (outcome) {
    napi_status status = toJavaScript(env, row.result, *outcome, &result);
    if (status != napi_ok) {
      EngineError failure = encodingFailure(env, status);
      if (row.errorsAsValues) {
        std::string text = api::errorResponse(failure);
        if (napi_create_string_utf8(env, text.data(), text.size(), &result) == napi_ok &&
            napi_resolve_deferred(env, deferred, result) == napi_ok)
          return;
      }
      outcome = std::unexpected(engineFailure(failure));
    }
  }
  if (outcome && napi_resolve_deferred(env, deferred, result) == napi_ok) return;
  Failure failure = outcome ? engineFailure(EngineError(ErrorKind::Git, "Could not settle the promise")) : outcome.error();
  napi_value error = makeFailureError(env, failure);
  if (error == nullptr) {
    clearPendingException(env);
    napi_get_undefined(env, &error);
  }
  napi_reject_deferred(env, deferred, error);
}

void settle(napi_env env, PendingCall& call, Outcome outcome) {
  {
    std::lock_guard guard(call.lock);
    if (!call.pending) return;
    call.pending = false;
  }
  settleDeferred(env, call.row, call.deferred, std::move(outcome), call.asciiAnswer);
  stopListening(env, call.abort);
  stopWatchingEnvironment(env, call);
  if (call.channel != nullptr) napi_release_threadsafe_function(call.channel, napi_tsfn_release);
}

napi_status openChannel(napi_env env, const CallRef& call) {
  napi_value name = nullptr;
  napi_status status = napi_create_string_utf8(env, call->row.name.data(), call->row.name.size(), &name);
  if (status != napi_ok) return status;
  auto* ref = new CallRef(call);
  status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, ref, onChannelFinalized, call.get(),
                                           onChannelCall, &call->channel);
  if (status != napi_ok) delete ref;  // a channel that failed to open is never finalised
  return status;
}

napi_status watchEnvironment(napi_env env, const CallRef& call) {
  auto* ref = new CallRef(call);
  napi_status status = napi_add_env_cleanup_hook(env, onCallEnvironmentTeardown, ref);
  if (status != napi_ok) {
    delete ref;
    return status;
  }
  call->hookArg = ref;
  return napi_ok;
}

// Undoes a call that could not be started; its promise is never returned.
napi_value abandon(napi_env env, PendingCall& call, napi_status status, std::string_view message) {
  call.pending = false;
  if (call.channel != nullptr) napi_release_threadsafe_function(call.channel, napi_tsfn_abort);
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  napi_resolve_deferred(env, call.deferred, undefined);  // frees the deferred; nobody can see the promise
  throwError(env, statusName(status), message);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Scheduling. A row's cost is either fixed or decided by its parameters
// (api::callCost). A fixed cost picks the lane at once; a decided one is
// found on an interactive thread, where the decoding is cheap and off the
// JavaScript thread, and background work then moves to its own lane. A call
// cancelled before its work starts never runs.

Lane laneOf(api::Cost cost) { return cost == api::Cost::Background ? Lane::Background : Lane::Interactive; }

Outcome wrapperFailure(std::string text) { return std::unexpected(Failure{std::move(text), std::nullopt}); }

void runWork(const CallRef& call, const Args& args) noexcept {
  if (call->token->cancelled()) return deliver(*call, cancelledOutcome(call->row));
  CancelScope scope(call->token.get());
  Outcome outcome = runGuarded(call->row, args);
  // Looked at here, so that the JavaScript thread never reads a large answer.
  call->asciiAnswer = outcome && isAsciiAnswer(call->row.result, *outcome);
  deliver(*call, std::move(outcome));
}

// A call the pool writes off as stuck is answered with an error; its work's
// own outcome, should it ever come, is then dropped (a call is delivered once).
BlockingPool::Task answerIfStuck(const CallRef& call) {
  return [call]() noexcept {
    try {
      EngineError stuck = fail(ErrorKind::Git, "The call `" + api::snakeCase(call->row.name) +
                                                   "` did not finish in time; its thread was written off")
                              .error();
      deliver(*call, failureOf(call->row, stuck));
    } catch (...) {
      deliver(*call, std::unexpected(Failure{}));
    }
  };
}

std::expected<void, std::string> submitWork(const CallRef& call, Args args, Lane lane) {
  return currentPool()->submit([call, args = std::move(args)]() mutable { runWork(call, args); }, lane,
                               answerIfStuck(call));
}

// On an interactive thread: decide the cost, run interactive work here.
void decideAndRun(const CallRef& call, Args& args) noexcept {
  try {
    if (call->token->cancelled()) return deliver(*call, cancelledOutcome(call->row));
    Lane lane = laneOf(api::callCost(call->row, args));
    if (lane == Lane::Interactive) return runWork(call, args);
    auto submitted = submitWork(call, std::move(args), lane);
    if (!submitted) deliver(*call, wrapperFailure(std::move(submitted.error())));
  } catch (const std::exception& e) {
    deliver(*call, wrapperFailure(e.what()));
  } catch (...) {
    deliver(*call, wrapperFailure("Panic in async function"));
  }
}

// Fails with a text when the work could not be started.
std::expected<void, std::string> schedule(const CallRef& call, Args args) {
  try {
    if (call->row.decide == nullptr) return submitWork(call, std::move(args), laneOf(call->row.cost));
    return currentPool()->submit([call, args = std::move(args)]() mutable { decideAndRun(call, args); },
                                 Lane::Interactive, answerIfStuck(call));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("Panic in async function"));
  }
}

napi_value startAsync(napi_env env, const Operation& row, Args args, napi_value signal) {
  auto call = std::make_shared<PendingCall>(row);
  napi_value promise = nullptr;
  napi_status status = napi_create_promise(env, &call->deferred, &promise);
  if (status != napi_ok) {
    throwError(env, statusName(status), "Could not create the promise");
    return nullptr;
  }
  status = openChannel(env, call);
  if (status != napi_ok) return abandon(env, *call, status, "Could not create the completion channel");
  status = watchEnvironment(env, call);
  if (status != napi_ok) return abandon(env, *call, status, "Register env cleanup hook in JsDeferred failed");

  SignalState signalState = SignalState::None;
  try {
    signalState = listenForAbort(env, signal, call->token, call->abort);
  } catch (...) {
    // Out of memory while adding the listener: the call runs uncancellable.
  }
  if (signalState == SignalState::Aborted) {
    settle(env, *call, cancelledOutcome(row));
    return promise;
  }
  auto scheduled = schedule(call, std::move(args));
  if (!scheduled) settle(env, *call, wrapperFailure(std::move(scheduled.error())));
  return promise;
}

// Every exported function: its row is the callback data.
napi_value exportCallback(napi_env env, napi_callback_info info) noexcept {
  try {
    constexpr std::size_t kMaxArgs = 9;  // the declared arguments and a signal
    std::array<napi_value, kMaxArgs> argv{};
    std::size_t argc = kMaxArgs;
    void* data = nullptr;
    napi_status status = napi_get_cb_info(env, info, &argc, argv.data(), nullptr, &data);
    if (status != napi_ok || data == nullptr) {
      throwError(env, statusName(status), "Could not read the arguments");
      return nullptr;
    }
    const Operation& row = *static_cast<const Operation*>(data);
    if (row.args.size() >= kMaxArgs) {
      throwError(env, "napi_invalid_arg", "Too many declared arguments");
      return nullptr;
    }
    auto converted = readArguments(env, std::span<const napi_value>(argv.data(), row.args.size()), row.args);
    if (auto* failure = std::get_if<ConversionError>(&converted)) {
      throwError(env, failure->code, failure->message);
      return nullptr;
    }
    Args& args = std::get<Args>(converted);
    if (row.mode == Mode::Sync) return callNow(env, row, args);
    napi_value signal = argc > row.args.size() ? argv[row.args.size()] : nullptr;
    return startAsync(env, row, std::move(args), signal);
  } catch (const std::exception& e) {
    throwError(env, kGenericFailure, std::string("Could not start the call: ") + e.what());
  } catch (...) {
    throwError(env, kGenericFailure, "Could not start the call");
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

napi_value defineModule(napi_env env, napi_value exports, std::span<const Operation> rows) noexcept {
  try {
    for (const Operation& row : rows) {
      if (!row.exported) continue;
      napi_value fn = nullptr;
      // The row lives in a static table, so the function may keep a pointer to it.
      napi_status status = napi_create_function(env, row.name.data(), row.name.size(), exportCallback,
                                                const_cast<Operation*>(&row), &fn);
      if (status != napi_ok) {
        throwError(env, statusName(status), "Failed to register function `" + api::snakeCase(row.name) + "`");
        return nullptr;
      }
      status = napi_set_named_property(env, exports, std::string(row.name).c_str(), fn);
      if (status != napi_ok) return nullptr;
    }

    attachEnvironment();
    auto* token = new EnvironmentToken();
    napi_status status = napi_add_env_cleanup_hook(env, onEnvironmentTeardown, token);
    if (status != napi_ok) {
      delete token;
      detachEnvironment();
      throwError(env, statusName(status), "Failed to add env cleanup hook");
      return nullptr;
    }
    return exports;
  } catch (...) {
    throwError(env, kGenericFailure, "Could not initialise the module");
    return nullptr;
  }
}

HostStats hostStats() {
  HostState& state = hostState();
  std::lock_guard guard(state.lock);
  HostStats stats;
  stats.environments = state.environments;
  stats.poolsCreated = state.poolsCreated;
  stats.poolRunning = state.pool != nullptr;
  if (state.pool) stats.poolThreads = state.pool->threadCount();
  return stats;
}

}  // namespace engine::host

// Cancellation of one call. The host gives every call a CancelToken and
// installs it on the thread that runs the call (CancelScope); long loops ask
// `callCancelled()` once per step and stop with `cancelledError()`:
//
//   if (callCancelled()) return cancelledError();
//
// The check is two relaxed atomic loads through a thread-local pointer, cheap
// enough for every commit of a walk or every box of a line diff. A thread
// that a call starts for itself installs the caller's token with
// `CancelScope scope(currentCancelToken());`. Code run without a token (tools,
// tests, the command line) is never cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>

#include "base/errors.h"

namespace engine {

class CancelToken {
 public:
  // Asks the call to stop; any thread, any number of times.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept {
    if (cancelled_.load(std::memory_order_relaxed)) return true;
    return checksLeft_.load(std::memory_order_relaxed) != 0 && countDown();
  }
  // Cancels the call at its n-th check from now (n >= 1): lets a test stop a
  // loop in its middle without racing a clock.
  void cancelAtCheck(std::uint32_t n) noexcept { checksLeft_.store(n, std::memory_order_relaxed); }

 private:
  bool countDown() const noexcept;
  mutable std::atomic<bool> cancelled_{false};
  mutable std::atomic<std::uint32_t> checksLeft_{0};
};

namespace detail {
inline thread_local const CancelToken* currentToken = nullptr;
}

// Whether the call running on this thread was asked to stop.
inline bool callCancelled() noexcept {
  const CancelToken* token = detail::currentToken;
  return token != nullptr && token->cancelled();
}

// The one error of a call that stopped because it was asked to.
inline std::unexpected<EngineError> cancelledError() {
  return fail(ErrorKind::Cancelled, "The call was cancelled");
}

inline const CancelToken* currentCancelToken() noexcept { return detail::currentToken; }

// Installs a token on this thread for the scope's life (null: none).
class CancelScope {
 public:
  explicit CancelScope(const CancelToken* token) noexcept : previous_(detail::currentToken) {
    detail::currentToken = token;
  }
  ~CancelScope() { detail::currentToken = previous_; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelToken* previous_;
};

}  // namespace engine

#include "base/cancel.h"

namespace engine {

// Only reached while a test counts checks down: the last one sets the flag,
// so that every later check, on any thread, sees the call cancelled.
bool CancelToken::countDown() const noexcept {
  std::uint32_t left = checksLeft_.load(std::memory_order_relaxed);
  while (left != 0) {
    if (checksLeft_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left == 1) {
        cancelled_.store(true, std::memory_order_relaxed);
        return true;
      }
      return false;
    }
  }
  return cancelled_.load(std::memory_order_relaxed);
}

}  // namespace engine

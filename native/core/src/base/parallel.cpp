/*
 * Picks a thread count, the hardware's clamped to 1..4, and runs numbered shares of one call's
 * work: share 0 on the caller, the others on new threads carrying the cancel token. Exceptions are
 * kept per index and rethrown after all threads join.
 */
#include "base/parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel.h"

namespace engine {

namespace {

constexpr unsigned kMaxWorkers = 4;

}  // namespace

unsigned parallelWorkers() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n == 0 ? 1u : n, 1u, kMaxWorkers);
}

void runShares(unsigned workers, const std::function<void(unsigned worker)>& share) {
  workers = std::max(workers, 1u);
  std::vector<std::exception_ptr> failures(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&share, &failures, w, token = currentCancelToken()] {
        CancelScope scope(token);
        try {
          share(w);
        } catch (...) {
          failures[w] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  // If the thread for w=2 of 4 cannot start, started is 2 and shares 2 and 3 run on the caller at
  // the end, but only when no share threw.
  const unsigned started = static_cast<unsigned>(threads.size()) + 1;
  try {
    share(0);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (unsigned w = started; w < workers; ++w) share(w);
}

}  // namespace engine

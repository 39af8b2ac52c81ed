#include "base/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel.h"

namespace engine {

void runShares(unsigned workers, const std::function<void(unsigned worker)>& share) {
  workers = std::max(workers, 1u);
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&share, w, token = currentCancelToken()] {
        CancelScope scope(token);
        share(w);
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  const unsigned started = static_cast<unsigned>(threads.size()) + 1;
  share(0);
  for (std::thread& t : threads) t.join();
  for (unsigned w = started; w < workers; ++w) share(w);
}

}  // namespace engine

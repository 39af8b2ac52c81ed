#include "history/parallel_read.h"
#include "base/cancel.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Work is handed out in slices so that a slow thread (a cold pack window)
// does not hold up the end; a slice is large enough to make the atomic
// counter's traffic negligible.
constexpr std::size_t kSlice = 256;
// Below this a second thread costs more to start than it saves.
constexpr std::size_t kParallelMinimum = 4096;
constexpr unsigned kMaxThreads = 4;

}  // namespace

unsigned readerThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n == 0 ? 1u : n, 1u, kMaxThreads);
}

void readCommitsInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                           const std::function<void(unsigned, const CommitObject&)>& visit) {
  if (ids.size() < kParallelMinimum) workers = 1;
  std::atomic<std::size_t> next{0};
  auto work = [&](RepositoryView& v, unsigned worker) {
    for (;;) {
      if (callCancelled()) return;  // the caller checks again and reports it
      std::size_t start = next.fetch_add(kSlice, std::memory_order_relaxed);
      if (start >= ids.size()) return;
      std::size_t end = std::min(ids.size(), start + kSlice);
      for (std::size_t i = start; i < end; ++i) {
        auto commit = readCommit(v, ids[i]);
        if (commit) visit(worker, *commit);
        else git_error_clear();
      }
    }
  };

  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&, w, token = currentCancelToken()] {
        CancelScope scope(token);
        auto own = RepositoryView::make(view.entryRef());
        if (own) work(*own, w);
      });
    } catch (const std::system_error&) {
      break;  // no thread: the others share its part
    }
  }
  work(view, 0);
  for (std::thread& t : threads) t.join();
}

}  // namespace engine

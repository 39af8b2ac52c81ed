#include "history/parallel_read.h"
#include "base/cancel.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace engine {

namespace {

// Below this a second thread costs more to start than it saves.
constexpr std::size_t kParallelMinimum = 4096;
constexpr unsigned kMaxThreads = 4;

}  // namespace

unsigned readerThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n == 0 ? 1u : n, 1u, kMaxThreads);
}

void forEachInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                       const std::function<void(unsigned, RepositoryView&, std::size_t)>& work) {
  workers = std::max(workers, 1u);
  auto share = [&](RepositoryView& v, unsigned worker) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (callCancelled()) return;  // the caller checks again and reports it
      if (ids[i].id[0] % workers == worker) work(worker, v, i);
    }
  };
  std::vector<std::uint8_t> done(workers, 0);
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&, w, token = currentCancelToken()] {
        CancelScope scope(token);
        auto own = RepositoryView::make(view.entryRef());
        if (!own) return;
        share(*own, w);
        done[w] = 1;
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  share(view, 0);
  for (std::thread& t : threads) t.join();
  for (unsigned w = 1; w < workers; ++w)
    if (!done[w]) share(view, w);  // no other thread runs any more
}

void readCommitsInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                           const std::function<void(unsigned, const CommitObject&)>& visit) {
  if (ids.size() < kParallelMinimum) workers = 1;
  forEachInParallel(view, ids, workers, [&](unsigned worker, RepositoryView& v, std::size_t i) {
    auto commit = readCommitUncached(v, ids[i]);
    if (commit) visit(worker, *commit);
    else git_error_clear();
  });
}

}  // namespace engine

/*
 * Spreads work over a list of commit ids across threads: each id goes to one worker by its first
 * byte, worker 0 runs on the caller's view, the others on views of their own, and the calling
 * thread later runs any share whose view could not be made. readCommitsInParallel builds on this
 * to read commits.
 */
#include "history/parallel_read.h"
#include "base/cancel.h"
#include "base/parallel.h"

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

}  // namespace

unsigned readerThreads() { return parallelWorkers(); }

void forEachInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                       const std::function<void(unsigned, RepositoryView&, std::size_t)>& work) {
  workers = std::max(workers, 1u);
  auto share = [&](RepositoryView& v, unsigned worker) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (callCancelled()) return;  // the caller checks again and reports it
      // Every worker scans the whole list and takes only its own ids; with 3 workers, first byte 7
      // gives 7 % 3 = 1, so worker 1.
      if (ids[i].id[0] % workers == worker) work(worker, v, i);
    }
  };
  // One byte per worker rather than vector<bool>, so threads setting different flags never write
  // to the same shared word.
  std::vector<std::uint8_t> viewless(workers, 0);
  runShares(workers, [&](unsigned w) {
    if (w == 0) return share(view, 0);
    auto own = RepositoryView::make(view.entryRef());
    if (!own) {
      viewless[w] = 1;
      return;
    }
    share(*own, w);
  });
  for (unsigned w = 1; w < workers; ++w)
    if (viewless[w]) share(view, w);  // no other thread runs any more
}

void readCommitsInParallel(RepositoryView& view, std::span<const git_oid> ids, unsigned workers,
                           const std::function<void(unsigned, const CommitObject&)>& visit) {
  // Below kParallelMinimum ids, the one worker is the calling thread with the caller's view.
  if (ids.size() < kParallelMinimum) workers = 1;
  forEachInParallel(view, ids, workers, [&](unsigned worker, RepositoryView& v, std::size_t i) {
    auto commit = readCommitUncached(v, ids[i]);
    // An unreadable commit is skipped, and its libgit2 error is cleared so it does not stay behind
    // for later calls.
    if (commit) visit(worker, *commit);
    else git_error_clear();
  });
}

}  // namespace engine

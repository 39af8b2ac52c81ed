#include "pool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace engine::host {

namespace {

std::size_t cores() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

// Background threads yield the processor to everything else of the process:
// ten nice steps below the thread that starts them (at most 19). On Linux
// the nice value belongs to the thread, threads that one starts inherit it,
// and raising it needs no privilege. Elsewhere the threads keep the normal
// priority.
void lowerThisThreadsPriority() {
#if defined(__linux__)
  constexpr int kBackgroundSteps = 10;
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  int current = getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, self, std::min(19, current + kBackgroundSteps));
#endif
}

}  // namespace

std::size_t BlockingPool::defaultMaxThreads() { return std::max<std::size_t>(16, 4 * cores()); }

std::size_t BlockingPool::defaultBackgroundLimit() { return std::max<std::size_t>(2, cores()); }

BlockingPool::BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t backgroundLimit,
                           std::chrono::milliseconds stuckAfter)
    : idleTimeout_(idleTimeout), stuckAfter_(stuckAfter), maxThreads_(std::max<std::size_t>(2, maxThreads)) {
  background_.limit = std::clamp<std::size_t>(backgroundLimit, 1, maxThreads_ / 2);
  interactive_.limit = maxThreads_ - background_.limit;
}

std::shared_ptr<BlockingPool> BlockingPool::create(std::chrono::milliseconds idleTimeout, std::size_t maxThreads,
                                                   std::size_t backgroundLimit, std::chrono::milliseconds stuckAfter) {
  return std::shared_ptr<BlockingPool>(new BlockingPool(idleTimeout, maxThreads, backgroundLimit, stuckAfter));
}

std::expected<void, std::string> BlockingPool::submit(Task task, Lane lane, Task onStuck) {
  std::lock_guard guard(lock_);
  if (!watching_) startWatch();
  LaneState& s = state(lane);
  s.queue.push_back(Queued{std::move(task), std::move(onStuck)});
  // Idle threads that were woken but have not yet taken their task still
  // count as idle, so a thread starts only while the queued work exceeds the
  // idle threads of the lane.
  if (s.idle > 0) s.wake.notify_one();
  auto started = startThreadIfNeeded(lane);
  if (!started) s.queue.pop_back();
  return started;
}

std::expected<void, std::string> BlockingPool::startThreadIfNeeded(Lane lane) {
  LaneState& s = state(lane);
  if (s.idle >= s.queue.size() || s.threads >= s.limit) return {};
  try {
    std::thread(&BlockingPool::runThread, shared_from_this(), lane).detach();
  } catch (const std::system_error& e) {
    if (s.threads > 0) return {};  // the threads there are will get to it
    return std::unexpected("OS can't spawn worker thread: " + e.code().message());
  }
  ++s.threads;
  peak_ = std::max(peak_, interactive_.threads + background_.threads);
  return {};
}

void BlockingPool::runTask(Task& task) noexcept {
  try {
    task();
  } catch (...) {
    // Tasks report their own failures; a thread must survive anything else.
  }
}

void BlockingPool::runThread(Lane lane) {
  if (lane == Lane::Background) lowerThisThreadsPriority();
  std::unique_lock guard(lock_);
  LaneState& s = state(lane);
  for (;;) {
    if (!s.queue.empty()) {
      Queued job = std::move(s.queue.front());
      s.queue.pop_front();
      auto running = running_.insert(running_.end(),
                                     Running{std::chrono::steady_clock::now(), std::move(job.onStuck), lane});
      guard.unlock();
      runTask(job.task);
      job.task = nullptr;  // drop what the task captured before taking the next
      guard.lock();
      bool writtenOff = running->stuck;
      running_.erase(running);
      if (writtenOff) {
        // Counted out of the lane when written off; the thread leaves.
        --stuck_;
        return;
      }
      continue;
    }
    if (stopping_) break;
    ++s.idle;
    bool woken = s.wake.wait_for(guard, idleTimeout_, [&] { return !s.queue.empty() || stopping_; });
    --s.idle;
    if (!woken) break;
  }
  --s.threads;
}

void BlockingPool::findStuck(std::vector<Task>& out) {
  const auto now = std::chrono::steady_clock::now();
  for (Running& r : running_) {
    if (r.stuck || now - r.since < stuckAfter_ || stuck_ >= maxThreads_) continue;
    r.stuck = true;
    ++stuck_;
    --state(r.lane).threads;
    if (r.onStuck) out.push_back(std::move(r.onStuck));
  }
  // The queued work gets the room the written-off threads left; a failed
  // start is tried again at the next submit.
  if (!out.empty()) {
    (void)startThreadIfNeeded(Lane::Interactive);
    (void)startThreadIfNeeded(Lane::Background);
  }
}

// One watch thread per pool, started with the first task: it looks for
// stuck tasks a few times per stuckAfter, and leaves with the pool.
void BlockingPool::startWatch() {
  try {
    auto every = std::max(std::chrono::milliseconds(10), stuckAfter_ / 4);
    std::thread(&BlockingPool::watch, weak_from_this(), every).detach();
    watching_ = true;
  } catch (const std::system_error&) {
    // Tried again at the next submit.
  }
}

void BlockingPool::watch(std::weak_ptr<BlockingPool> weak, std::chrono::milliseconds every) {
  for (;;) {
    std::this_thread::sleep_for(every);
    auto pool = weak.lock();
    if (!pool) return;
    std::vector<Task> callbacks;
    {
      std::lock_guard guard(pool->lock_);
      if (pool->stopping_ && pool->running_.empty()) return;
      pool->findStuck(callbacks);
    }
    for (Task& callback : callbacks) runTask(callback);
  }
}

void BlockingPool::shutdown() {
  std::lock_guard guard(lock_);
  stopping_ = true;
  interactive_.wake.notify_all();
  background_.wake.notify_all();
}

std::size_t BlockingPool::threadCount() {
  std::lock_guard guard(lock_);
  return interactive_.threads + background_.threads;
}

std::size_t BlockingPool::idleCount() {
  std::lock_guard guard(lock_);
  return interactive_.idle + background_.idle;
}

std::size_t BlockingPool::stuckCount() {
  std::lock_guard guard(lock_);
  return stuck_;
}

std::size_t BlockingPool::peakThreads() {
  std::lock_guard guard(lock_);
  return peak_;
}

}  // namespace engine::host

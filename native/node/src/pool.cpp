#include "pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace engine::host {

namespace {
std::size_t cores() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }
}  // namespace

std::size_t BlockingPool::defaultMaxThreads() { return std::max<std::size_t>(16, 4 * cores()); }

std::size_t BlockingPool::defaultHeavyLimit() { return std::max<std::size_t>(2, cores()); }

BlockingPool::BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t heavyLimit,
                           std::chrono::milliseconds stuckAfter)
    : idleTimeout_(idleTimeout),
      stuckAfter_(stuckAfter),
      maxThreads_(std::max<std::size_t>(2, maxThreads)),
      heavyLimit_(std::clamp<std::size_t>(heavyLimit, 1, std::max<std::size_t>(2, maxThreads) / 2)) {}

std::shared_ptr<BlockingPool> BlockingPool::create(std::chrono::milliseconds idleTimeout, std::size_t maxThreads,
                                                   std::size_t heavyLimit, std::chrono::milliseconds stuckAfter) {
  return std::shared_ptr<BlockingPool>(new BlockingPool(idleTimeout, maxThreads, heavyLimit, stuckAfter));
}

std::size_t BlockingPool::runnable() const {
  std::size_t heavyRoom = heavyLimit_ > runningHeavy_ ? heavyLimit_ - runningHeavy_ : 0;
  return light_.size() + std::min(heavy_.size(), heavyRoom);
}

std::expected<void, std::string> BlockingPool::submit(Task task, Lane lane, Task onStuck) {
  std::lock_guard guard(lock_);
  if (!watching_) startWatch();
  std::deque<Queued>& queue = lane == Lane::Heavy ? heavy_ : light_;
  queue.push_back(Queued{std::move(task), std::move(onStuck)});
  // Idle threads that were woken but have not yet taken their task still
  // count as idle, so a thread starts only while the runnable work exceeds
  // the idle threads.
  if (idle_ >= runnable()) {
    wake_.notify_all();  // a woken thread that cannot take heavy work sleeps again
    return {};
  }
  if (idle_ > 0) wake_.notify_all();
  if (threads_ >= maxThreads_) return {};  // queued: a busy thread takes it when done
  try {
    std::thread(&BlockingPool::runThread, shared_from_this()).detach();
  } catch (const std::system_error& e) {
    if (threads_ > 0) return {};  // the threads there are will get to it
    queue.pop_back();
    return std::unexpected("OS can't spawn worker thread: " + e.code().message());
  }
  ++threads_;
  peak_ = std::max(peak_, threads_);
  return {};
}

void BlockingPool::runTask(Task& task) noexcept {
  try {
    task();
  } catch (...) {
    // Tasks report their own failures; a thread must survive anything else.
  }
}

// Light work first; heavy work while its share of the threads is not used up.
bool BlockingPool::takeTask(Queued& task, bool& heavy) {
  if (!light_.empty()) {
    task = std::move(light_.front());
    light_.pop_front();
    heavy = false;
    return true;
  }
  if (!heavy_.empty() && runningHeavy_ < heavyLimit_) {
    task = std::move(heavy_.front());
    heavy_.pop_front();
    ++runningHeavy_;
    heavy = true;
    return true;
  }
  return false;
}

void BlockingPool::runThread() {
  std::unique_lock guard(lock_);
  for (;;) {
    Queued job;
    bool heavy = false;
    if (takeTask(job, heavy)) {
      auto running = running_.insert(running_.end(), Running{std::chrono::steady_clock::now(), std::move(job.onStuck), heavy});
      guard.unlock();
      runTask(job.task);
      job.task = nullptr;  // drop what the task captured before taking the next
      guard.lock();
      bool writtenOff = running->stuck;
      running_.erase(running);
      if (writtenOff) {
        // Counted out of the bounds when written off; the thread leaves.
        --stuck_;
        return;
      }
      if (heavy) {
        --runningHeavy_;
        if (!heavy_.empty() && idle_ > 0) wake_.notify_all();
      }
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = wake_.wait_for(guard, idleTimeout_, [this] { return runnable() > 0 || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
}

void BlockingPool::findStuck(std::vector<Task>& out) {
  const auto now = std::chrono::steady_clock::now();
  for (Running& r : running_) {
    if (r.stuck || now - r.since < stuckAfter_ || stuck_ >= maxThreads_) continue;
    r.stuck = true;
    ++stuck_;
    --threads_;
    if (r.heavy) --runningHeavy_;
    if (r.onStuck) out.push_back(std::move(r.onStuck));
  }
  // The queued work gets the room the written-off threads left.
  if (!out.empty() && runnable() > idle_ && threads_ < maxThreads_) {
    try {
      std::thread(&BlockingPool::runThread, shared_from_this()).detach();
      ++threads_;
      peak_ = std::max(peak_, threads_);
    } catch (const std::system_error&) {
      // The next submit or finished task tries again.
    }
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
  wake_.notify_all();
}

std::size_t BlockingPool::threadCount() {
  std::lock_guard guard(lock_);
  return threads_;
}

std::size_t BlockingPool::idleCount() {
  std::lock_guard guard(lock_);
  return idle_;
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

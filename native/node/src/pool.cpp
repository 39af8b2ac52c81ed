#include "pool.h"

#include <system_error>
#include <thread>

namespace engine::host {

std::shared_ptr<BlockingPool> BlockingPool::create(std::chrono::milliseconds idleTimeout) {
  return std::shared_ptr<BlockingPool>(new BlockingPool(idleTimeout));
}

std::expected<void, std::string> BlockingPool::submit(Task task) {
  std::lock_guard guard(lock_);
  // Idle threads that were woken but have not yet taken their task still count
  // as idle, so a task is queued only while an idle thread is left for it.
  if (idle_ > queue_.size()) {
    queue_.push_back(std::move(task));
    wake_.notify_one();
    return {};
  }
  try {
    std::thread(&BlockingPool::runThread, shared_from_this(), std::move(task)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected("OS can't spawn worker thread: " + e.code().message());
  }
  ++threads_;
  return {};
}

void BlockingPool::runTask(Task& task) noexcept {
  try {
    task();
  } catch (...) {
    // Tasks report their own failures; a thread must survive anything else.
  }
}

void BlockingPool::runThread(Task first) {
  runTask(first);
  first = nullptr;  // drop what the task captured before idling
  std::unique_lock guard(lock_);
  for (;;) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      runTask(task);
      task = nullptr;
      guard.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken = wake_.wait_for(guard, idleTimeout_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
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

}  // namespace engine::host

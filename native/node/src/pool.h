// The blocking pool: threads on which repository work runs, away from the
// JavaScript thread. It grows on demand (a task never waits behind a busy
// thread: when every thread is busy a new one starts) and shrinks by itself
// (a thread that stayed idle for the idle timeout exits). Thread-safe; one
// pool is shared by every Node.js environment of the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace engine::host {

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};

  static std::shared_ptr<BlockingPool> create(std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);

  // Hands the task to an idle thread, or starts a thread for it. The only
  // failure is a thread that the operating system refused to start; its text
  // is "OS can't spawn worker thread: <os error>" and the task is dropped
  // without running. A task must not throw: anything it lets escape is
  // swallowed here, so callers catch and report their own failures.
  std::expected<void, std::string> submit(Task task);

  // Idle threads exit now; busy threads finish their task and exit. Threads
  // keep the pool alive until they are gone, so shutdown never waits.
  void shutdown();

  // Observations for tests and diagnostics.
  std::size_t threadCount();
  std::size_t idleCount();

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

 private:
  explicit BlockingPool(std::chrono::milliseconds idleTimeout) : idleTimeout_(idleTimeout) {}
  void runThread(Task first);
  static void runTask(Task& task) noexcept;

  const std::chrono::milliseconds idleTimeout_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> queue_;   // each queued task is matched by one idle thread
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace engine::host

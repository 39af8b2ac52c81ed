// The blocking pool: threads on which repository work runs, away from the
// JavaScript thread. It is bounded: at most maxThreads threads, started on
// demand and leaving after the idle timeout, with the rest of the work
// queued. Work comes in two lanes so that cheap calls (a reference listing,
// a subject, the status count) never wait behind whole-history walks: heavy
// work may occupy only part of the threads, and light work is taken first.
// Any number of calls in flight therefore costs a bounded number of threads
// and the memory of a bounded number of walks at a time. Thread-safe; one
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

enum class Lane { Light, Heavy };

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};

  // max(16, four per hardware thread): light calls mostly wait on the file
  // system, and a caller may hold several at once.
  static std::size_t defaultMaxThreads();
  // max(2, one per hardware thread): more walks at once would not finish
  // sooner, only hold more memory.
  static std::size_t defaultHeavyLimit();

  // maxThreads is at least 2; heavy work gets at most half of them, so that
  // the other half is always there for light work.
  static std::shared_ptr<BlockingPool> create(std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
                                              std::size_t maxThreads = defaultMaxThreads(),
                                              std::size_t heavyLimit = defaultHeavyLimit());

  // Queues the task in its lane and wakes or starts a thread for it when
  // one may take it now. The only failure is a pool without any thread that
  // the operating system refused to start one for; its text is "OS can't
  // spawn worker thread: <os error>" and the task is dropped without
  // running. A task must not throw: anything it lets escape is swallowed
  // here, so callers catch and report their own failures.
  std::expected<void, std::string> submit(Task task, Lane lane = Lane::Light);

  // Idle threads exit now; busy threads finish their task and the work
  // still queued (calls already made run to their end), then exit. Threads
  // keep the pool alive until they are gone, so shutdown never waits.
  void shutdown();

  // Observations for tests and diagnostics.
  std::size_t threadCount();
  std::size_t idleCount();
  std::size_t peakThreads();
  std::size_t maxThreads() const { return maxThreads_; }
  std::size_t heavyLimit() const { return heavyLimit_; }

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

 private:
  BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t heavyLimit);
  void runThread();
  static void runTask(Task& task) noexcept;
  // Tasks a thread could take right now (under the lock).
  std::size_t runnable() const;
  bool takeTask(Task& task, bool& heavy);

  const std::chrono::milliseconds idleTimeout_;
  const std::size_t maxThreads_;
  const std::size_t heavyLimit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> light_;
  std::deque<Task> heavy_;
  std::size_t runningHeavy_ = 0;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace engine::host

// The blocking pool: threads on which repository work runs, away from the
// JavaScript thread. It is bounded: at most maxThreads threads, started on
// demand and leaving after the idle timeout, with the rest of the work
// queued. Work comes in two lanes, each with threads of its own, so that an
// interactive call (a graph page, a reference listing, the status) never
// waits behind background work (searches, statistics): the background lane
// has at most backgroundLimit threads, always fewer than maxThreads, and the
// other threads serve interactive work alone. Background threads also run at
// a lower scheduling priority, so that on a machine with few cores they give
// the processor to interactive work. Any number of calls in flight therefore
// costs a bounded number of threads and the memory of a bounded number of
// walks at a time. Thread-safe; one pool is shared by every Node.js
// environment of the process.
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

enum class Lane { Interactive, Background };

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};

  // max(16, four per hardware thread): interactive calls mostly wait on the
  // file system, and a caller may hold several at once.
  static std::size_t defaultMaxThreads();
  // max(2, one per hardware thread): more walks at once would not finish
  // sooner, only hold more memory.
  static std::size_t defaultBackgroundLimit();

  // maxThreads is at least 2; background work gets at most half of them.
  static std::shared_ptr<BlockingPool> create(std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
                                              std::size_t maxThreads = defaultMaxThreads(),
                                              std::size_t backgroundLimit = defaultBackgroundLimit());

  // Queues the task in its lane and wakes or starts a thread of that lane
  // for it when one may take it now. The only failure is a lane without any
  // thread that the operating system refused to start one for; its text is
  // "OS can't spawn worker thread: <os error>" and the task is dropped
  // without running. A task must not throw: anything it lets escape is
  // swallowed here, so callers catch and report their own failures. Tasks
  // may submit further tasks.
  std::expected<void, std::string> submit(Task task, Lane lane = Lane::Interactive);

  // Idle threads exit now; busy threads finish their task and the work
  // still queued (calls already made run to their end), then exit. Threads
  // keep the pool alive until they are gone, so shutdown never waits.
  void shutdown();

  // Observations for tests and diagnostics.
  std::size_t threadCount();
  std::size_t idleCount();
  std::size_t peakThreads();
  std::size_t maxThreads() const { return maxThreads_; }
  std::size_t backgroundLimit() const { return background_.limit; }

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

 private:
  struct LaneState {
    std::size_t limit = 0;
    std::deque<Task> queue;
    std::condition_variable wake;
    std::size_t threads = 0;
    std::size_t idle = 0;
  };

  BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t backgroundLimit);
  void runThread(Lane lane);
  static void runTask(Task& task) noexcept;
  LaneState& state(Lane lane) { return lane == Lane::Background ? background_ : interactive_; }

  const std::chrono::milliseconds idleTimeout_;
  const std::size_t maxThreads_;
  std::mutex lock_;
  LaneState interactive_;
  LaneState background_;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace engine::host

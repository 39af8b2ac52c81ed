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
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine::host {

enum class Lane { Interactive, Background };

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};
  // A task running longer than this is taken for stuck (a loop inside a
  // library the engine cannot see): see submit's onStuck.
  static constexpr std::chrono::milliseconds kDefaultStuckAfter{10 * 60'000};

  // max(16, four per hardware thread): interactive calls mostly wait on the
  // file system, and a caller may hold several at once.
  static std::size_t defaultMaxThreads();
  // max(2, one per hardware thread): more walks at once would not finish
  // sooner, only hold more memory.
  static std::size_t defaultBackgroundLimit();

  // maxThreads is at least 2; background work gets at most half of them.
  static std::shared_ptr<BlockingPool> create(std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
                                              std::size_t maxThreads = defaultMaxThreads(),
                                              std::size_t backgroundLimit = defaultBackgroundLimit(),
                                              std::chrono::milliseconds stuckAfter = kDefaultStuckAfter);

  // Queues the task in its lane and wakes or starts a thread of that lane
  // for it when one may take it now. The only failure is a lane without any
  // thread that the operating system refused to start one for; its text is
  // "OS can't spawn worker thread: <os error>" and the task is dropped
  // without running. A task must not throw: anything it lets escape is
  // swallowed here, so callers catch and report their own failures. Tasks
  // may submit further tasks.
  //
  // The last line of defence: a task still running after stuckAfter no
  // longer counts against the bounds (its thread is written off and leaves
  // when the task ever returns), so the pool keeps serving other calls, and
  // onStuck runs once, on the pool's watch thread, for the caller to answer
  // with an error. At most maxThreads threads are written off at a time.
  std::expected<void, std::string> submit(Task task, Lane lane = Lane::Interactive, Task onStuck = nullptr);

  // Idle threads exit now; busy threads finish their task and the work
  // still queued (calls already made run to their end), then exit. Threads
  // keep the pool alive until they are gone, so shutdown never waits.
  void shutdown();

  // Observations for tests and diagnostics.
  std::size_t threadCount();
  std::size_t idleCount();
  std::size_t peakThreads();
  std::size_t stuckCount();
  std::size_t maxThreads() const { return maxThreads_; }
  std::size_t backgroundLimit() const { return background_.limit; }

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

 private:
  struct Queued {
    Task task;
    Task onStuck;
  };
  // A task taken by a thread, for the watch.
  struct Running {
    std::chrono::steady_clock::time_point since;
    Task onStuck;
    Lane lane;
    bool stuck = false;
  };
  struct LaneState {
    std::size_t limit = 0;
    std::deque<Queued> queue;
    std::condition_variable wake;
    std::size_t threads = 0;
    std::size_t idle = 0;
  };

  BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t backgroundLimit,
               std::chrono::milliseconds stuckAfter);
  void runThread(Lane lane);
  // Starts a thread for the lane when its queued work exceeds its idle
  // threads and it has room (under the lock); the error of a failed start.
  std::expected<void, std::string> startThreadIfNeeded(Lane lane);
  // Writes off tasks running past stuckAfter; their onStuck callbacks are
  // moved to `out` (run them without the lock).
  void findStuck(std::vector<Task>& out);
  void startWatch();
  static void watch(std::weak_ptr<BlockingPool> pool, std::chrono::milliseconds every);
  static void runTask(Task& task) noexcept;
  LaneState& state(Lane lane) { return lane == Lane::Background ? background_ : interactive_; }

  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds stuckAfter_;
  const std::size_t maxThreads_;
  std::mutex lock_;
  LaneState interactive_;
  LaneState background_;
  std::list<Running> running_;
  std::size_t stuck_ = 0;
  bool watching_ = false;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace engine::host

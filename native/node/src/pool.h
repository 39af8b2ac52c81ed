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
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace engine::host {

enum class Lane { Light, Heavy };

class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  using Task = std::move_only_function<void()>;

  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{10'000};
  // A task running longer than this is taken for stuck (a loop inside a
  // library the engine cannot see): see submit's onStuck.
  static constexpr std::chrono::milliseconds kDefaultStuckAfter{10 * 60'000};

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
                                              std::size_t heavyLimit = defaultHeavyLimit(),
                                              std::chrono::milliseconds stuckAfter = kDefaultStuckAfter);

  // Queues the task in its lane and wakes or starts a thread for it when
  // one may take it now. The only failure is a pool without any thread that
  // the operating system refused to start one for; its text is "OS can't
  // spawn worker thread: <os error>" and the task is dropped without
  // running. A task must not throw: anything it lets escape is swallowed
  // here, so callers catch and report their own failures.
  //
  // The last line of defence: a task still running after stuckAfter no
  // longer counts against the bounds (its thread is written off and leaves
  // when the task ever returns), so the pool keeps serving other calls, and
  // onStuck runs once, on the pool's watch thread, for the caller to answer
  // with an error. At most maxThreads threads are written off at a time.
  std::expected<void, std::string> submit(Task task, Lane lane = Lane::Light, Task onStuck = nullptr);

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
  std::size_t heavyLimit() const { return heavyLimit_; }

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

 private:
  BlockingPool(std::chrono::milliseconds idleTimeout, std::size_t maxThreads, std::size_t heavyLimit,
               std::chrono::milliseconds stuckAfter);
  // A task taken by a thread, for the watch.
  struct Running {
    std::chrono::steady_clock::time_point since;
    Task onStuck;
    bool heavy = false;
    bool stuck = false;
  };
  struct Queued {
    Task task;
    Task onStuck;
  };
  void runThread();
  // Writes off tasks running past stuckAfter; their onStuck callbacks are
  // moved to `out` (run them without the lock).
  void findStuck(std::vector<Task>& out);
  void startWatch();
  static void watch(std::weak_ptr<BlockingPool> pool, std::chrono::milliseconds every);
  static void runTask(Task& task) noexcept;
  // Tasks a thread could take right now (under the lock).
  std::size_t runnable() const;
  bool takeTask(Queued& job, bool& heavy);

  const std::chrono::milliseconds idleTimeout_;
  const std::chrono::milliseconds stuckAfter_;
  const std::size_t maxThreads_;
  const std::size_t heavyLimit_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Queued> light_;
  std::deque<Queued> heavy_;
  std::list<Running> running_;
  std::size_t stuck_ = 0;
  bool watching_ = false;
  std::size_t runningHeavy_ = 0;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t peak_ = 0;
  bool stopping_ = false;
};

}  // namespace engine::host

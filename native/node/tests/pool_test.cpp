/*
 * Tests for BlockingPool covering its thread bounds, its lanes, background priority, shutdown,
 * idle reuse and timeout, pool lifetime, swallowed exceptions and the write-off of stuck tasks.
 * Each test builds its own pool and submits tasks. Gate keeps pool threads busy so that the bounds
 * can be observed, and the test then releases it. eventually polls shared counters until the
 * pool's threads have acted.
 */
#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace engine::host {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true; the deadline only turns
// a hang into a failure.
template <class Pred>
bool eventually(Pred pred) {
  // A 30-second ceiling polled every millisecond. A passing test returns as soon as the predicate
  // holds.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Blocks every task until released; counts how many run at once.
struct Gate {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running = 0, peak = 0, finished = 0;

  void pass() {
    // Raises peak to the highest concurrency seen without a lock. On failure compare_exchange_weak
    // reloads seen, so the loop ends once peak is at least now.
    int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock guard(lock);
    // release sets open under the same mutex, so a task that starts waiting after the release
    // still passes at once.
    cv.wait(guard, [&] { return open; });
    --running;
    ++finished;
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    cv.notify_all();
  }
};

TEST(BlockingPool, ThreadsStayBoundedAndTheRestIsQueued) {
  constexpr int kTasks = 200;
  // maxThreads 6 and backgroundLimit 3 clamp to 3 background and 3 interactive threads. The 200
  // alternating tasks (100 per lane) fill both lanes, so exactly 6 run and 194 stay queued.
  auto pool = BlockingPool::create(BlockingPool::kDefaultIdleTimeout, 6, 3);
  Gate gate;
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool->submit([&] { gate.pass(); }, i % 2 == 0 ? Lane::Interactive : Lane::Background));
  ASSERT_TRUE(eventually([&] { return gate.running == 6; }));
  EXPECT_EQ(pool->threadCount(), 6u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return gate.finished == kTasks; }));
  // Both the pool's own peak and the gate's peak show that no lane ever took a seventh thread.
  EXPECT_EQ(pool->peakThreads(), 6u);
  EXPECT_EQ(gate.peak.load(), 6);
  pool->shutdown();
  EXPECT_TRUE(eventually([&] { return pool->threadCount() == 0; }));
}

TEST(BlockingPool, InteractiveWorkIsNotStuckBehindBackgroundWork) {
  // With 4 threads, clamp(2, 1, 4/2) leaves 2 background and 2 interactive threads.
  auto pool = BlockingPool::create(BlockingPool::kDefaultIdleTimeout, 4, 2);
  ASSERT_EQ(pool->backgroundLimit(), 2u);
  Gate heavy;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool->submit([&] { heavy.pass(); }, Lane::Background));
  ASSERT_TRUE(eventually([&] { return heavy.running == 2; }));
  // The background share is full and 48 heavy tasks wait; light work still runs,
  // several at once.
  Gate light;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool->submit([&] { light.pass(); }, Lane::Interactive));
  EXPECT_TRUE(eventually([&] { return light.running == 2; }));
  // The interactive threads took only interactive work. None of the 48 queued background tasks
  // moved to them.
  EXPECT_EQ(heavy.running.load(), 2);
  light.release();
  EXPECT_TRUE(eventually([&] { return light.finished == 2; }));
  heavy.release();
  EXPECT_TRUE(eventually([&] { return heavy.finished == 50; }));
  EXPECT_EQ(heavy.peak.load(), 2);
  EXPECT_LE(pool->peakThreads(), 4u);
  pool->shutdown();
}

TEST(BlockingPool, BackgroundThreadsNeverExceedTheirLimitAndYieldTheProcessor) {
  // clamp(3, 1, 8/2) gives 3 background threads, leaving 5 interactive ones.
  auto pool = BlockingPool::create(BlockingPool::kDefaultIdleTimeout, 8, 3);
  ASSERT_EQ(pool->backgroundLimit(), 3u);
  Gate background;
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool->submit([&] { background.pass(); }, Lane::Background));
  ASSERT_TRUE(eventually([&] { return background.running == 3; }));
#if defined(__linux__)
  // Nice values are per thread on Linux: background threads run at a lower priority.
  std::atomic<int> interactiveNice = -100, backgroundNice = -100;
  // Sampled on an interactive thread while the three background threads are blocked. The
  // interactive nice is read from a thread of its own lane.
  ASSERT_TRUE(pool->submit([&] { interactiveNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }));
  EXPECT_TRUE(eventually([&] { return interactiveNice != -100; }));
  // Releasing first frees the background threads, so the sampling task runs on a thread that
  // lowered its own priority.
  background.release();
  ASSERT_TRUE(pool->submit([&] { backgroundNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); },
                           Lane::Background));
  EXPECT_TRUE(eventually([&] { return backgroundNice != -100; }));
  // Background nice is min(19, current + 10), so at 19 the two values are equal and a strict
  // comparison cannot hold.
  if (interactiveNice < 19) EXPECT_GT(backgroundNice.load(), interactiveNice.load());
#else
  background.release();
#endif
  EXPECT_TRUE(eventually([&] { return background.finished == 20; }));
  EXPECT_EQ(background.peak.load(), 3);
  pool->shutdown();
}

TEST(BlockingPool, ShutdownStillRunsQueuedWork) {
  // One background thread and one interactive thread. The second background task must queue behind
  // the blocked one.
  auto pool = BlockingPool::create(BlockingPool::kDefaultIdleTimeout, 2, 1);
  Gate gate;
  std::atomic<int> queuedRan = 0;
  ASSERT_TRUE(pool->submit([&] { gate.pass(); }, Lane::Background));
  ASSERT_TRUE(eventually([&] { return gate.running == 1; }));
  ASSERT_TRUE(pool->submit([&] { ++queuedRan; }, Lane::Background));  // waits for the background share
  pool->shutdown();
  gate.release();
  // Queued work still runs after shutdown, and only then does the lane's thread exit.
  EXPECT_TRUE(eventually([&] { return queuedRan == 1 && pool->threadCount() == 0; }));
}

TEST(BlockingPool, IdleThreadIsReused) {
  auto pool = BlockingPool::create();
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> done = false;
    ASSERT_TRUE(pool->submit([&] { done = true; }));
    // After each task the same thread is idle. submit wakes it instead of starting another, so the
    // count stays at one.
    ASSERT_TRUE(eventually([&] { return done && pool->idleCount() == 1; }));
    EXPECT_EQ(pool->threadCount(), 1u);
  }
  pool->shutdown();
}

TEST(BlockingPool, IdleThreadsExitAfterTheTimeout) {
  // 20 ms idle timeout. Threads leave after their wait_for times out with no work.
  auto pool = BlockingPool::create(20ms);
  std::atomic<int> ran = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->submit([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 3 && pool->threadCount() == 0; }));
  // A pool whose threads all left starts new ones on demand.
  ASSERT_TRUE(pool->submit([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 4; }));
}

TEST(BlockingPool, ShutdownLetsRunningWorkFinish) {
  auto pool = BlockingPool::create();
  std::latch release(1);
  std::atomic<bool> finished = false;
  ASSERT_TRUE(pool->submit([&] {
    release.wait();
    finished = true;
  }));
  std::atomic<bool> idleRan = false;
  ASSERT_TRUE(pool->submit([&] { idleRan = true; }));
  ASSERT_TRUE(eventually([&] { return idleRan && pool->idleCount() == 1; }));

  pool->shutdown();
  // shutdown wakes the idle thread, which sees stopping_ with an empty queue and exits. The busy
  // thread stays.
  EXPECT_TRUE(eventually([&] { return pool->threadCount() == 1; }));  // the idle one left at once
  EXPECT_FALSE(finished);
  release.count_down();
  // The busy thread returns from its task, finds the queue empty and stopping_ set, and leaves.
  EXPECT_TRUE(eventually([&] { return finished && pool->threadCount() == 0; }));
}

TEST(BlockingPool, ThreadsOutliveTheLastOutsideReference) {
  std::latch release(1);
  std::atomic<bool> finished = false;
  {
    // Each thread holds a shared_ptr to the pool, so the task still runs after this scope drops
    // the last outside reference. Its captures live outside the scope.
    auto pool = BlockingPool::create();
    ASSERT_TRUE(pool->submit([&] {
      release.wait();
      finished = true;
    }));
    pool->shutdown();
  }
  release.count_down();
  EXPECT_TRUE(eventually([&] { return finished.load(); }));
}

TEST(BlockingPool, EscapingExceptionDoesNotKillTheThread) {
  auto pool = BlockingPool::create();
  // runTask swallows the exception, and the thread goes idle as usual.
  ASSERT_TRUE(pool->submit([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(eventually([&] { return pool->idleCount() == 1; }));
  std::atomic<bool> ran = false;
  ASSERT_TRUE(pool->submit([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool->threadCount(), 1u);
  pool->shutdown();
}

}  // namespace
// Tasks that never return (a loop in a library) are written off after the
// stuck limit: their callers hear of it once, and the pool serves the rest.
TEST(BlockingPool, StuckTasksAreWrittenOffAndTheRestIsServed) {
  // One thread per lane and a stuck limit of 200 ms. The watch checks every max(10 ms, 50 ms) = 50
  // ms.
  auto pool = BlockingPool::create(BlockingPool::kDefaultIdleTimeout, 2, 1, 200ms);
  Gate gate;
  std::atomic<int> stuckCalls = 0, served = 0;
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(pool->submit([&] { gate.pass(); }, i == 0 ? Lane::Interactive : Lane::Background, [&] { ++stuckCalls; }));
  ASSERT_TRUE(eventually([&] { return gate.running == 2; }));
  // Both threads are taken: these wait until the stuck ones are written off.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->submit([&] { ++served; }, i == 0 ? Lane::Background : Lane::Interactive));
  ASSERT_TRUE(eventually([&] { return served == 3; }));
  EXPECT_EQ(stuckCalls, 2);
  EXPECT_EQ(pool->stuckCount(), 2u);
  // Written-off threads are no longer counted, although they still exist.
  EXPECT_LE(pool->threadCount(), 2u);
  // When the stuck tasks return after all, their threads leave; nothing
  // hears of them twice.
  gate.release();
  // Each returning task finds its Running entry marked stuck. Its thread lowers stuck_ and leaves
  // without decrementing the lane count a second time.
  ASSERT_TRUE(eventually([&] { return pool->stuckCount() == 0; }));
  EXPECT_EQ(stuckCalls, 2);
  EXPECT_EQ(gate.finished, 2);
}

}  // namespace engine::host

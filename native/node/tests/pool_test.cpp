#include "pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

namespace engine::host {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true; the deadline only turns
// a hang into a failure.
template <class Pred>
bool eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BlockingPool, TasksNeverWaitBehindBusyThreads) {
  // Every task blocks until all of them run at once: a pool with a cap, or one
  // that queued work behind busy threads, never gets there.
  constexpr int kTasks = 24;
  auto pool = BlockingPool::create();
  std::latch allRunning(kTasks);
  std::atomic<int> finished = 0;
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool->submit([&] {
      allRunning.arrive_and_wait();
      ++finished;
    }));
  ASSERT_TRUE(eventually([&] { return finished == kTasks; }));
  EXPECT_EQ(pool->threadCount(), static_cast<std::size_t>(kTasks));
  pool->shutdown();
  EXPECT_TRUE(eventually([&] { return pool->threadCount() == 0; }));
}

TEST(BlockingPool, IdleThreadIsReused) {
  auto pool = BlockingPool::create();
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> done = false;
    ASSERT_TRUE(pool->submit([&] { done = true; }));
    ASSERT_TRUE(eventually([&] { return done && pool->idleCount() == 1; }));
    EXPECT_EQ(pool->threadCount(), 1u);
  }
  pool->shutdown();
}

TEST(BlockingPool, IdleThreadsExitAfterTheTimeout) {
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
  EXPECT_TRUE(eventually([&] { return pool->threadCount() == 1; }));  // the idle one left at once
  EXPECT_FALSE(finished);
  release.count_down();
  EXPECT_TRUE(eventually([&] { return finished && pool->threadCount() == 0; }));
}

TEST(BlockingPool, ThreadsOutliveTheLastOutsideReference) {
  std::latch release(1);
  std::atomic<bool> finished = false;
  {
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
  ASSERT_TRUE(pool->submit([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(eventually([&] { return pool->idleCount() == 1; }));
  std::atomic<bool> ran = false;
  ASSERT_TRUE(pool->submit([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool->threadCount(), 1u);
  pool->shutdown();
}

}  // namespace
}  // namespace engine::host

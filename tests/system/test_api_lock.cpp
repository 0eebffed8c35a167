// ApiLock: one-time creation under a race, re-entrancy, arrival order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/system/api_lock.h"
#include "engine/system/platform.h"

namespace {

bool WaitForWaiters(int count) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (GetApiLockWaiterCount() != count) {
    if (std::chrono::steady_clock::now() > limit) return false;
    PlatformSleep(1);
  }
  return true;
}

// First in the program: the threads race to the lock's creation. It is made once and
// kept for the process's life.
TEST(ApiLock, FirstUseFromManyThreadsAtOnceCreatesItOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;  // every hand-over is a few wineserver round trips
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) {
      }
      for (int i = 0; i < kRounds; ++i) {
        EnterApiLock();
        long seen = counter;
        if (i % 10 == 0) PlatformSleep(0);
        counter = seen + 1;
        LeaveApiLock();
      }
    });
  }
  while (ready.load() != kThreads) PlatformSleep(0);
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_EQ(IsApiLockLocked(), 0);
  EXPECT_EQ(GetApiLockWaiterCount(), 0);
}

TEST(ApiLock, ReentrantForItsOwner) {
  EnterApiLock();
  EnterApiLock();
  EXPECT_EQ(IsApiLockLocked(), 1);
  EXPECT_EQ(GetApiLockOwnerThreadId(), PlatformCurrentThreadId());
  LeaveApiLock();
  EXPECT_EQ(IsApiLockLocked(), 1);  // one level still held
  LeaveApiLock();
  EXPECT_EQ(IsApiLockLocked(), 0);
  EXPECT_EQ(GetApiLockOwnerThreadId(), 0xFFFFFFFFu);
  EXPECT_EQ(GetApiLockWaiterCount(), 0);

  // Another thread gets it at once while it is free.
  std::thread other([] {
    EnterApiLock();
    LeaveApiLock();
  });
  other.join();
  EXPECT_EQ(IsApiLockLocked(), 0);
}

TEST(ApiLock, WaitersAcquireInArrivalOrder) {
  constexpr int kThreads = 6;
  std::vector<int> order;
  std::vector<std::thread> threads;
  EnterApiLock();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &order] {
      EnterApiLock();
      order.push_back(i);  // guarded by the ApiLock itself
      EnterApiLock();      // re-entry while others wait
      LeaveApiLock();
      LeaveApiLock();
    });
    // The next thread starts only once this one is queued.
    ASSERT_TRUE(WaitForWaiters(i + 1)) << "thread " << i << " never blocked";
  }
  LeaveApiLock();
  for (auto& t : threads) t.join();
  std::vector<int> expected;
  for (int i = 0; i < kThreads; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(GetApiLockWaiterCount(), 0);
  EXPECT_EQ(IsApiLockLocked(), 0);
}

}  // namespace

// The loader threads:
//  - with one of them allowed to run (two processors): jobs added back to back, each
//    waited for before the next, must all run. A job added while the only running
//    thread is between its last look at the table and suspending itself finds that
//    thread still counted as running and wakes nobody; unless the thread looks again
//    under the lock, the job waits for ever;
//  - at the end: every thread is gone when EndLoaderThreads returns, even one whose
//    way out (the detach work every thread does as it ends) is slow, so that the next
//    start never begins beside threads of the last one; and one parked for a wait that
//    nobody ends any more (a device loss left open by the end) is woken and leaves it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "tests/support/call_deadline.h"
#include "tests/support/leak_watch.h"
#include "tests/support/slow_loader_thread_end.h"

namespace {

std::atomic<int> g_ran{0};

int CountRun(AsyncLoadJob*) {
  ++g_ran;
  return 0;
}

// Spins (a sleeping waiter would almost never add in the thread's narrow window) until
// `count` jobs have run; false after `limitMs`.
bool WaitForRuns(int count, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (g_ran.load() < count) {
    if (GetTickCount() - start > limitMs) return false;
    YieldProcessor();
  }
  return true;
}

TEST(LoaderThreads, JobsAddedBackToBackWithOneRunningThreadAreNeverStranded) {
  constexpr int kRounds = 10000;
  constexpr int kFewestRounds = 1000;  // fewer in the time given would show nothing
  constexpr DWORD kTotalMs = 30000;
  constexpr DWORD kRoundMs = 2000;  // a job runs in microseconds; a stranded one never
  LeakWatch leaks;
  EngineSystemState& s = SystemState();
  const int processors = s.processorCount;
  s.processorCount = 2;
  s.mainThreadId = GetCurrentThreadId();
  ASSERT_EQ(StartLoaderThreads(), 0);
  EXPECT_EQ(s.loaderMaxRunning, 1);

  g_ran = 0;
  int stranded = -1;
  int rounds = 0;
  const DWORD start = GetTickCount();
  while (rounds < kRounds && GetTickCount() - start < kTotalMs) {
    AsyncLoadJob* job = AllocAsyncLoadJob(0);
    ASSERT_NE(job, nullptr);
    job->function = CountRun;
    AddAsyncLoadJob(job);
    ++rounds;
    if (!WaitForRuns(rounds, kRoundMs)) {
      stranded = rounds;
      break;
    }
  }
  EXPECT_EQ(stranded, -1) << "the job of round " << stranded << " stayed queued with "
                          << CountRunningLoaderThreads() << " thread(s) counted as running";
  EXPECT_GE(rounds, kFewestRounds);
  EndLoaderThreads();
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  s.processorCount = processors;
}

TEST(LoaderThreads, EveryThreadIsGoneWhenTheEndReturns) {
  LeakWatch leaks;
  EngineSystemState& s = SystemState();
  s.mainThreadId = GetCurrentThreadId();
  ASSERT_EQ(StartLoaderThreads(), 0);
  const std::vector<DWORD> ids = LoaderThreadIds();
  ASSERT_EQ(ids.size(), static_cast<size_t>(kLoaderThreadCount));
  SetSlowLoaderThreadEnd(true, 500);
  EndLoaderThreads();
  const int running = CountStillRunning(ids);
  SetSlowLoaderThreadEnd(false, 0);
  EXPECT_EQ(running, 0) << "loader threads still running after EndLoaderThreads returned";
}

std::atomic<int> g_parkReturned{0};
int NeverEnds() { return 1; }
int ParkForGood(AsyncLoadJob*) {
  ParkLoaderThreadWhile(NeverEnds);
  ++g_parkReturned;
  return 0;
}

TEST(LoaderThreads, TheEndWakesAThreadParkedForAWaitThatNeverEnds) {
  LeakWatch leaks;
  EngineSystemState& s = SystemState();
  s.mainThreadId = GetCurrentThreadId();
  ASSERT_EQ(StartLoaderThreads(), 0);
  g_parkReturned = 0;
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  ASSERT_NE(job, nullptr);
  job->function = ParkForGood;
  AddAsyncLoadJob(job);
  const DWORD start = GetTickCount();
  auto parked = [&] {
    EnterAsyncLoadLock();
    int count = 0;
    for (const LoaderThreadSlot& slot : s.loaders) count += slot.parked;
    LeaveAsyncLoadLock();
    return count;
  };
  while (parked() == 0 && GetTickCount() - start < 10000) Sleep(1);
  ASSERT_EQ(parked(), 1) << "the job never parked";
  {
    const CallDeadline bound("EndLoaderThreads with a thread parked", std::chrono::seconds(20));
    EndLoaderThreads();
  }
  EXPECT_EQ(g_parkReturned.load(), 1);
  EXPECT_EQ(parked(), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  EXPECT_EQ(LoaderThreadsEnding(), 0) << "ended: no thread is left to end";
}

}  // namespace

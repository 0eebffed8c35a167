// The loader threads:
//  - with one of them allowed to run (two processors): jobs added back to back, each
//    waited for before the next, must all run. A job added while the only running
//    thread is between its last look at the table and suspending itself finds that
//    thread still counted as running and wakes nobody; unless the thread looks again
//    under the lock, the job waits for ever;
//  - at the end: every thread is gone when EndLoaderThreads returns, even one whose
//    way out (the detach work every thread does as it ends) is slow, so that the next
//    start never begins beside threads of the last one.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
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

}  // namespace

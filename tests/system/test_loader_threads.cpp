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
#include <vector>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "tests/support/leak_watch.h"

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

// The program's own detach step: while `g_slowEnd` is set, the last loader thread to
// end lingers in it, as a thread whose way out is slow (a loaded machine, the detach
// work of the libraries the process holds).
std::atomic<bool> g_slowEnd{false};
constexpr DWORD kSlowEndMs = 500;

bool EveryLoaderThreadMarkedEnded() {
  for (const LoaderThreadSlot& slot : SystemState().loaders)
    if (slot.thread && !slot.exited) return false;
  return true;
}

void NTAPI SlowLoaderThreadEnd(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH || !g_slowEnd.load() || CurrentLoaderThread() < 0) return;
  if (EveryLoaderThreadMarkedEnded()) Sleep(kSlowEndMs);
}

TEST(LoaderThreads, EveryThreadIsGoneWhenTheEndReturns) {
  LeakWatch leaks;
  EngineSystemState& s = SystemState();
  s.mainThreadId = GetCurrentThreadId();
  ASSERT_EQ(StartLoaderThreads(), 0);
  std::vector<DWORD> ids;
  for (const LoaderThreadSlot& slot : s.loaders)
    if (slot.thread) ids.push_back(slot.threadId);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kLoaderThreadCount));
  g_slowEnd = true;
  EndLoaderThreads();
  int running = 0;
  for (DWORD id : ids) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread) continue;  // gone, its id no longer names it
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) ++running;
    CloseHandle(thread);
  }
  g_slowEnd = false;
  EXPECT_EQ(running, 0) << "loader threads still running after EndLoaderThreads returned";
}

}  // namespace

// Run by the loader for every thread that ends, after the C runtime's own step.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_slowLoaderThreadEnd =
    SlowLoaderThreadEnd;

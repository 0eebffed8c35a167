#include <windows.h>

#include <atomic>

#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"
#include "engine/system/startup.h"

namespace {
constexpr int kRequestQueueSize = 128;

CRITICAL_SECTION g_lock;
bool g_lockReady = false;
MainThreadRequest* g_requests[kRequestQueueSize];
int g_requestCount = 0;
// 1 once a loader thread has left in the middle of its job (a fatal error on it): its
// jobs will never end, and nobody waits for them any more.
std::atomic<int> g_threadLeftForGood{0};

// Values of a slot's `exited`: the thread ended its loop and is on its way out, or it
// left in the middle of a job and goes on running the fatal exit.
constexpr int kEndedNormally = 1;
constexpr int kLeftForGood = 2;

EngineSystemState& S() { return SystemState(); }
int Now31() { return static_cast<int>(PlatformMillisecondClock() & 0x7FFFFFFF); }

int OwnSlot() {
  DWORD id = GetCurrentThreadId();
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    if (S().loaders[i].threadId == id) return i;
  }
  return -1;
}

// Picks the slot to wake: not exited, suspended, not waiting; busy ones first (their
// request was served); the one suspended longest within the group (first slot on a
// tie). -1 when none.
int ChooseSlotToResume(bool busyOnly) {
  int best = -1;
  bool bestBusy = false;
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    const LoaderThreadSlot& slot = S().loaders[i];
    if (!slot.thread || slot.exited || !slot.suspended || slot.waiting) continue;
    bool busy = slot.busy != 0;
    if (busyOnly && !busy) continue;
    if (best < 0 || (busy && !bestBusy) ||
        (busy == bestBusy && slot.suspendedSince < S().loaders[best].suspendedSince)) {
      best = i;
      bestBusy = busy;
    }
  }
  return best;
}

int Resume(int extra, bool busyOnly) {
  EngineSystemState& s = S();
  EnterAsyncLoadLock();
  if (s.loaderRunning < s.loaderMaxRunning + extra) {
    for (;;) {
      int index = ChooseSlotToResume(busyOnly);
      if (index < 0) break;
      LoaderThreadSlot& slot = s.loaders[index];
      DWORD previous = ResumeThread(static_cast<HANDLE>(slot.thread));
      if (previous == 0) continue;  // marked itself but not suspended yet: choose again
      // A resume that failed wakes nobody: counted as running, the thread would never
      // be resumed again and shut-down would wait for it for ever.
      if (previous == static_cast<DWORD>(-1)) break;
      slot.suspended = 0;
      ++s.loaderRunning;
      break;
    }
  }
  LeaveAsyncLoadLock();
  return 0;
}

// Not when a job came in since the thread's last turn: it stays running and takes it
// (an add that saw the thread running woke nobody else).
void SuspendSelf(int index) {
  LoaderThreadSlot& slot = S().loaders[index];
  EnterAsyncLoadLock();
  if (HasUnstartedAsyncLoadJob()) {
    LeaveAsyncLoadLock();
    return;
  }
  slot.suspended = 1;
  slot.suspendedSince = Now31();
  --S().loaderRunning;
  LeaveAsyncLoadLock();
  SuspendThread(static_cast<HANDLE>(slot.thread));
}

DWORD WINAPI LoaderThreadProc(LPVOID) {
  int index = OwnSlot();
  if (index < 0) {
    // The creator has not stored our id yet; it does so right after CreateThread.
    while ((index = OwnSlot()) < 0) Sleep(0);
  }
  while (!S().loaderEnd) {
    int jobs = RunNextAsyncLoadJob(index);
    if (jobs == 1) continue;
    // Jobs exist but all run: give the run slot to a thread whose request was served.
    // An idle thread would find no job either and wake the next, round and round.
    if (jobs == 0) Resume(1, true);
    SuspendSelf(index);
  }
  EnterAsyncLoadLock();
  S().loaders[index].exited = kEndedNormally;
  --S().loaderRunning;
  LeaveAsyncLoadLock();
  ExitThread(0);
}

// A loader thread that has not ended this long after shut-down asked it to is named in
// the log, with what the waking side sees of it; shut-down goes on waiting.
constexpr uint32_t kSlowEndMs = 5000;

// Waits for a thread that has marked itself ended to be gone; one still there after
// kSlowEndMs is named in the log and let go.
void WaitForThreadEnd(int index) {
  if (WaitForSingleObject(static_cast<HANDLE>(S().loaders[index].thread), kSlowEndMs) == WAIT_OBJECT_0) return;
  WriteLogFormat("非同期読み込みスレッド %d が終了処理から戻りません", index);
}

void ReportSlowEnd(int index) {
  EnterAsyncLoadLock();
  const LoaderThreadSlot slot = S().loaders[index];
  const int running = S().loaderRunning;
  LeaveAsyncLoadLock();
  WriteLogFormat("非同期読み込みスレッド %d が終了しません (suspended %d busy %d waiting %d running %d)", index,
                 slot.suspended, slot.busy, slot.waiting, running);
}

}  // namespace

void EnterAsyncLoadLock() {
  if (g_lockReady) EnterCriticalSection(&g_lock);
}
void LeaveAsyncLoadLock() {
  if (g_lockReady) LeaveCriticalSection(&g_lock);
}

int StartLoaderThreads() {
  EngineSystemState& s = S();
  if (!g_lockReady) {
    InitializeCriticalSection(&g_lock);
    g_lockReady = true;
  }
  g_requestCount = 0;
  s.loaderEnd = 0;
  s.loaderRunning = 0;
  s.loaderMaxRunning = s.processorCount - 1 < 1 ? 1 : s.processorCount - 1;
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    LoaderThreadSlot& slot = s.loaders[i];
    slot = LoaderThreadSlot{};  // nothing of an earlier start's threads carries over
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, LoaderThreadProc, nullptr, CREATE_SUSPENDED, &id);
    if (!thread) {
      WriteLog("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
      s.quit = 1;
      return -1;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    slot.thread = thread;
    slot.threadId = id;
    slot.suspended = 1;
    slot.suspendedSince = Now31();
  }
  return 0;
}

int EndLoaderThreads() {
  EngineSystemState& s = S();
  s.loaderEnd = 1;
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    LoaderThreadSlot& slot = s.loaders[i];
    if (!slot.thread) continue;
    const uint32_t start = PlatformMillisecondClock();
    bool reported = false;
    while (!slot.exited) {
      ProcessMainThreadRequests();
      if (s.loaderRunning == 0) ResumeLoaderThread(0);
      Sleep(1);
      if (!reported && PlatformMillisecondClock() - start > kSlowEndMs) {
        reported = true;
        ReportSlowEnd(i);
      }
    }
    // Marked as ended, the thread still has its way out to go (the lock, the thread's
    // detach work); the next start must not begin beside it. One that left in the middle
    // of a job runs the fatal exit and is not waited for.
    if (slot.exited == kEndedNormally) WaitForThreadEnd(i);
    CloseHandle(static_cast<HANDLE>(slot.thread));
    slot.thread = nullptr;
  }
  // Jobs nobody cancelled and no thread took: nothing will run them now.
  DeleteAllAsyncLoadJobs();
  if (g_lockReady) {
    DeleteCriticalSection(&g_lock);
    g_lockReady = false;
  }
  return 0;
}

int ResumeLoaderThread(int extra) { return Resume(extra, false); }

int ProcessMainThreadRequests() {
  if (GetCurrentThreadId() != S().mainThreadId) return -1;
  EnterAsyncLoadLock();
  if (g_requestCount > 0) {
    uint32_t start = PlatformMillisecondClock();
    int served = 0;
    while (served < g_requestCount) {
      if (served > 0 && PlatformMillisecondClock() - start > 2000) break;
      MainThreadRequest* request = g_requests[served++];
      request->result = request->function(request);
      S().loaders[request->thread].waiting = 0;
      ResumeLoaderThread(0);
    }
    for (int i = served; i < g_requestCount; ++i) g_requests[i - served] = g_requests[i];
    g_requestCount -= served;
  }
  LeaveAsyncLoadLock();
  return 0;
}

int RequestMainThreadCall(MainThreadRequest* request) {
  EnterAsyncLoadLock();
  if (g_requestCount >= kRequestQueueSize) {
    LeaveAsyncLoadLock();
    AsyncLoadFatal("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
  }
  int index = OwnSlot();
  if (index < 0) {
    LeaveAsyncLoadLock();
    AsyncLoadFatal("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
  }
  g_requests[g_requestCount++] = request;
  request->result = 0;
  request->thread = index;
  LoaderThreadSlot& slot = S().loaders[index];
  slot.waiting = 1;
  ResumeLoaderThread(1);
  slot.suspended = 1;
  slot.suspendedSince = Now31();
  --S().loaderRunning;
  LeaveAsyncLoadLock();
  SuspendThread(static_cast<HANDLE>(slot.thread));
  return request->result;
}

void LeaveLoaderThreadForGood() {
  const int index = OwnSlot();
  if (index < 0) return;
  EnterAsyncLoadLock();
  LoaderThreadSlot& slot = S().loaders[index];
  slot.exited = kLeftForGood;
  slot.busy = 0;
  --S().loaderRunning;
  g_threadLeftForGood.store(1);
  LeaveAsyncLoadLock();
}

int LoadJobsAbandoned() { return g_threadLeftForGood.load(); }

int CountRunningLoaderThreads() { return S().loaderRunning; }
int CurrentLoaderThread() { return OwnSlot(); }
void AsyncLoadFatal(const char* message) { ExitOnFatalError(message); }

// The loader threads' rules, the same in both trees: at most loaderMaxRunning threads run
// at once; a thread that waits (for the main thread to serve its request, for a job, for
// the main thread to end a device loss) suspends itself and gives its place up first; a
// suspended thread is resumed only into a free place, those with a job first.
#include <atomic>

#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_thread_backend.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"

namespace {
constexpr int kRequestQueueSize = 128;
constexpr uint32_t kRequestBudgetMs = 2000;

LazyPlatformLock g_lock;
MainThreadRequest* g_requests[kRequestQueueSize];
int g_requestCount = 0;
// 1 once a loader thread has left in the middle of its job (a fatal error on it): its
// jobs will never end, and nobody waits for them any more.
std::atomic<int> g_threadLeftForGood{0};

// Values of a slot's `exited`: the thread ended its loop and is on its way out, or it
// left in the middle of a job and goes on running the fatal exit.
constexpr int kEndedNormally = 1;
constexpr int kLeftForGood = 2;

// A loader thread that has not ended this long after shut-down asked it to is named in
// the log, with what the waking side sees of it; shut-down goes on waiting.
constexpr uint32_t kSlowEndMs = 5000;

EngineSystemState& S() { return SystemState(); }
int Now31() { return static_cast<int>(PlatformMillisecondClock() & 0x7FFFFFFF); }

struct RulesLock {
  RulesLock() { EnterAsyncLoadLock(); }
  ~RulesLock() { LeaveAsyncLoadLock(); }
};

// Found once per thread: a loader thread's slot stays its own until it ends.
thread_local int t_ownSlot = -1;

// Under the lock (the slots' ids are written at start and end).
int OwnSlot() {
  if (t_ownSlot >= 0) return t_ownSlot;
  const uint32_t id = PlatformCurrentThreadId();
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    if (S().loaders[i].thread != nullptr && S().loaders[i].threadId == id) return t_ownSlot = i;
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
  RulesLock lock;
  if (s.loaderRunning >= s.loaderMaxRunning + extra) return 0;
  for (;;) {
    int index = ChooseSlotToResume(busyOnly);
    if (index < 0) return 0;
    LoaderThreadSlot& slot = s.loaders[index];
    const uint32_t previous = LoaderBackendResume(&slot);
    if (previous == 0) continue;  // marked itself but not suspended yet: choose again
    // A resume that failed wakes nobody: counted as running, the thread would never
    // be resumed again and shut-down would wait for it for ever.
    if (previous == 0xFFFFFFFFu) return 0;
    slot.suspended = 0;
    ++s.loaderRunning;
    return 0;
  }
}

// Under the lock: the thread marks itself suspended and gives its running place up,
// handing it on to a suspended thread when asked (only to one with a job, `busyOnly`).
// Both in one hold of the lock: a request served, or a job added, just before or just
// after finds either the place taken again or the thread still counted, never a free
// place that nobody fills.
void GivePlaceUp(LoaderThreadSlot& slot, bool handOn, bool busyOnly) {
  slot.suspended = 1;
  slot.suspendedSince = Now31();
  --S().loaderRunning;
  if (handOn) Resume(0, busyOnly);
}

// Not when a job came in since the thread's last turn: it stays running and takes it
// (an add that saw the thread running woke nobody else). `jobsRun`: jobs exist but all
// run, so the place goes to a thread whose request was served (an idle thread would find
// no job either and wake the next, round and round).
void SuspendSelf(int index, bool jobsRun) {
  LoaderThreadSlot& slot = S().loaders[index];
  {
    RulesLock lock;
    if (HasUnstartedAsyncLoadJob()) return;
    GivePlaceUp(slot, jobsRun, true);
  }
  LoaderBackendSuspendSelf(&slot);
}

bool EndAsked() {
  RulesLock lock;
  return S().loaderEnd != 0;
}

int ExitState(int index) {
  RulesLock lock;
  return S().loaders[index].exited;
}

void ReportSlowEnd(int index) {
  EnterAsyncLoadLock();
  const LoaderThreadSlot slot = S().loaders[index];
  const int running = S().loaderRunning;
  LeaveAsyncLoadLock();
  WriteLogFormat("非同期読み込みスレッド %d が終了しません (suspended %d busy %d waiting %d parked %d running %d)", index,
                 slot.suspended, slot.busy, slot.waiting, slot.parked, running);
}

}  // namespace

void EnterAsyncLoadLock() { EnterLazyPlatformLock(&g_lock); }
void LeaveAsyncLoadLock() { LeaveLazyPlatformLock(&g_lock); }

void LoaderThreadBody() {
  int index;
  // The creator stores our id right after making the thread.
  while ((index = CurrentLoaderThread()) < 0) PlatformSleep(0);
  while (!EndAsked()) {
    const int jobs = RunNextAsyncLoadJob(index);
    if (jobs == 1) continue;
    SuspendSelf(index, jobs == 0);
  }
  RulesLock lock;
  S().loaders[index].exited = kEndedNormally;
  --S().loaderRunning;
}

int StartLoaderThreads() {
  EngineSystemState& s = S();
  {
    RulesLock lock;
    g_requestCount = 0;
    s.loaderEnd = 0;
    s.loaderRunning = 0;
    s.loaderMaxRunning = s.processorCount - 1 < 1 ? 1 : s.processorCount - 1;
  }
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    LoaderThreadSlot& slot = s.loaders[i];
    slot = LoaderThreadSlot{};  // nothing of an earlier start's threads carries over
    if (LoaderBackendCreateSuspended(&slot) != 0) {
      WriteLog("非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
      s.quit = 1;
      return -1;
    }
    RulesLock lock;
    slot.suspended = 1;
    slot.suspendedSince = Now31();
  }
  return 0;
}

int EndLoaderThreads() {
  EngineSystemState& s = S();
  {
    RulesLock lock;
    s.loaderEnd = 1;
  }
  // A thread parked for a wait that will not end now (a loss still open) goes on to its
  // end, or the loop below would wait for it for ever.
  WakeParkedLoaderThreads();
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    LoaderThreadSlot& slot = s.loaders[i];
    if (!slot.thread) continue;
    const uint32_t start = PlatformMillisecondClock();
    bool reported = false;
    while (ExitState(i) == 0) {
      ProcessMainThreadRequests();
      if (CountRunningLoaderThreads() == 0) ResumeLoaderThread(0);
      PlatformSleep(1);
      if (!reported && PlatformMillisecondClock() - start > kSlowEndMs) {
        reported = true;
        ReportSlowEnd(i);
      }
    }
    // Marked as ended, the thread still has its way out to go; the next start must not
    // begin beside it. One that left in the middle of a job runs the fatal exit and is
    // not waited for.
    LoaderBackendCloseEnded(i, ExitState(i) == kEndedNormally);
    RulesLock lock;
    slot.thread = nullptr;
  }
  // Jobs nobody cancelled and no thread took: nothing will run them now.
  DeleteAllAsyncLoadJobs();
  return 0;
}

int ResumeLoaderThread(int extra) { return Resume(extra, false); }

int ProcessMainThreadRequests() {
  if (PlatformCurrentThreadId() != S().mainThreadId) return -1;
  RulesLock lock;
  if (g_requestCount == 0) return 0;
  const uint32_t start = PlatformMillisecondClock();
  int served = 0;
  while (served < g_requestCount) {
    if (served > 0 && PlatformMillisecondClock() - start > kRequestBudgetMs) break;
    MainThreadRequest* request = g_requests[served++];
    request->result = request->function(request);
    S().loaders[request->thread].waiting = 0;
    ResumeLoaderThread(0);
  }
  for (int i = served; i < g_requestCount; ++i) g_requests[i - served] = g_requests[i];
  g_requestCount -= served;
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
  slot.waiting = 1;  // not to be resumed before the request is served
  GivePlaceUp(slot, true, false);
  LeaveAsyncLoadLock();
  LoaderBackendSuspendSelf(&slot);
  RulesLock lock;  // the result was stored under it
  return request->result;
}

void ParkLoaderThreadWhile(int (*stillWaiting)()) {
  const int index = CurrentLoaderThread();
  if (index < 0) {
    while (stillWaiting()) PlatformSleep(1);
    return;
  }
  LoaderThreadSlot& slot = S().loaders[index];
  for (;;) {
    {
      RulesLock lock;
      // Looked at under the lock that the waking side takes after the wait ended: a wait
      // that ends from here on finds the thread parked. The end is asked under it too.
      if (!stillWaiting() || S().loaderEnd) return;
      slot.parked = 1;
      slot.waiting = 1;
      GivePlaceUp(slot, true, false);
    }
    LoaderBackendSuspendSelf(&slot);
  }
}

void WakeParkedLoaderThreads() {
  RulesLock lock;
  int woken = 0;
  for (LoaderThreadSlot& slot : S().loaders) {
    if (!slot.thread || !slot.parked) continue;
    slot.parked = 0;
    slot.waiting = 0;
    ++woken;
  }
  // Each into a free place; the rest when places come free (they have jobs: first).
  for (int i = 0; i < woken; ++i) ResumeLoaderThread(0);
}

void LeaveLoaderThreadForGood() {
  RulesLock lock;
  const int index = OwnSlot();
  if (index < 0) return;
  LoaderThreadSlot& slot = S().loaders[index];
  slot.exited = kLeftForGood;
  slot.busy = 0;
  --S().loaderRunning;
  g_threadLeftForGood.store(1);
}

int LoadJobsAbandoned() { return g_threadLeftForGood.load(); }

int LoaderThreadLeftForGood(int index) {
  if (index < 0 || index >= kLoaderThreadCount || !g_threadLeftForGood.load()) return 0;
  RulesLock lock;
  return S().loaders[index].exited == kLeftForGood ? 1 : 0;
}

int LoaderThreadsEnding() {
  RulesLock lock;
  if (!S().loaderEnd) return 0;
  for (const LoaderThreadSlot& slot : S().loaders)
    if (slot.thread != nullptr) return 1;
  return 0;  // ended: the next start asks again
}

int CountRunningLoaderThreads() {
  RulesLock lock;
  return S().loaderRunning;
}

int CurrentLoaderThread() {
  RulesLock lock;
  return OwnSlot();
}

// Native stand-in of the loader threads: a few plain threads that run the job table's
// jobs, and the queue through which they hand work that must run on the main thread to
// it. Nothing in the engine starts them natively; tests that load in the background do.
// Until then every thread is "not a loader thread".
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"

namespace {
PlatformLock g_lock;
PlatformOnceGuard g_lockOnce;
PlatformLock* Lock() {
  PlatformRunOnce(&g_lockOnce, [](void*) { PlatformLockInit(&g_lock); }, nullptr);
  return &g_lock;
}

constexpr size_t kRequestQueueSize = 128;

// Taken innermost: never held while the AsyncLoadLock is taken or a request runs.
struct LoaderThreads {
  std::mutex mutex;
  std::condition_variable wake;  // a job came, a request was served, or the end
  std::vector<std::thread> threads;
  uint64_t jobsAdded = 0;
  bool end = false;
  size_t exited = 0;
  std::deque<MainThreadRequest*> requests;
  bool served[kLoaderThreadCount] = {};
};
LoaderThreads g_loaders;
thread_local int t_index = -1;

void LoaderLoop(int index) {
  t_index = index;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> hold(g_loaders.mutex);
      if (g_loaders.end) break;
      seen = g_loaders.jobsAdded;
    }
    if (RunNextAsyncLoadJob(index) == 1) continue;
    // A job added since the look above has moved the count on: no wake is missed.
    std::unique_lock<std::mutex> hold(g_loaders.mutex);
    g_loaders.wake.wait(hold, [seen] { return g_loaders.end || g_loaders.jobsAdded != seen; });
  }
  std::lock_guard<std::mutex> hold(g_loaders.mutex);
  ++g_loaders.exited;
}

}  // namespace

int StartLoaderThreads() {
  EngineSystemState& s = SystemState();
  int count = s.processorCount - 1;
  count = count < 1 ? 1 : count > kLoaderThreadCount ? kLoaderThreadCount : count;
  {
    std::lock_guard<std::mutex> hold(g_loaders.mutex);
    g_loaders.end = false;
    g_loaders.exited = 0;
    g_loaders.requests.clear();
  }
  s.loaderMaxRunning = count;
  for (int i = 0; i < count; ++i) g_loaders.threads.emplace_back(LoaderLoop, i);
  return 0;
}

int EndLoaderThreads() {
  {
    std::lock_guard<std::mutex> hold(g_loaders.mutex);
    g_loaders.end = true;
  }
  g_loaders.wake.notify_all();
  // A job that runs may still wait for the main thread.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_loaders.mutex);
      if (g_loaders.exited == g_loaders.threads.size()) break;
    }
    ProcessMainThreadRequests();
    PlatformSleep(1);
  }
  for (std::thread& t : g_loaders.threads) t.join();
  g_loaders.threads.clear();
  DeleteAllAsyncLoadJobs();
  return 0;
}

int ResumeLoaderThread(int) {
  {
    std::lock_guard<std::mutex> hold(g_loaders.mutex);
    ++g_loaders.jobsAdded;
  }
  g_loaders.wake.notify_all();
  return 0;
}

int ProcessMainThreadRequests() {
  std::deque<MainThreadRequest*> batch;
  {
    std::lock_guard<std::mutex> hold(g_loaders.mutex);
    if (g_loaders.requests.empty()) return 0;
    if (PlatformCurrentThreadId() != SystemState().mainThreadId) return -1;
    batch.swap(g_loaders.requests);
  }
  for (MainThreadRequest* request : batch) {
    request->result = request->function(request);
    {
      std::lock_guard<std::mutex> hold(g_loaders.mutex);
      g_loaders.served[request->thread] = true;
    }
    g_loaders.wake.notify_all();
  }
  return 0;
}

int RequestMainThreadCall(MainThreadRequest* request) {
  const int index = t_index;
  if (index < 0) AsyncLoadFatal("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
  std::unique_lock<std::mutex> hold(g_loaders.mutex);
  if (g_loaders.requests.size() >= kRequestQueueSize) {
    hold.unlock();
    AsyncLoadFatal("非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します");
  }
  request->result = 0;
  request->thread = index;
  g_loaders.served[index] = false;
  g_loaders.requests.push_back(request);
  g_loaders.wake.wait(hold, [index] { return g_loaders.served[index]; });
  return request->result;
}

void EnterAsyncLoadLock() { PlatformLockEnter(Lock()); }
void LeaveAsyncLoadLock() { PlatformLockLeave(Lock()); }

int CountRunningLoaderThreads() {
  std::lock_guard<std::mutex> hold(g_loaders.mutex);
  return static_cast<int>(g_loaders.threads.size() - g_loaders.exited);
}

int CurrentLoaderThread() { return t_index; }

// A fatal error here ends the process at once (AsyncLoadFatal below): no thread leaves
// its slot for good and no load is abandoned.
void LeaveLoaderThreadForGood() {}
int LoadJobsAbandoned() { return 0; }

void AsyncLoadFatal(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  std::abort();
}

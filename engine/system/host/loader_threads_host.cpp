// Native stand-in of the loader threads: there are none, so nothing runs jobs, every
// thread is "not a loader thread", and the main-thread queue stays empty.
#include <cstdlib>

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
}  // namespace

int ResumeLoaderThread(int) { return 0; }
int ProcessMainThreadRequests() { return 0; }
int RequestMainThreadCall(MainThreadRequest*) {
  AsyncLoadFatal("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました");
}
void EnterAsyncLoadLock() { PlatformLockEnter(Lock()); }
void LeaveAsyncLoadLock() { PlatformLockLeave(Lock()); }
int CountRunningLoaderThreads() { return 0; }
void LeaveLoaderThreadForGood() {}
int LoadJobsAbandoned() { return 0; }
int CurrentLoaderThread() { return -1; }
void AsyncLoadFatal(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  std::abort();
}

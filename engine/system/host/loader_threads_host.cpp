// Native stand-in of the loader threads' platform: plain threads that suspend and
// resume themselves as Win32's SuspendThread and ResumeThread do (a suspend count, the
// count before the resume reported), so the running places, suspension and the request
// queue follow the same rules as on Windows (loader_thread_rules.cpp). Nothing in the
// engine starts them natively; tests that load in the background do.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "engine/system/engine_state.h"
#include "engine/system/loader_thread_backend.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"

namespace {

// One thread and its suspend count (the slot's `thread` points at it).
struct HostLoaderThread {
  std::mutex mutex;
  std::condition_variable resumed;
  uint32_t suspendCount = 1;  // made suspended
  uint32_t id = 0;
  std::thread thread;
};

void HostLoaderThreadMain(HostLoaderThread* self) {
  {
    std::unique_lock<std::mutex> hold(self->mutex);
    self->id = PlatformCurrentThreadId();
    self->resumed.notify_all();
    self->resumed.wait(hold, [self] { return self->suspendCount == 0; });
  }
  LoaderThreadBody();
}

}  // namespace

int LoaderBackendCreateSuspended(LoaderThreadSlot* slot) {
  auto* t = new HostLoaderThread;
  t->thread = std::thread(HostLoaderThreadMain, t);
  std::unique_lock<std::mutex> hold(t->mutex);
  t->resumed.wait(hold, [t] { return t->id != 0; });
  slot->thread = t;
  slot->threadId = t->id;
  return 0;
}

void LoaderBackendSuspendSelf(LoaderThreadSlot* slot) {
  auto* t = static_cast<HostLoaderThread*>(slot->thread);
  std::unique_lock<std::mutex> hold(t->mutex);
  ++t->suspendCount;
  t->resumed.wait(hold, [t] { return t->suspendCount == 0; });
}

uint32_t LoaderBackendResume(LoaderThreadSlot* slot) {
  auto* t = static_cast<HostLoaderThread*>(slot->thread);
  std::lock_guard<std::mutex> hold(t->mutex);
  const uint32_t previous = t->suspendCount;
  if (previous > 0 && --t->suspendCount == 0) t->resumed.notify_all();
  return previous;
}

void LoaderBackendCloseEnded(int index, bool) {
  auto* t = static_cast<HostLoaderThread*>(SystemState().loaders[index].thread);
  t->thread.join();
  delete t;
}

// A fatal error here ends the process at once: no thread leaves its slot for good.
void AsyncLoadFatal(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  std::abort();
}

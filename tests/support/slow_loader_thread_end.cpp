/*
 * A thread-detach callback holds up ending loader threads for a set time, while two helpers list
 * the loader threads' ids and count which of them have not finished.
 */
#include "tests/support/slow_loader_thread_end.h"

#include <atomic>

#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"

namespace {

std::atomic<DWORD> g_lingerMs{0};

bool EveryLoaderThreadMarkedEnded() {
  for (const LoaderThreadSlot& slot : SystemState().loaders)
    if (slot.thread && !slot.exited) return false;
  return true;
}

void NTAPI LingerAtLoaderThreadEnd(PVOID, DWORD reason, PVOID) {
  const DWORD linger = g_lingerMs.load();
  if (reason != DLL_THREAD_DETACH || linger == 0 || CurrentLoaderThread() < 0) return;
  // With two loaders, one that gets here while the other's slot is still unmarked leaves at once;
  // if both are marked by then, both sleep.
  if (EveryLoaderThreadMarkedEnded()) Sleep(linger);
}

}  // namespace

// Run by the loader for every thread that ends, after the C runtime's own step.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_lingerAtLoaderThreadEnd =
    LingerAtLoaderThreadEnd;

void SetSlowLoaderThreadEnd(bool on, DWORD lingerMs) { g_lingerMs = on ? lingerMs : 0; }

std::vector<DWORD> LoaderThreadIds() {
  std::vector<DWORD> ids;
  for (const LoaderThreadSlot& slot : SystemState().loaders)
    if (slot.thread) ids.push_back(slot.threadId);
  return ids;
}

int CountStillRunning(const std::vector<DWORD>& ids) {
  int running = 0;
  for (DWORD id : ids) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread) continue;  // gone, its id no longer names it
    // The zero timeout only polls; a thread object is signalled once the thread has ended, so one
    // still lingering in its detach step counts as running.
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) ++running;
    CloseHandle(thread);
  }
  return running;
}

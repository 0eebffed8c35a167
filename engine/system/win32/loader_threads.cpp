// The loader threads on Win32: created suspended at below-normal priority, suspended and
// resumed by the rules of loader_thread_rules.cpp.
#include <windows.h>
#include <objbase.h>

#include "engine/system/engine_state.h"
#include "engine/system/loader_thread_backend.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/startup.h"

namespace {

DWORD WINAPI LoaderThreadProc(LPVOID) {
  // Jobs make COM objects (the DirectShow graphs of MP3 sounds and movies). The thread
  // pumps no messages, so it joins the multithreaded apartment.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  LoaderThreadBody();
  if (com) CoUninitialize();
  ExitThread(0);
}

// A thread that has marked itself ended and is not gone this long after is named in the
// log and let go.
constexpr DWORD kSlowEndMs = 5000;

}  // namespace

int LoaderBackendCreateSuspended(LoaderThreadSlot* slot) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, LoaderThreadProc, nullptr, CREATE_SUSPENDED, &id);
  if (!thread) return -1;
  SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  slot->thread = thread;
  slot->threadId = id;
  return 0;
}

void LoaderBackendSuspendSelf(LoaderThreadSlot* slot) { SuspendThread(static_cast<HANDLE>(slot->thread)); }

uint32_t LoaderBackendResume(LoaderThreadSlot* slot) { return ResumeThread(static_cast<HANDLE>(slot->thread)); }

void LoaderBackendCloseEnded(int index, bool endedNormally) {
  HANDLE thread = static_cast<HANDLE>(SystemState().loaders[index].thread);
  if (endedNormally && WaitForSingleObject(thread, kSlowEndMs) != WAIT_OBJECT_0)
    WriteLogFormat("非同期読み込みスレッド %d が終了処理から戻りません", index);
  CloseHandle(thread);
}

void AsyncLoadFatal(const char* message) { ExitOnFatalError(message); }

// What the loader threads' rules (loader_thread_rules.cpp: running places, suspension,
// the main-thread request queue) take from the platform: Win32 threads in
// win32/loader_threads.cpp, and natively plain threads that suspend and resume as Win32's
// do (host/loader_threads_host.cpp), so that both trees meet the same limits.
#pragma once
#include <cstdint>

struct LoaderThreadSlot;

// Makes the slot's thread suspended (as CREATE_SUSPENDED), filling `thread` and
// `threadId`; 0, or -1 when it cannot be made. The thread runs LoaderThreadBody.
int LoaderBackendCreateSuspended(LoaderThreadSlot* slot);
// Suspends the calling thread, which is the slot's; returns once it was resumed.
void LoaderBackendSuspendSelf(LoaderThreadSlot* slot);
// ResumeThread: the suspend count before the call (0: not suspended yet), or
// 0xFFFFFFFF when the call failed.
uint32_t LoaderBackendResume(LoaderThreadSlot* slot);
// After the slot's thread marked itself ended: waits (a bounded time) for it to be gone
// and lets its handle go.
void LoaderBackendCloseEnded(int index, bool endedNormally);

// The loop every loader thread runs until the end flag; returns when it has marked
// itself ended.
void LoaderThreadBody();

// The places where the sound layer meets other subsystems: asynchronous load jobs and
// the engine's message pump. Each is one function here, implemented where that work
// lives.
#pragma once

#include "engine/sound/sound_format.h"

// ---- asynchronous loading (job table and AsyncLoadLock): sound_async.cpp ----
// Reads the engine's asynchronous-loading switch (off: every load runs here).
int ReadAsyncLoadSwitch();
// Queues a sound-load job and marks the sound pending (MarkSoundAsyncLoad) before any
// loader thread can run it; returns its job slot, or -1 when no job can be made.
int QueueSoundLoadJob(const SoundLoadParams* params, int sound, const char* fileName,
                      int bufferCount, int sharedSound);
void LockAsyncLoadTable();
void UnlockAsyncLoadTable();
// DeleteAsyncLoadJob with refuse-if-started: 0 removed, -1 empty slot, -2 started.
int CancelSoundLoadJob(int jobSlot);
void ServeMainThreadRequests();
// 1 once a loader thread has left its job for good (a fatal error on it): a wait for a
// started load ends then.
int StartedLoadsAbandoned();

// ---- engine services (in the platform start-up file) ----
// One pass of window-message processing; -1 once quit was requested.
int PumpSoundWindowMessages();

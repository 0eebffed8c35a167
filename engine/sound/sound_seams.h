// The places where the sound layer meets work that is not in it yet: asynchronous
// load jobs, streaming and raw sounds, and the engine's message pump. Each is one
// function here, so that the real thing replaces one body.
#pragma once

#include "engine/sound/sound_format.h"

// ---- asynchronous loading (job table and AsyncLoadLock) ----
// Reads the engine's asynchronous-loading switch (off: every load runs here).
int ReadAsyncLoadSwitch();
// Queues a sound-load job; returns its job slot, or -1 when no job can be made.
int QueueSoundLoadJob(const SoundLoadParams* params, int sound, const char* fileName,
                      int bufferCount, int sharedSound);
void LockAsyncLoadTable();
void UnlockAsyncLoadTable();
// DeleteAsyncLoadJob with refuse-if-started: 0 removed, -1 empty slot, -2 started.
int CancelSoundLoadJob(int jobSlot);
void ServeMainThreadRequests();

// ---- engine services (in the platform start-up file) ----
// One pass of window-message processing; -1 once quit was requested.
int PumpSoundWindowMessages();

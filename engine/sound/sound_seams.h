// The places where the sound layer meets work that is not in it yet: asynchronous
// load jobs, streaming and raw sounds, and the engine's message pump. Each is one
// function here, so that the real thing replaces one body.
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

// ---- streamed sounds, raw sounds, capture ----
int AddStreamSoundFile(const char* fileName, int repeatCount, int sound, int creationType,
                       int sharedSound, int async);
int AddMemoryStreamSource(const void* data, int size, int repeatCount, int sound, int creationType,
                          int sharedSound, int async);
int PrimeStreamSound(int sound, int async);
int PlayStreamSound(int sound, int playType, int fromStart);
int StopStreamSound(int sound);
int CheckStreamSoundPlaying(int sound);
int GetStreamSoundPlayTime(int sound);
int RefillAllStreamSounds();
int RefillAllRawSoundPlayers();
int FinishWaveCapture();
int DeleteAllRawSoundData();
int DeleteAllRawSoundPlayers();

// ---- engine services (in the platform start-up file) ----
// One pass of window-message processing; -1 once quit was requested.
int PumpSoundWindowMessages();

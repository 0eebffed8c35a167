// A stream buffer the tests read and move by hand: the native buffer stand-in with its
// clock frozen, or, under Wine, a scripted IDirectSoundBuffer put in place of the real
// one (the sound system itself runs on the real DirectSound device there).
#pragma once
#include <cstdint>

struct SoundHandleRecord;

// Brings up what the sound start-up needs on this platform (COM, bound libraries).
void PrepareSoundPlatform();
// Lets the cursors of buffers that are no probe move with the clock (natively they stand
// still until this is set; the real device's always move).
void SetProbeClockRunning(bool running);
// Makes the record's stream buffer a probe buffer (before it is primed).
void InstallProbeBuffer(SoundHandleRecord* record);
void SetProbeCursor(SoundHandleRecord* record, uint32_t cursor);
uint32_t ProbeCursor(SoundHandleRecord* record);
const uint8_t* ProbeBytes(SoundHandleRecord* record);

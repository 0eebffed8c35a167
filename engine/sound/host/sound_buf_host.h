// Native stand-in of the DirectSound back-end: buffers are memory blocks with a play
// cursor that follows the millisecond clock (or only the test, with the clock
// frozen). Tests read the buffers and inject refusals through this header.
#pragma once
#include <cstdint>

#include "engine/sound/sound_buf.h"

struct HostBufferView {
  int playing;
  int looping;
  uint32_t position;
  int volume;
  int pan;
  int frequency;
  uint32_t flags;
  uint32_t bytes;
  const uint8_t* data;
};

struct HostSoundFaults {
  uint32_t refuseCreateFlags;  // creations with exactly these flags are refused
  int refuseAllCreates;
  int refuseDuplicates;
  int refuseLocks;
  int refusePlays;
  int refuseStatus;
};

int HostInspectSoundBuf(const SoundBuf* buf, HostBufferView* view);
void HostSetPlayCursor(SoundBuf* buf, uint32_t position);
void HostSoundFreezeClock(int frozen);
HostSoundFaults& HostFaults();
int HostLiveSoundBuffers();
// What the stand-in message pump answers: 0 go on, -1 quit requested.
void HostSetPumpResult(int result);
// Log of buffer calls ("create", "duplicate", "play", "stop", "position", ...).
const char* HostSoundCallLog();
void HostClearSoundCallLog();

// SoundBuf: one secondary sound buffer. The DirectSound back-end (dsound/) is the
// only code that sees IDirectSoundBuffer; everything else goes through these calls.
// Each returns -1 at once when the wrapper holds no buffer.
#pragma once
#include <cstdint>

#include "engine/sound/sound_format.h"

struct IDirectSoundBuffer;

struct SoundBuf {
  int32_t valid;  // 1 while the wrapper holds a buffer
  IDirectSoundBuffer* buffer;
};

// What CreateSoundBuf needs of a DSBUFFERDESC.
struct SoundBufDesc {
  uint32_t flags;
  uint32_t bytes;
  const SoundWaveFormat* format;
};

// DSBCAPS_* and DSBSTATUS_* values the sound layer uses.
constexpr uint32_t kBufCapsPrimary = 0x00000001;
constexpr uint32_t kBufCapsStatic = 0x00000002;
constexpr uint32_t kBufCapsCtrlFrequency = 0x00000020;
constexpr uint32_t kBufCapsCtrlPan = 0x00000040;
constexpr uint32_t kBufCapsCtrlVolume = 0x00000080;
constexpr uint32_t kBufCapsGetCurrentPosition2 = 0x00010000;
constexpr uint32_t kBufCapsGlobalFocus = 0x00008000;
constexpr uint32_t kBufStatusPlaying = 0x00000001;

int CreateSoundBuf(SoundBuf* buf, const SoundBufDesc* desc);
int DuplicateSoundBuf(SoundBuf* newBuf, const SoundBuf* source);
int ReleaseSoundBuf(SoundBuf* buf);
int PlaySoundBuf(SoundBuf* buf, int loop);
int StopSoundBuf(SoundBuf* buf);
int GetSoundBufStatus(SoundBuf* buf, uint32_t* status);
int LockSoundBuf(SoundBuf* buf, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                 void** second, uint32_t* secondBytes);
int UnlockSoundBuf(SoundBuf* buf, void* first, uint32_t firstBytes, void* second, uint32_t secondBytes);
int SetSoundBufFrequency(SoundBuf* buf, int hz);
int SetSoundBufPan(SoundBuf* buf, int pan);
int SetSoundBufVolume(SoundBuf* buf, int volume);
int SetSoundBufPosition(SoundBuf* buf, uint32_t offset);
// The play cursor (GetCurrentPosition, play cursor only); -1 when it cannot be read.
int GetSoundBufPlayCursor(SoundBuf* buf, uint32_t* cursor);
// The rate the buffer's cursor moves at now against the millisecond clock, in samples
// per second (GetFrequency); -1 when it cannot be read.
int GetSoundBufFrequency(SoundBuf* buf, uint32_t* hz);

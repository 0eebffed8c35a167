/*
 * Controls loaded sounds by handle: looks up the record, then either hands a streamed sound to the
 * stream functions or works on the record's own buffers. Non-streamed sounds rotate through their
 * buffers, so a new play can overlap earlier ones. Volume, pan and frequency live in the record
 * and are applied again to the buffer chosen for each play.
 */
#include "engine/sound/sound_play.h"

#include <cmath>
#include <thread>

#include "engine/sound/sound_file_image.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_table.h"

namespace {

// Null also covers a stopped sound system; the callers turn it into -1.
SoundHandleRecord* FindRunningSound(int sound) {
  if (!SoundSystemRunning()) return nullptr;
  return FindSoundRecord(sound);
}

}  // namespace

int SoundVolumeToDecibels(int volume) {
  if (volume > 255) volume = 255;
  // Zero has no logarithm, so silence is a fixed floor. 128 gives log10(128/255) * 1000, cut to
  // -299; 1 gives -2406.
  if (volume <= 0) return -10000;
  int level = int(std::log10(double(volume) / 255.0) * 10.0 * 100.0);
  return level < -10000 ? -10000 : level;
}

// Returns 0 when the next buffer is ready, 1 when it is left playing, -1 on failure. The cursor is
// read before the index moves on, so a resumed play continues where the previous buffer stood.
int PrepareNextSoundBuf(SoundHandleRecord* r, int fromStart) {
  uint32_t cursor = 0;
  if (r->bufferCount < 1) return -1;
  if (r->buffers[r->currentBuffer].valid) GetSoundBufPlayCursor(&r->buffers[r->currentBuffer], &cursor);
  r->currentBuffer = r->currentBuffer + 1 >= r->bufferCount ? 0 : r->currentBuffer + 1;
  SoundBuf* b = &r->buffers[r->currentBuffer];
  uint32_t status = 0;
  if (!b->valid || GetSoundBufStatus(b, &status) != 0) return -1;
  if (status & kBufStatusPlaying) {
    if (fromStart == 0) return 1;
    StopSoundBuf(b);
  }
  // Only exactly 1 rewinds; another nonzero value restarts a busy buffer at the previous one's
  // cursor.
  SetSoundBufPosition(b, fromStart == 1 ? 0 : cursor);
  SetSoundBufVolume(b, r->volume);
  SetSoundBufPan(b, r->pan);
  SetSoundBufFrequency(b, r->frequency);
  return 0;
}

int PlaySoundHandle(int sound, int playType, int fromStart) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  if (r->streamed) return PlayStreamSound(sound, playType, fromStart);
  int prepared = PrepareNextSoundBuf(r, fromStart);
  // Already playing counts as success, and returns without waiting even for kPlayNormal.
  if (prepared == 1) return 0;
  if (prepared != 0) return -1;
  if (PlaySoundBuf(&r->buffers[r->currentBuffer], playType == kPlayLoop) != 0) return -1;
  if (playType == kPlayNormal) WaitWhileSoundPlays(sound);
  return 0;
}

void WaitWhileSoundPlays(int sound) {
  if (PumpSoundWindowMessages() != 0) return;
  // A handle that vanishes while messages are pumped yields -1, which also ends the wait.
  while (CheckSoundHandlePlaying(sound) == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (PumpSoundWindowMessages() != 0) break;
  }
}

int StopSoundHandle(int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  if (r->streamed) return StopStreamSound(sound);
  for (int i = 0; i < r->bufferCount; ++i) {
    uint32_t status = 0;
    if (GetSoundBufStatus(&r->buffers[i], &status) != 0) return -1;
    if (status & kBufStatusPlaying) StopSoundBuf(&r->buffers[i]);
  }
  return 0;
}

int SetSoundHandleVolume(int volume, int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  int level = SoundVolumeToDecibels(volume);
  for (int i = 0; i < r->bufferCount; ++i) SetSoundBufVolume(&r->buffers[i], level);
  // Kept already converted, as PrepareNextSoundBuf passes it on unchanged.
  r->volume = level;
  return 0;
}

int CheckSoundHandlePlaying(int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  if (r->streamed) return CheckStreamSoundPlaying(sound);
  for (int i = 0; i < r->bufferCount; ++i) {
    uint32_t status = 0;
    // A buffer whose status cannot be read counts as not playing.
    if (GetSoundBufStatus(&r->buffers[i], &status) == 0 && (status & kBufStatusPlaying)) return 1;
  }
  return 0;
}

int GetSoundTotalSamples(int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  return SoundTotalSamples(r);
}

int GetSoundTotalTime(int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  int samples = GetSoundTotalSamples(sound);
  return SamplesToMilliseconds(samples, int(r->format.samplesPerSec));
}

int GetSoundHandlePlayTime(int sound) {
  SoundHandleRecord* r = FindRunningSound(sound);
  if (!r) return -1;
  if (r->streamed) return GetStreamSoundPlayTime(sound);
  uint32_t cursor = 0;
  if (r->bufferCount > 0) GetSoundBufPlayCursor(&r->buffers[r->currentBuffer], &cursor);
  // Bytes to samples: cursor 176400 with blockAlign 4 is 44100 samples. An empty format gives 0
  // instead of dividing by zero.
  int samples = r->format.blockAlign ? int(cursor / r->format.blockAlign) : 0;
  return SamplesToMilliseconds(samples, int(r->format.samplesPerSec));
}

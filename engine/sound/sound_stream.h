// Streamed sounds: one looping buffer of one second, kept filled a little ahead of the
// play cursor from up to three sources of one PCM format, then silence until the
// cursor has passed the end. The stream thread (or, on one processor, the message
// pump) refills every streamed sound about every 30 ms.
#pragma once
#include <cstdint>

#include "engine/sound/sound_buf.h"
#include "engine/sound/sound_format.h"
#include "engine/sound/stream_sizes.h"
#include "engine/system/stream.h"

struct SoundHandleRecord;
struct SoundConverter;


// One locked range of the stream buffer, as the lock returned it.
struct StreamLockRegion {
  uint32_t start;
  uint8_t* first;
  uint32_t firstLength;
  uint8_t* second;
  uint32_t secondLength;
  uint32_t firstWritten;
  uint32_t secondWritten;
  uint32_t firstLeft;
  uint32_t secondLeft;
};

int AddSreamSound(const SoundLoadParams* params, const DataStream* stream, int repeatCount, int sound,
                  int creationType, int* mayClose, int sharedSound, int async);
int AddStreamSoundFile(const SoundLoadParams* params, const char* fileName, int repeatCount, int sound,
                       int creationType, int sharedSound, int async);
int AddMemoryStreamSource(const SoundLoadParams* params, const void* data, int size, int repeatCount,
                          int sound, int creationType, int sharedSound, int async);
int GetStreamSoundBuf(int sound, SoundHandleRecord* record, SoundBuf** buffer, int takeOver);
int PrimeStreamSound(int sound, int async);
int PrepareStreamPlay(int sound, SoundHandleRecord* record, int playType, int fromStart, SoundBuf** buffer);
int PlayStreamSound(int sound, int playType, int fromStart);
int StopStreamSound(int sound);
int CheckStreamSoundPlaying(int sound);
int GetStreamSoundPlayTime(int sound);
int UpdateStreamPlayPosition(int sound, int64_t cursor, int async);
int RefillStreamSound(int sound, int async);
int RefillAllStreamSounds();
int ReadStreamSourceData(StreamLockRegion* region, SoundConverter* converter, int bytes);
int AdvanceStreamSource(SoundHandleRecord* record, StreamLockRegion* region, uint32_t cursor);
void FillStreamSilence(SoundHandleRecord* record, StreamLockRegion* region, int bytes);
// One pass of the stream thread: every stream under the sound lock, then every raw-sound
// player under the raw-sound lock (never both locks at once).
void RunSoundStreamPass();

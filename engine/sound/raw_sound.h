// Raw sounds: a second handle kind for raw PCM, either a data block or a player that
// streams PCM queued by the program from a ring into a looping buffer; and the WAVE
// capture file of the mixed output (16-bit stereo at 44100 Hz after a 46-byte header).
#pragma once
#include <cstdint>

#include "engine/sound/sound_buf.h"
#include "engine/sound/sound_format.h"
#include "engine/system/handles.h"
#include "engine/system/ring_buffer.h"

constexpr int kMaxRawSounds = 8192;
constexpr int kRawSoundData = 0;
constexpr int kRawSoundPlayer = 1;
constexpr int kWaveCaptureHeaderBytes = 46;

struct RawSoundRecord {
  HandleRecordHeader header;
  int32_t kind;  // kRawSoundData or kRawSoundPlayer
  SoundWaveFormat format;
  // Data record.
  void* pcm;  // owned
  // Player.
  HandleChainNode node;
  int32_t queuedFrames;
  RingBuffer ring;
  SoundBuf buffer;
  int32_t bufferSize;
  int32_t writePosition;
  int32_t endPosition;  // where queued data ran out and silence began; -1 none
  uint32_t lastCursor;
  int32_t ended;        // the cursor has passed the end position
  int32_t writeAhead;   // bytes of lead the player keeps
  int32_t playing;
};

RawSoundRecord* FindRawSound(int rawSound);
int DeleteRawSound(int rawSound, int kind);
int DeleteAllRawSoundData();
int DeleteAllRawSoundPlayers();
int RefillRawSoundPlayer(RawSoundRecord* player);
int RefillAllRawSoundPlayers();

// Creators (nothing in the engine makes raw sounds yet; these are what one needs).
// A data record holding a copy of the PCM.
int AddRawSoundData(const SoundWaveFormat* format, const void* pcm, int bytes);
// A player with a looping buffer of `bufferBytes` that keeps `writeAheadBytes` queued.
int AddRawSoundPlayer(const SoundWaveFormat* format, int bufferBytes, int writeAheadBytes);
// Queues whole frames of PCM; -1 when the ring cannot grow.
int QueueRawSoundPlayer(int player, const void* pcm, int bytes);
// Fills the buffer and starts it looping.
int StartRawSoundPlayer(int player);

// WAVE capture: the file opens with room for the header, frames are appended and
// FinishWaveCapture writes the header and closes it.
int StartWaveCapture(const char* path);
int WriteWaveCaptureFrames(const void* pcm16Stereo, int frames);
int FinishWaveCapture();

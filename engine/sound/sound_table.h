// The sound table: SoundHandle values, their SoundHandleRecord, the buffer set of a
// record and the process-wide state of the sound layer.
#pragma once
#include <cstdint>

#include "engine/sound/sound_buf.h"
#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_format.h"
#include "engine/sound/sound_lock.h"
#include "engine/system/handles.h"

struct IDirectSound;
struct IDirectSoundBuffer;
struct IDirectMusicLoader8;
struct IDirectMusicPerformance8;

constexpr int kMaxSoundHandles = 32768;
constexpr int kMaxSoundBuffers = 10;
constexpr int kMaxStreamSources = 3;
constexpr int kSoundHandleKind = 2;
constexpr int kMaxHandleCheck = 2047;  // checks run 0..2046

// One input of a streamed sound.
struct StreamSource {
  int8_t repeatCount;  // -1 loops for ever from the loop start, n >= 0 plays n + 1 times
  int32_t creationType;
  void* data;          // owned
  int32_t dataSize;
  DataStream stream;
  MemoryStream* memoryStream;
  int32_t loopStart;   // samples
  SoundConverter converter;
};

struct SoundHandleRecord {
  int32_t check;
  int32_t pendingJobs;
  int32_t jobSlot;
  SoundBuf buffers[kMaxSoundBuffers];
  SoundWaveFormat format;
  int32_t streamed;
  // Stream fields (used by streaming sounds).
  int32_t streamPlayType;
  int32_t bufferOwner;
  int32_t sharerCount;
  int32_t bufferUser;
  int32_t deletionDeferred;
  int32_t streamBufferSize;
  int32_t writePosition;
  int32_t refillZoneStart;
  StreamSource sources[kMaxStreamSources];
  uint8_t engineOpened[kMaxStreamSources];
  int32_t sourceCount;
  int32_t currentSource;
  int32_t repeatCounter;
  int32_t sourcePosition;
  int32_t totalSamples;
  int32_t playedBytes;
  uint32_t lastCursor;
  uint8_t primed;
  uint8_t dataEnded;
  uint8_t boundaryPending;
  uint8_t endReached;
  int32_t boundaryOffset;
  // Positions along the stream since priming, in bytes, unwrapped: how far the cursor
  // has moved, how far the data is written, where the data ended and where the first
  // loop boundary not yet passed lies. Later boundaries follow it every boundaryPeriod
  // bytes (one loop's length), boundaryCount in all.
  int64_t playTravel;
  int64_t writeTravel;
  int64_t endTravel;
  int64_t boundaryTravel;
  int64_t boundaryPeriod;
  int32_t boundaryCount;
  // Where the data written last began to come from one place of one source: its travel
  // and that source position. A sound whose buffer another takes goes back from there to
  // the place its cursor reached.
  int64_t runStartTravel;
  int32_t runStartPosition;
  // The clock just before and just after the last look at the cursor: the cursor was
  // read between the two.
  uint32_t lastLookStartMs;
  uint32_t lastLookMs;
  // 1 once the cursor has moved since the play began: from that look on, looks count
  // towards the pace, those that find it where it was too (a device moves it by whole
  // periods). This play's pace: microseconds of play at the buffer's rate and of the
  // clock over its recent looks (the device's, SoundSystemState, weighs in before it
  // is measured).
  uint8_t paceRunning;
  int64_t paceMovedUs;
  int64_t paceClockedUs;
  int64_t pacePrior;  // the device's pace when the play began (1024 = the buffer's rate)
  // Since the play began, in bytes: how far the clock would have taken the cursor at
  // the buffer's rate, and how far it went. The difference is what a mixer that fell
  // behind may still catch up.
  int64_t playClocked;
  int64_t playMoved;
  HandleChainNode streamListNode;
  // Whole sound.
  int32_t pcmSize;
  void* pcmData;
  int32_t* pcmRefCount;
  int32_t bufferCount;
  int32_t currentBuffer;
  int32_t volume;     // hundredths of a decibel, 0 .. -10000
  int32_t pan;
  int32_t frequency;
};

struct SoundTable {
  SoundHandleRecord* records[kMaxSoundHandles];
  int32_t liveCount;
  int32_t areaEnd;
  int32_t nextCheck;
};

// Process-wide state of the sound layer. directSound non-null means "running".
struct SoundSystemState {
  IDirectSound* directSound;
  IDirectSoundBuffer* primaryBuffer;
  IDirectSoundBuffer* silentBuffer;
  int32_t midiMode;  // 0 MCI, 1 DirectMusic
  IDirectMusicLoader8* musicLoader;
  IDirectMusicPerformance8* performance;
  int32_t musicMasterVolume;
  SoundLock* soundLock;
  SoundLock* rawSoundLock;
  // Load defaults, copied into a SoundLoadParams at every load.
  int32_t creationType;
  int32_t decoderDisableBits;
  int32_t oggBytesPerSample;
  int32_t useOlderVorbisfile;
  // The list of streamed sounds, between two sentinels.
  HandleChainNode streamListHead;
  HandleChainNode streamListTail;
  // The device's pace: one mixer moves every buffer's cursor, so the looks of every
  // stream and play measure it. Microseconds of play at each buffer's rate and of the
  // clock, over recent looks.
  int64_t paceMovedUs;
  int64_t paceClockedUs;
};

// Operations of the sound layer's higher units that lower ones need: deleting a sound
// stops it first, and a streamed play that waits waits as every play does. The layer's
// start-up fills them (BeginSoundStartup).
struct SoundImports {
  int (*stopStreamSound)(int sound);
  int (*stopSoundHandle)(int sound);
  // A play that waits: returns once the sound has stopped playing or quit was asked.
  void (*waitWhileSoundPlays)(int sound);
};
SoundImports& SoundLayerImports();

SoundSystemState& SoundState();
SoundTable& SoundHandles();
inline bool SoundSystemRunning() { return SoundState().directSound != nullptr; }

// Looks a sound up: the record, or null for an invalid or stale handle (and, unless
// `skipPendingTest`, for a record with a pending load job). The lookup takes the sound
// lock; a record found without a pending job is no longer touched by a loader thread.
SoundHandleRecord* FindSoundRecord(int sound, bool skipPendingTest = false);

int AddSoundData(int existing);
int MarkSoundAsyncLoad(int sound, int jobSlot);
int DeleteSoundHandle(int sound);
// Whether a handle's sound is there to play, still loading on a loader thread, or gone
// (deleted, its load failed, or never a sound).
enum SoundLoadState { kSoundGone = -1, kSoundLoaded = 0, kSoundLoading = 1 };
int GetSoundLoadState(int sound);
// Samples of the whole sound: the streamed total, or the PCM bytes over the block align.
int SoundTotalSamples(const SoundHandleRecord* record);
int DeleteAllSoundHandles();
int SetSoundCreationType(int type);
int GetSoundCreationType();
int SetSoundDecoderDisableBits(int bits);
int GetSoundDecoderDisableBits();
int CreateSoundHandleBuffers(const SoundWaveFormat* format, int bufferBytes, int streamed,
                             int bufferCount, int sound, int async);
// Start-up resets the load defaults.
void ResetSoundLoadDefaults();

// Closes what a stream source holds (converter, data block, memory stream).
void ReleaseStreamSource(StreamSource* source);

// The list of streamed sounds (newest first); starting it anew also forgets the
// device's pace.
void ResetStreamSoundList();
void AddToStreamSoundList(int sound, SoundHandleRecord* record);
void RemoveFromStreamSoundList(SoundHandleRecord* record);

/*
 * Keeps sound buffers in plain memory and works out where playback would be, without sending sound
 * anywhere. Creating or duplicating stores a HostBuffer in the SoundBuf and sets valid; later
 * calls check valid, then work through that pointer. Duplicates share one counted block of samples
 * but have their own cursor, volume and rate. No timer moves the cursor: CurrentPosition derives
 * it from a start position and a start clock, so a call that changes playback must settle both.
 */
#include "engine/sound/host/sound_buf_host.h"

#include <atomic>
#include <cstring>
#include <string>

#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {

// Sample bytes shared by a buffer and its duplicates. refs counts the HostBuffers pointing here,
// and the release that brings it to zero frees the block.
struct HostPcm {
  uint8_t* bytes;
  int refs;
};

struct HostBuffer {
  HostPcm* pcm;
  uint32_t size;
  SoundWaveFormat format;
  uint32_t flags;
  int playing;
  int looping;
  // Cursor in bytes as it stood when startClock was read. While the buffer is stopped, this is the
  // cursor itself.
  uint32_t startPosition;
  uint32_t startClock;
  int volume;
  int pan;
  int frequency;
};

constexpr uint32_t kMinBufferBytes = 4;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;

// The stream thread and the game's thread call the buffers of different sounds at once:
// what all buffers share is counted atomically, and the call log has a lock of its own
// (only there: a lock around every call would order the engine's own accesses and hide
// their races from the thread checker).
std::atomic<int> g_liveBuffers{0};
// Nonzero makes CurrentPosition return the stored position even for a playing buffer.
std::atomic<int> g_frozen{0};
HostSoundFaults g_faults{};
std::string g_calls;
LazyPlatformLock g_callsLock;

// The DirectSound pointer in a SoundBuf really holds a HostBuffer, so it may only be cast back
// here, never called through.
HostBuffer* Buffer(const SoundBuf* buf) { return reinterpret_cast<HostBuffer*>(buf->buffer); }

struct CallLogLock : LazyPlatformLockScope {
  CallLogLock() : LazyPlatformLockScope(&g_callsLock) {}
};

void Record(const char* call) {
  CallLogLock lock;
  g_calls += call;
  g_calls += ';';
}

// The buffer moves at its frequency, as a device plays it.
uint64_t BytesPerSecond(const HostBuffer* b) {
  // With no usable frequency the format's own byte rate counts. A buffer created without a format
  // has zero there too, so its cursor stands still.
  if (b->frequency <= 0) return b->format.avgBytesPerSec;
  return uint64_t(b->frequency) * b->format.blockAlign;
}

// Brings the cursor up to date with the clock; a one-shot play ends at the end.
uint32_t CurrentPosition(HostBuffer* b) {
  if (!b->playing || g_frozen || b->size == 0) return b->startPosition;
  // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  uint32_t elapsed = PlatformMillisecondClock() - b->startClock;
  // At 44100 Hz with 4-byte blocks the rate is 176400 bytes a second, so 500 ms adds 88200. The
  // 64-bit product keeps long plays from overflowing.
  uint64_t advanced = b->startPosition + uint64_t(elapsed) * BytesPerSecond(b) / 1000;
  if (b->looping) return uint32_t(advanced % b->size);
  if (advanced >= b->size) {
    // The end is noticed only when someone asks for the position, so this function changes state
    // as well as reading it.
    b->playing = 0;
    b->startPosition = 0;
    return 0;
  }
  return uint32_t(advanced);
}

HostBuffer* NewBuffer() {
  auto* b = static_cast<HostBuffer*>(AllocMemZeroed(sizeof(HostBuffer), "", 0));
  if (b) ++g_liveBuffers;
  return b;
}

}  // namespace

int CreateSoundBuf(SoundBuf* buf, const SoundBufDesc* desc) {
  if (buf->valid) return -1;
  // Logged before the refusals below, so a refused creation still shows in the log.
  Record("create");
  // Zero in refuseCreateFlags switches the match off, so creations with flags of 0 cannot be
  // singled out.
  if (g_faults.refuseAllCreates || (g_faults.refuseCreateFlags && desc->flags == g_faults.refuseCreateFlags))
    return -1;
  // DirectSound refuses a secondary buffer outside 4 bytes .. 0x0FFFFFFF bytes.
  if (desc->bytes < kMinBufferBytes || desc->bytes > kMaxBufferBytes) return -1;
  HostBuffer* b = NewBuffer();
  if (!b) return -1;
  b->pcm = static_cast<HostPcm*>(AllocMemZeroed(sizeof(HostPcm), "", 0));
  b->pcm->bytes = static_cast<uint8_t*>(AllocMemZeroed(desc->bytes, "", 0));
  b->pcm->refs = 1;
  b->size = desc->bytes;
  if (desc->format) b->format = *desc->format;
  b->flags = desc->flags;
  b->frequency = desc->format ? int(desc->format->samplesPerSec) : 0;
  buf->buffer = reinterpret_cast<IDirectSoundBuffer*>(b);
  buf->valid = 1;
  return 0;
}

int DuplicateSoundBuf(SoundBuf* newBuf, const SoundBuf* source) {
  if (newBuf->valid || !source->valid) return -1;
  Record("duplicate");
  if (g_faults.refuseDuplicates) return -1;
  HostBuffer* s = Buffer(source);
  HostBuffer* b = NewBuffer();
  if (!b) return -1;
  *b = *s;
  // The copy above also took the play state. The duplicate starts stopped at 0 but inherits
  // volume, pan and frequency.
  b->playing = 0;
  b->startPosition = 0;
  ++b->pcm->refs;
  newBuf->buffer = reinterpret_cast<IDirectSoundBuffer*>(b);
  newBuf->valid = 1;
  return 0;
}

int ReleaseSoundBuf(SoundBuf* buf) {
  if (!buf->valid) return -1;
  HostBuffer* b = Buffer(buf);
  if (--b->pcm->refs == 0) {
    FreeMem(b->pcm->bytes);
    FreeMem(b->pcm);
  }
  FreeMem(b);
  --g_liveBuffers;
  buf->buffer = nullptr;
  buf->valid = 0;
  return 0;
}

int PlaySoundBuf(SoundBuf* buf, int loop) {
  if (!buf->valid) return -1;
  Record(loop ? "play-loop" : "play");
  if (g_faults.refusePlays) return int(0x80004005);
  HostBuffer* b = Buffer(buf);
  // Settle the cursor before restarting the clock. In the other order, playing an already playing
  // buffer would lose the time since the last start.
  b->startPosition = CurrentPosition(b);
  b->startClock = PlatformMillisecondClock();
  b->playing = 1;
  b->looping = loop != 0;
  return 0;
}

int StopSoundBuf(SoundBuf* buf) {
  if (!buf->valid) return -1;
  Record("stop");
  HostBuffer* b = Buffer(buf);
  // Must come before playing is cleared, because CurrentPosition ignores the clock for a stopped
  // buffer.
  b->startPosition = CurrentPosition(b);
  b->playing = 0;
  return 0;
}

int GetSoundBufStatus(SoundBuf* buf, uint32_t* status) {
  if (!buf->valid || g_faults.refuseStatus) return -1;
  HostBuffer* b = Buffer(buf);
  // Called for its side effect: a one-shot play that has run out clears playing here, before the
  // status is read.
  CurrentPosition(b);
  *status = b->playing ? (kBufStatusPlaying | (b->looping ? 0x4u : 0u)) : 0;
  return 0;
}

int LockSoundBuf(SoundBuf* buf, uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                 void** second, uint32_t* secondBytes) {
  if (!buf->valid || g_faults.refuseLocks) return -1;
  HostBuffer* b = Buffer(buf);
  if (offset >= b->size && b->size) return -1;
  if (bytes > b->size) bytes = b->size;
  // A range past the end wraps to the start. With size 1000, offset 900 and 300 bytes, the first
  // part is 100 bytes at 900 and the second 200 bytes at 0.
  uint32_t tail = b->size - offset;
  *first = b->pcm->bytes + offset;
  *firstBytes = bytes < tail ? bytes : tail;
  *second = bytes > tail ? b->pcm->bytes : nullptr;
  *secondBytes = bytes > tail ? bytes - tail : 0;
  return 0;
}

// Lock hands out pointers straight into the shared samples, so there is nothing to write back.
int UnlockSoundBuf(SoundBuf* buf, void*, uint32_t, void*, uint32_t) { return buf->valid ? 0 : -1; }

int SetSoundBufFrequency(SoundBuf* buf, int hz) {
  if (!buf->valid) return -1;
  HostBuffer* b = Buffer(buf);
  // The cursor keeps its place; from here it moves at the new rate.
  b->startPosition = CurrentPosition(b);
  b->startClock = PlatformMillisecondClock();
  b->frequency = hz;
  return 0;
}

int GetSoundBufFrequency(SoundBuf* buf, uint32_t* hz) {
  if (!buf->valid) return -1;
  HostBuffer* b = Buffer(buf);
  // With the clock frozen the cursor moves only by hand: at no rate against the clock.
  *hz = g_frozen ? 0 : b->frequency > 0 ? uint32_t(b->frequency) : b->format.samplesPerSec;
  return 0;
}

int SetSoundBufPan(SoundBuf* buf, int pan) {
  if (!buf->valid) return -1;
  Buffer(buf)->pan = pan;
  return 0;
}

int SetSoundBufVolume(SoundBuf* buf, int volume) {
  if (!buf->valid) return -1;
  Buffer(buf)->volume = volume;
  return 0;
}

int SetSoundBufPosition(SoundBuf* buf, uint32_t offset) {
  if (!buf->valid) return -1;
  Record("position");
  HostBuffer* b = Buffer(buf);
  b->startPosition = offset;
  b->startClock = PlatformMillisecondClock();
  return 0;
}

int GetSoundBufPlayCursor(SoundBuf* buf, uint32_t* cursor) {
  if (!buf->valid) return -1;
  *cursor = CurrentPosition(Buffer(buf));
  return 0;
}

int HostInspectSoundBuf(const SoundBuf* buf, HostBufferView* view) {
  if (!buf->valid) return -1;
  HostBuffer* b = Buffer(buf);
  *view = HostBufferView{b->playing, b->looping, CurrentPosition(b), b->volume, b->pan,
                         b->frequency, b->flags, b->size, b->pcm->bytes};
  return 0;
}

void HostSetPlayCursor(SoundBuf* buf, uint32_t position) {
  if (!buf->valid) return;
  HostBuffer* b = Buffer(buf);
  b->startPosition = position;
  b->startClock = PlatformMillisecondClock();
}

// startClock is not touched, so after unfreezing, a playing buffer's cursor also counts the time
// spent frozen.
void HostSoundFreezeClock(int frozen) { g_frozen = frozen; }
HostSoundFaults& HostFaults() { return g_faults; }
int HostLiveSoundBuffers() { return g_liveBuffers; }
// The text belongs to g_calls, so read it before the next recorded call or clear, which may move
// or change it.
const char* HostSoundCallLog() {
  CallLogLock lock;
  return g_calls.c_str();
}
void HostClearSoundCallLog() {
  CallLogLock lock;
  g_calls.clear();
}

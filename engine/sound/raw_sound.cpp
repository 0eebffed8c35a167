/*
 * Streams raw PCM through sound buffers treated as circles, and separately records 16-bit stereo
 * to a wave file. A player takes samples in through QueueRawSoundPlayer, which stores them in its
 * ring; each refill moves them from there to just ahead of the play cursor and writes silence
 * where the ring runs short. StartRawSoundPlayer does the first refill, after which
 * RefillAllRawSoundPlayers must be called often enough to stay ahead of the cursor. Stored sound
 * data shares the players' handle table and is told apart by its kind.
 */
#include "engine/sound/raw_sound.h"

#include <cstdio>
#include <cstring>

#include "engine/sound/sound_table.h"
#include "engine/system/memory.h"

namespace {

void* g_slots[kMaxRawSounds];
HandleTable g_table{g_slots, 0, 0, 0, kMaxRawSounds, HandleTypeRawSound};
HandleChainNode g_playersHead;
HandleChainNode g_playersTail;

struct WaveCapture {
  int32_t capturing;
  int32_t frames;
  std::FILE* file;
};
WaveCapture g_capture{};

constexpr uint32_t kPlayerBufferFlags =
    kBufCapsGetCurrentPosition2 | kBufCapsGlobalFocus | kBufCapsCtrlVolume | kBufCapsCtrlPan | kBufCapsCtrlFrequency;

// Functions that hold this lock call others that take it again, as starting a player does with the
// refill, so the lock must let its owner re-enter.
class RawLock : public ScopedSoundLock {
 public:
  RawLock() : ScopedSoundLock(SoundState().rawSoundLock) {}
};

HandleChainNode* PlayersHead() {
  // A null next means the chain was not set up yet; this happens on first use.
  if (!g_playersHead.next) InitHandleChain(&g_playersHead, &g_playersTail);
  return &g_playersHead;
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

int DeleteAllOfKind(int kind) {
  if (!SoundSystemRunning()) return -1;
  for (int slot = 0; slot < kMaxRawSounds; ++slot) {
    auto* r = static_cast<RawSoundRecord*>(g_slots[slot]);
    if (r && r->kind == kind) DeleteRawSound(r->header.handle, kind);
  }
  return 0;
}

// Has the cursor passed the end position since the last look (wrap-aware)?
bool CursorPassed(uint32_t last, uint32_t cursor, uint32_t end) {
  // Both ends count. Going from 100 to 300 passes 200; in a wrap from 900 to 50, ends at 950 and
  // 20 are passed but 500 is not. A cursor that has not moved passes nothing.
  if (last < cursor) return last <= end && end <= cursor;
  if (cursor < last) return end >= last || end <= cursor;
  return false;
}

bool InZone(uint32_t cursor, uint32_t zoneStart, uint32_t write) {
  // The second case is a zone that wraps: from 800 to a write position of 100, cursors 900 and 50
  // are inside and 500 is not.
  if (zoneStart <= write) return zoneStart <= cursor && cursor <= write;
  return cursor >= zoneStart || cursor <= write;
}

// Copies `bytes` from the ring into the region pieces, then `silence` bytes of silence.
void WriteRegions(RawSoundRecord* p, uint8_t* pieces[2], const uint32_t lengths[2], uint32_t bytes,
                  uint32_t silence) {
  // 8-bit samples are unsigned; every wider width is signed (or float), silent at 0.
  uint8_t fill = p->format.bitsPerSample == 8 ? 0x7F : 0;
  // Both budgets carry over to the second piece. With 300 bytes of sound, 100 of silence and
  // pieces of 250 and 150, the first takes 250 of sound, the second 50 of sound and all the
  // silence.
  for (int i = 0; i < 2; ++i) {
    if (!pieces[i]) continue;
    uint32_t n = bytes < lengths[i] ? bytes : lengths[i];
    if (n) ReadRingBuffer(&p->ring, pieces[i], int(n), 0);
    bytes -= n;
    uint32_t room = lengths[i] - n;
    uint32_t s = silence < room ? silence : room;
    if (s) std::memset(pieces[i] + n, fill, s);
    silence -= s;
  }
}

}  // namespace

RawSoundRecord* FindRawSound(int rawSound) {
  return static_cast<RawSoundRecord*>(LookupHandleRecord(&g_table, rawSound));
}

int DeleteRawSound(int rawSound, int kind) {
  RawLock lock;
  RawSoundRecord* r = FindRawSound(rawSound);
  if (!r || r->kind != kind) return -1;
  if (kind == kRawSoundPlayer) {
    ReleaseRingBuffer(&r->ring);
    if (r->buffer.valid) ReleaseSoundBuf(&r->buffer);
    // The node lies inside the record, so it must leave the chain before the record is removed, or
    // the refill walk would follow freed memory. A null previous means it was never linked.
    if (r->node.previous) RemoveHandleChainNode(&r->node);
  } else {
    FreeMem(r->pcm);
  }
  return RemoveHandleRecord(&g_table, rawSound, nullptr);
}

int DeleteAllRawSoundData() { return DeleteAllOfKind(kRawSoundData); }
int DeleteAllRawSoundPlayers() { return DeleteAllOfKind(kRawSoundPlayer); }

int RefillRawSoundPlayer(RawSoundRecord* p) {
  if (!p->playing) return 0;
  RawLock lock;
  uint32_t cursor = uint32_t(-1);
  if (!p->buffer.valid || GetSoundBufPlayCursor(&p->buffer, &cursor) != 0) cursor = uint32_t(-1);
  // endPosition is where queued sound ran out in the buffer, -1 for nowhere. This stands before
  // the zone test so that each call moves lastCursor, even one that writes nothing.
  if (p->endPosition != -1 && !p->ended) {
    if (CursorPassed(p->lastCursor, cursor, uint32_t(p->endPosition))) {
      p->ended = 1;
    } else {
      p->lastCursor = cursor;
    }
  }
  int32_t size = p->bufferSize;
  int32_t align = p->format.blockAlign ? p->format.blockAlign : 1;
  // The zone is the stretch of writeAhead bytes behind the write position. While the cursor is
  // outside it, enough is still written ahead and nothing needs doing.
  int32_t zoneStart = p->writePosition - p->writeAhead;
  if (zoneStart < 0) zoneStart += size;
  if (zoneStart != p->writePosition && !InZone(cursor, uint32_t(zoneStart), uint32_t(p->writePosition))) return 0;

  // The amount is chosen to put the write position twice writeAhead past the cursor, less any part
  // block. With size 1000, writeAhead 300, write position 400 and cursor 150, the zone starts at
  // 100, so 300 + 50 bytes are written and the position becomes 750. On a first call with both at
  // 0, twice writeAhead is written.
  uint32_t sinceZone = cursor >= uint32_t(zoneStart) ? cursor - uint32_t(zoneStart) : uint32_t(size) - uint32_t(zoneStart) + cursor;
  int32_t frames = int32_t((uint32_t(p->writeAhead) + sinceZone) / uint32_t(align));
  int32_t storedFrames = p->ring.stored / align;
  // The smaller count wins, so the ring is never asked for more than it stores.
  int32_t queued = p->queuedFrames < storedFrames ? p->queuedFrames : storedFrames;
  int32_t fromRing = frames < queued ? frames : queued;
  int32_t silent = frames - fromRing;

  void* first = nullptr;
  void* second = nullptr;
  uint32_t lengths[2] = {0, 0};
  uint32_t bytes = uint32_t(frames * align);
  // The ring, the queued count and the write position change only after the lock succeeds, so a
  // failure here loses no sound.
  if (LockSoundBuf(&p->buffer, uint32_t(p->writePosition), bytes, &first, &lengths[0], &second, &lengths[1]) != 0)
    return -1;
  // Marks the first byte of silence, and only once while the silence lasts. With size 1000,
  // writing 150 bytes of sound at 900 puts the mark at 50.
  if (silent > 0 && p->endPosition == -1) {
    int32_t end = p->writePosition + fromRing * align;
    p->endPosition = end >= size ? end - size : end;
    p->lastCursor = cursor;
    p->ended = 0;
  }
  // Sound is flowing again after the old end was heard, so the mark is dropped and the next
  // shortage can set its own.
  if (p->ended && fromRing > 0) {
    p->ended = 0;
    p->lastCursor = 0;
    p->endPosition = -1;
  }
  p->queuedFrames -= fromRing;
  uint8_t* pieces[2] = {static_cast<uint8_t*>(first), static_cast<uint8_t*>(second)};
  WriteRegions(p, pieces, lengths, uint32_t(fromRing * align), uint32_t(silent * align));
  UnlockSoundBuf(&p->buffer, first, lengths[0], second, lengths[1]);
  int32_t w = p->writePosition + int32_t(bytes);
  // One subtraction is enough, as a refill writes at most twice writeAhead, which fits in the
  // buffer.
  p->writePosition = w >= size ? w - size : w;
  return 0;
}

int RefillAllRawSoundPlayers() {
  if (!SoundSystemRunning()) return -1;
  RawLock lock;
  for (HandleChainNode* n = PlayersHead()->next; n && n != &g_playersTail; n = n->next) {
    auto* p = static_cast<RawSoundRecord*>(n->data);
    if (p->playing) RefillRawSoundPlayer(p);
  }
  return 0;
}

int AddRawSoundData(const SoundWaveFormat* format, const void* pcm, int bytes) {
  if (!SoundSystemRunning() || bytes < 0) return -1;
  RawLock lock;
  void* copy = AllocMem(size_t(bytes > 0 ? bytes : 1), "", 0);
  if (!copy) return -1;
  int handle = AddHandleRecord(&g_table, sizeof(RawSoundRecord), "", 0);
  if (handle == -1) {
    FreeMem(copy);
    return -1;
  }
  RawSoundRecord* r = FindRawSound(handle);
  r->kind = kRawSoundData;
  r->format = *format;
  if (bytes) std::memcpy(copy, pcm, size_t(bytes));
  r->pcm = copy;
  return handle;
}

int AddRawSoundPlayer(const SoundWaveFormat* format, int bufferBytes, int writeAheadBytes) {
  // A refill can write twice the write-ahead, hence the limit of half the buffer. Block size is a
  // divisor here and in the queueing.
  if (!SoundSystemRunning() || format->blockAlign == 0 || bufferBytes <= 0 || writeAheadBytes <= 0 ||
      writeAheadBytes * 2 > bufferBytes)
    return -1;
  RawLock lock;
  int handle = AddHandleRecord(&g_table, sizeof(RawSoundRecord), "", 0);
  if (handle == -1) return -1;
  RawSoundRecord* r = FindRawSound(handle);
  r->kind = kRawSoundPlayer;
  r->format = *format;
  int32_t align = format->blockAlign;
  // Both sizes are cut to whole blocks so the write position stays on a frame boundary: with
  // 4-byte blocks, 4099 becomes 4096.
  r->bufferSize = bufferBytes / align * align;
  r->writeAhead = writeAheadBytes / align * align;
  r->endPosition = -1;
  SoundBufDesc desc{kPlayerBufferFlags, uint32_t(r->bufferSize), format};
  if (CreateSoundBuf(&r->buffer, &desc) != 0) {
    RemoveHandleRecord(&g_table, handle, nullptr);
    return -1;
  }
  // Linked last, so the refill walk meets no player without a sound buffer.
  AddHandleChainNode(PlayersHead(), &r->node, handle, r);
  return handle;
}

int QueueRawSoundPlayer(int player, const void* pcm, int bytes) {
  RawLock lock;
  RawSoundRecord* r = FindRawSound(player);
  if (!r || r->kind != kRawSoundPlayer || bytes < 0) return -1;
  // A part block at the end is dropped, which keeps the ring aligned to frames.
  int whole = bytes / r->format.blockAlign * r->format.blockAlign;
  if (WriteRingBuffer(&r->ring, pcm, whole) != 0) {
    // With a count of 0 the refill plays silence, whatever the ring still holds.
    r->queuedFrames = 0;
    return -1;
  }
  r->queuedFrames += whole / r->format.blockAlign;
  return 0;
}

int StartRawSoundPlayer(int player) {
  RawLock lock;
  RawSoundRecord* r = FindRawSound(player);
  if (!r || r->kind != kRawSoundPlayer) return -1;
  // Set before the refill, which returns at once for a player that is not playing; the buffer is
  // thus filled before it sounds.
  r->playing = 1;
  if (RefillRawSoundPlayer(r) != 0 || PlaySoundBuf(&r->buffer, 1) != 0) {
    r->playing = 0;
    return -1;
  }
  return 0;
}

int StartWaveCapture(const char* path) {
  if (g_capture.capturing) return -1;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return -1;
  // Zeros hold the header's place until FinishWaveCapture knows the length.
  uint8_t room[kWaveCaptureHeaderBytes] = {};
  if (std::fwrite(room, 1, sizeof room, file) != sizeof room) {
    std::fclose(file);
    return -1;
  }
  g_capture = WaveCapture{1, 0, file};
  return 0;
}

int WriteWaveCaptureFrames(const void* pcm16Stereo, int frames) {
  if (!g_capture.capturing || frames < 0) return -1;
  // Counts in 4-byte stereo frames, so after a short write the header will cover only the whole
  // frames that were written.
  size_t written = std::fwrite(pcm16Stereo, 4, size_t(frames), g_capture.file);
  g_capture.frames += int32_t(written);
  return written == size_t(frames) ? 0 : -1;
}

int FinishWaveCapture() {
  if (!g_capture.capturing) return -1;
  uint8_t h[kWaveCaptureHeaderBytes];
  uint32_t dataBytes = uint32_t(g_capture.frames) * 4;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 26 for the format chunk and 8
  // for the data chunk's head make 38.
  PutLe32(h + 4, dataBytes + 38);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 18);
  PutLe16(h + 20, kWaveFormatPcm);
  PutLe16(h + 22, 2);
  // The rate is fixed, so captured frames must be 44100 Hz; 44100 frames of 4 bytes give the
  // 176400 bytes a second below.
  PutLe32(h + 24, 44100);
  PutLe32(h + 28, 176400);
  PutLe16(h + 32, 4);
  PutLe16(h + 34, 16);
  PutLe16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  PutLe32(h + 42, dataBytes);
  std::fseek(g_capture.file, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, g_capture.file);
  std::fclose(g_capture.file);
  g_capture = WaveCapture{};
  return 0;
}

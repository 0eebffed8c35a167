/*
 * Turns sound handles into records and carries each record from creation to release. AddSoundData
 * hands out an empty record, CreateSoundHandleBuffers gives it either one stream buffer on the
 * refill list or a set of whole-sound buffers, and DeleteSoundHandle stops the sound and takes it
 * all down again. Other calls reach a record through FindSoundRecord, which rejects stale handles
 * and, unless told otherwise, records still loading. The table and its records are shared with
 * loader threads and the stream thread, so changes to the table are made under the sound lock.
 */
#include "engine/sound/sound_table.h"

#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/stream_sizes.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"

namespace {

constexpr uint32_t kWholeBufferFlags =
    kBufCapsGlobalFocus | kBufCapsCtrlVolume | kBufCapsCtrlPan | kBufCapsCtrlFrequency | kBufCapsStatic;
constexpr uint32_t kFallbackBufferFlags = kBufCapsCtrlVolume | kBufCapsCtrlPan | kBufCapsStatic;
constexpr uint32_t kStreamBufferFlags = kBufCapsGetCurrentPosition2 | kWholeBufferFlags;
static_assert(kWholeBufferFlags == 0x80E2 && kFallbackBufferFlags == 0xC2 && kStreamBufferFlags == 0x180E2,
              "buffer flags");

// Slot in bits 0-15, check in bits 16-26, and 0x1000 shifted by 16 puts kind 2 in bits 27-30. Slot
// 5 with check 3 gives 0x10030005.
int MakeSoundHandle(int slot, int check) { return slot | (check | 0x1000) << 16; }

void ReleaseBufferSet(SoundHandleRecord* r) {
  for (SoundBuf& b : r->buffers) {
    if (b.valid) ReleaseSoundBuf(&b);
  }
}

void ReleaseWholeSound(SoundHandleRecord* r) {
  ReleaseBufferSet(r);
  // Records may share one block of PCM data; the one that brings the count to zero frees both the
  // data and the counter.
  if (r->pcmRefCount && --*r->pcmRefCount == 0) {
    FreeMem(r->pcmData);
    FreeMem(r->pcmRefCount);
  }
  r->pcmData = nullptr;
  r->pcmRefCount = nullptr;
}

void ReleaseStreamSources(SoundHandleRecord* r) {
  RemoveFromStreamSoundList(r);
  for (int i = 0; i < r->sourceCount && i < kMaxStreamSources; ++i) {
    StreamSource& s = r->sources[i];
    // Copied out before the source is released, so that the converter is closed first and the file
    // under it last. Only files marked in engineOpened are closed here.
    DataStream file = s.converter.stream;
    ReleaseStreamSource(&s);
    if (r->engineOpened[i] && s.creationType == kSoundCreateStreamFile && file.functions.close)
      file.functions.close(file.handle);
  }
  ReleaseSoundBuf(&r->buffers[0]);
}

void FreeSlot(int slot) {
  SoundTable& t = SoundHandles();
  FreeMem(t.records[slot]);
  t.records[slot] = nullptr;
  --t.liveCount;
  // Freeing the last used slot pulls the end back over any holes below it: with slots 0, 1 and 4
  // in use, freeing 4 takes areaEnd from 5 to 2.
  if (slot + 1 == t.areaEnd) {
    while (t.areaEnd > 0 && !t.records[t.areaEnd - 1]) --t.areaEnd;
  }
}

}  // namespace

void ReleaseStreamSource(StreamSource* s) {
  if (s->converter.open) CloseSoundConverter(&s->converter);
  FreeMem(s->data);
  s->data = nullptr;
  if (s->memoryStream) CloseMemoryStream(s->memoryStream);
  s->memoryStream = nullptr;
}

void ResetStreamSoundList() {
  SoundSystemState& s = SoundState();
  InitHandleChain(&s.streamListHead, &s.streamListTail);
  // A new device: its pace is measured anew.
  s.paceMovedUs = 0;
  s.paceClockedUs = 0;
}

// Under the sound lock: the stream thread walks the list while loads add to it.
void AddToStreamSoundList(int sound, SoundHandleRecord* r) {
  ScopedSoundLock lock(SoundState().soundLock);
  AddHandleChainNode(&SoundState().streamListHead, &r->streamListNode, sound, r);
}

void RemoveFromStreamSoundList(SoundHandleRecord* r) {
  // A null previous link means the record is not in the list. Clearing the node afterwards makes a
  // second removal do nothing.
  if (r->streamListNode.previous) RemoveHandleChainNode(&r->streamListNode);
  r->streamListNode = HandleChainNode{};
}

SoundImports& SoundLayerImports() {
  static SoundImports imports{};
  return imports;
}

SoundSystemState& SoundState() {
  // The values go by position: the 2 is oggBytesPerSample. A field added ahead of it in the struct
  // needs its value added here too.
  static SoundSystemState state{nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, 0, 2, 0};
  return state;
}

SoundTable& SoundHandles() {
  static SoundTable table{};
  return table;
}

void ResetSoundLoadDefaults() {
  SoundSystemState& s = SoundState();
  s.creationType = kSoundCreateMemory;
  s.oggBytesPerSample = 2;
}

SoundHandleRecord* FindSoundRecord(int sound, bool skipPendingTest) {
  if (sound < 0 || ((sound >> 27) & 0xF) != kSoundHandleKind) return nullptr;
  int slot = sound & 0xFFFF;
  if (slot >= kMaxSoundHandles) return nullptr;
  // A loader thread ends its job under the sound lock: it lowers the pending count and,
  // when the load failed, frees the record in the same step.
  ScopedSoundLock lock(SoundState().soundLock);
  SoundHandleRecord* r = SoundHandles().records[slot];
  // A slot may have been reused since the handle was made; the check then differs and the old
  // handle finds nothing.
  if (!r || r->check != ((sound >> 16) & 0x7FF)) return nullptr;
  if (!skipPendingTest && r->pendingJobs != 0) return nullptr;
  return r;
}

int AddSoundData(int) {
  SoundSystemState& s = SoundState();
  SoundTable& t = SoundHandles();
  EnterSoundLock(s.soundLock);
  if (t.liveCount >= kMaxSoundHandles) {
    WriteLog("サウンドの数が許容量を越えました\n");
    LeaveSoundLock(s.soundLock);
    return -1;
  }
  // New records go on at the end of the used area. Only when that has reached the table's limit is
  // the first hole searched for, and the live count tested above guarantees there is one.
  int slot = t.areaEnd;
  if (slot >= kMaxSoundHandles) {
    slot = 0;
    while (t.records[slot]) ++slot;
  }
  auto* r = static_cast<SoundHandleRecord*>(AllocMemZeroed(sizeof(SoundHandleRecord), "", 0));
  if (!r) {
    WriteLog("メモリ領域の確保に失敗しました in AddSoundData");
    LeaveSoundLock(s.soundLock);
    return -1;
  }
  // DeleteSoundHandle takes -1 as "no owner", so the zeroed memory alone would not do.
  r->bufferOwner = -1;
  r->bufferUser = -1;
  r->check = t.nextCheck;
  t.nextCheck = t.nextCheck + 1 >= kMaxHandleCheck ? 0 : t.nextCheck + 1;
  t.records[slot] = r;
  ++t.liveCount;
  int end = slot + 1 > t.liveCount ? slot + 1 : t.liveCount;
  if (end > t.areaEnd) t.areaEnd = end;
  int handle = MakeSoundHandle(slot, r->check);
  LeaveSoundLock(s.soundLock);
  return handle;
}

int MarkSoundAsyncLoad(int sound, int jobSlot) {
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  if (!r) return -1;
  // From here until the count is back at zero, FindSoundRecord hides the record from callers that
  // do not skip the pending test.
  ++r->pendingJobs;
  r->jobSlot = jobSlot;
  return 0;
}

namespace {
int PendingSoundJobs(int sound) {
  SoundLock* lock = SoundState().soundLock;
  // Held over both the lookup and the read, or a failing load could free the record between them.
  EnterSoundLock(lock);
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  const int pending = r ? r->pendingJobs : 0;
  LeaveSoundLock(lock);
  return pending;
}
}  // namespace

int GetSoundLoadState(int sound) {
  SoundLock* lock = SoundState().soundLock;
  EnterSoundLock(lock);
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  const int state = !r ? kSoundGone : r->pendingJobs > 0 ? kSoundLoading : kSoundLoaded;
  LeaveSoundLock(lock);
  return state;
}

int DeleteSoundHandle(int sound) {
  if (!SoundSystemRunning()) return -1;
  SoundSystemState& s = SoundState();
  EnterSoundLock(s.soundLock);
  LockAsyncLoadTable();
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  if (!r) {
    LeaveSoundLock(s.soundLock);
    UnlockAsyncLoadTable();
    return -1;
  }
  if (r->pendingJobs > 0 && CancelSoundLoadJob(r->jobSlot) == -2) {
    // The job runs: let it finish, serving what it asks of the main thread. A job
    // that fails deletes the sound itself, so the record is looked up again each time.
    UnlockAsyncLoadTable();
    // Both locks are let go before the wait, since the job needs the sound lock to end.
    LeaveSoundLock(s.soundLock);
    while (PendingSoundJobs(sound) > 0 && !StartedLoadsAbandoned()) ServeMainThreadRequests();
    EnterSoundLock(s.soundLock);
    LockAsyncLoadTable();
    r = FindSoundRecord(sound, true);
    if (!r) {
      UnlockAsyncLoadTable();
      LeaveSoundLock(s.soundLock);
      return 0;
    }
  }

  if (r->streamed) {
    SoundLayerImports().stopStreamSound(sound);
  } else if (r->buffers[0].valid) {
    SoundLayerImports().stopSoundHandle(sound);
  }

  if (r->streamed) {
    // A sound that took over another's buffer gives up its share here. If A's deletion was put off
    // while B shared its buffer, deleting B brings A's count to 0 and finishes A as well.
    SoundHandleRecord* owner = r->bufferOwner != -1 ? FindSoundRecord(r->bufferOwner) : nullptr;
    if (owner) {
      --owner->sharerCount;
      if (owner->deletionDeferred && owner->sharerCount <= 0) DeleteSoundHandle(r->bufferOwner);
    }
    // Others still use this sound's buffer, so the record stays in the table and the caller still
    // gets 0; deleting the last sharer completes the job.
    if (r->sharerCount > 0) {
      r->deletionDeferred = 1;
      LeaveSoundLock(s.soundLock);
      UnlockAsyncLoadTable();
      return 0;
    }
    ReleaseStreamSources(r);
  } else {
    ReleaseWholeSound(r);
  }
  FreeSlot(sound & 0xFFFF);
  LeaveSoundLock(s.soundLock);
  UnlockAsyncLoadTable();
  return 0;
}

int SoundTotalSamples(const SoundHandleRecord* r) {
  if (r->streamed) return r->totalSamples;
  // 176400 bytes at a block align of 4 make 44100 samples; a block align of 0 gives 0 rather than
  // a division by zero.
  return r->format.blockAlign ? r->pcmSize / r->format.blockAlign : 0;
}

int DeleteAllSoundHandles() {
  SoundTable& t = SoundHandles();
  for (int slot = 0; slot < kMaxSoundHandles; ++slot) {
    // A loader thread's failed job frees its record under the sound lock: the slot and
    // the record's check are read under it too. The deletion runs after it is left, so
    // that it can wait for a started job.
    int handle = -1;
    {
      ScopedSoundLock lock(SoundState().soundLock);
      if (t.records[slot]) handle = MakeSoundHandle(slot, t.records[slot]->check);
    }
    if (handle != -1) DeleteSoundHandle(handle);
  }
  return 0;
}

int SetSoundCreationType(int type) {
  if (type < 0 || type > 3) return -1;
  // Type 1 is stored as 0, so GetSoundCreationType never returns 1 after this call.
  SoundState().creationType = type == 1 ? 0 : type;
  return 0;
}

int GetSoundCreationType() { return SoundState().creationType; }

int SetSoundDecoderDisableBits(int bits) {
  SoundState().decoderDisableBits = bits;
  return 0;
}

int GetSoundDecoderDisableBits() { return SoundState().decoderDisableBits; }

int CreateSoundHandleBuffers(const SoundWaveFormat* format, int bufferBytes, int streamed, int bufferCount,
                             int sound, int async) {
  // An asynchronous load works on a record that is itself pending, so the pending test is skipped
  // for it.
  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r) return -1;
  if (streamed) {
    // The size comes from the format, one second of sound; bufferBytes and bufferCount count only
    // for whole sounds.
    SoundBufDesc desc{kStreamBufferFlags, uint32_t(StreamSizesOf(*format).bufferBytes), format};
    // A buffer the device refuses for the data's own format (a damaged block align)
    // fails the load, as a refused whole-sound buffer does.
    if (CreateSoundBuf(&r->buffers[0], &desc) != 0) {
      WriteLog("ストリーム風サウンドバッファの作成に失敗しました\n");
      return -1;
    }
    r->bufferCount = 1;
    r->streamed = 1;
    // Comes last, because the stream thread can reach the record as soon as it is listed.
    AddToStreamSoundList(sound, r);
    return 0;
  }
  if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
  if (bufferCount < 1) bufferCount = 1;
  SoundBufDesc desc{kWholeBufferFlags, uint32_t(bufferBytes), format};
  if (CreateSoundBuf(&r->buffers[0], &desc) != 0) {
    // The second try gives up global focus and frequency control, keeping volume and pan.
    desc.flags = kFallbackBufferFlags;
    if (CreateSoundBuf(&r->buffers[0], &desc) != 0) {
      ReleaseBufferSet(r);
      WriteLog("DirectSoundBuffer の作成に失敗しました\n");
      return -1;
    }
  }
  // A failed duplicate is no error: the sound keeps the buffers it has. If three are asked for and
  // the third fails, bufferCount is 2.
  int made = 1;
  while (made < bufferCount && DuplicateSoundBuf(&r->buffers[made], &r->buffers[0]) == 0) ++made;
  r->bufferCount = made;
  r->streamed = 0;
  return 0;
}

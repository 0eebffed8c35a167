/*
 * Keeps MIDI images in a slot table and plays one at a time, on the road the MIDI mode names.
 * Creating a music copies its bytes into a record and, in DirectMusic mode, builds a segment from
 * them; playing stops the current music first, then starts the new one. The end of a play is
 * learned in two ways: an MCI notice reaches HandleMidiNotify through the message pump, while
 * DirectMusic has to be polled. The playing flag of the MCI road belongs to the one shared device,
 * that of the DirectMusic road to each record.
 */
#include "engine/sound/music.h"

#include <cstring>

#include "engine/sound/sound_play.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_table.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"

namespace {

// A NORMAL DirectMusic play whose segment has not been seen playing by then is
// taken as one that never starts.
constexpr uint32_t kSegmentStartTimeoutMs = 3000;

// The 0x4000 lands on bit 30, which is kind 8 in the four bits from 27 up. Slot 3 with check 5
// gives 0x40050003.
int MakeMusicHandle(int slot, int check) { return slot | (check | 0x4000) << 16; }

bool DirectMusicMode() { return SoundState().midiMode == 1; }

// A handle outlives its music harmlessly: once the slot is empty or reused under another check
// number, the lookup gives null.
MusicHandleRecord* FindMusicRecord(int music) {
  if (music < 0 || ((music >> 27) & 0xF) != kMusicHandleKind) return nullptr;
  int slot = music & 0xFFFF;
  if (slot >= kMaxMusicHandles) return nullptr;
  MusicHandleRecord* r = Music().records[slot];
  if (!r || r->check != ((music >> 16) & 0x7FF)) return nullptr;
  return r;
}

uint32_t NowMs() {
  MusicPlatform& p = CurrentMusicPlatform();
  return p.milliseconds ? p.milliseconds() : 0;
}

void DeleteTempFileIfInUse() {
  MusicState& m = Music();
  if (!m.tempFileInUse) return;
  CurrentMusicPlatform().deleteFile(m.tempFileName);
  m.tempFileInUse = 0;
}

// Closes the MCI device when it plays (the stop path; the loop flag is clear).
void CloseMidiDevice() {
  MusicState& m = Music();
  if (!m.mciPlaying) return;
  CurrentMusicPlatform().mciClose(m.mciDevice);
  m.mciPlaying = 0;
}

// Works on the table only; the caller has freed the record. areaEnd stays one past the highest
// slot in use: with slots 0 and 3 live, freeing 3 takes it from 4 to 1.
void FreeMusicSlot(int slot) {
  MusicState& m = Music();
  m.records[slot] = nullptr;
  --m.liveCount;
  if (slot + 1 == m.areaEnd) {
    while (m.areaEnd > 0 && !m.records[m.areaEnd - 1]) --m.areaEnd;
  }
}

int PlayThroughMci(MusicHandleRecord* r) {
  MusicState& m = Music();
  MusicPlatform& p = CurrentMusicPlatform();
  // Removes the file of an earlier play before writeTempFile overwrites the only note of its name.
  if (m.tempFileName[0]) p.deleteFile(m.tempFileName);
  if (p.writeTempFile(m.tempFileName, r->data, r->size) != 0) {
    m.tempFileName[0] = '\0';
    return -1;
  }
  uint32_t device = 0;
  if (p.mciOpen(m.tempFileName, &device) != 0) {
    p.deleteFile(m.tempFileName);
    return -1;
  }
  m.mciDevice = device;
  uint32_t port = 0;
  if (p.mciStatusPort(device, &port) != 0) {
    p.mciClose(device);
    WriteLog("ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
    p.deleteFile(m.tempFileName);
    return -1;
  }
  if (port != kMidiMapperPort) {
    p.mciClose(device);
    WriteLog("ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
    return -1;
  }
  if (p.mciPlay(device, 0) != 0) {
    p.mciClose(device);
    WriteLog("ＭＩＤＩ演奏に失敗しました\n");
    return -1;
  }
  // Set only once the device plays, so a later stop knows there is a file to delete.
  m.tempFileInUse = 1;
  return 0;
}

}  // namespace

MusicState& Music() {
  static MusicState state{-1, 0, 0, 0, {}, 0, 0, 0, 0, {}};
  return state;
}

int AddMusicData() {
  if (!SoundSystemRunning()) return -1;
  MusicState& m = Music();
  if (m.liveCount >= kMaxMusicHandles) {
    WriteLog("ミュージックデータの数が許容量を越えました終了します");
    return -1;
  }
  int slot = m.areaEnd;
  // Slots are handed out upward until the area reaches the table's end, then the first hole is
  // taken. The liveCount test above guarantees a hole, so the search ends.
  if (slot >= kMaxMusicHandles) {
    slot = 0;
    while (m.records[slot]) ++slot;
  }
  auto* r = static_cast<MusicHandleRecord*>(AllocMemZeroed(sizeof(MusicHandleRecord), "", 0));
  if (!r) {
    WriteLog("メモリ領域の確保に失敗しました in AddMusicData");
    return -1;
  }
  r->check = m.nextCheck;
  // Check numbers run from 0 to 2046 and so fit the 11 bits that FindMusicRecord compares.
  m.nextCheck = m.nextCheck >= 2046 ? 0 : m.nextCheck + 1;
  m.records[slot] = r;
  ++m.liveCount;
  if (slot == m.areaEnd) ++m.areaEnd;
  return MakeMusicHandle(slot, r->check);
}

int CreateMusicFromMemory(const void* data, int size) {
  if (!SoundSystemRunning() || size < 0 || (size > 0 && data == nullptr)) return -1;
  int music = AddMusicData();
  if (music == -1) return -1;
  MusicHandleRecord* r = FindMusicRecord(music);
  // An empty image still gets one byte, so a null pointer means failure alone.
  r->data = AllocMem(size_t(size > 0 ? size : 1), "", 0);
  if (!r->data) {
    WriteLog("ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
    DeleteMusicHandle(music);
    return -1;
  }
  if (size > 0) std::memcpy(r->data, data, size_t(size));
  r->size = size;
  if (DirectMusicMode() && CurrentMusicPlatform().createSegment(r->data, size, &r->segment) != 0) {
    // Cleared so that DeleteMusicHandle does not release a segment that was never made.
    r->segment = nullptr;
    WriteLog("ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n");
    DeleteMusicHandle(music);
    return -1;
  }
  r->playing = 0;
  return music;
}

int LoadMusicMem(const char* fileName) {
  if (!SoundSystemRunning()) return -1;
  StreamHandle file = OpenStreamFile(fileName, 0, 1, 0);
  if (!file) {
    WriteLogFormat("ミュージックファイル %s の読み込みに失敗しました in LoadMusicMem", fileName);
    return -1;
  }
  const StreamFunctionSet& f = *GetFileStreamFunctions();
  f.seek(file, 0, 2);
  int64_t length = f.tell(file);
  f.seek(file, 0, 0);
  // A failed tell (negative) or a length beyond an int leaves the block null and takes the same
  // exit as a failed allocation.
  void* block = length >= 0 && length <= INT32_MAX ? AllocMem(size_t(length > 0 ? length : 1), "", 0) : nullptr;
  if (!block) {
    WriteLogFormat("ミュージックファイル %s を読み込むメモリ領域の確保に失敗しました in LoadMusicMem", fileName);
    f.close(file);
    return -1;
  }
  // After a short read the music is made from the bytes that did arrive.
  int size = int(f.read(block, 1, size_t(length), file));
  f.close(file);
  int music = CreateMusicFromMemory(block, size);
  FreeMem(block);
  return music;
}

int PlayMusicHandle(int music, int playType) {
  if (!SoundSystemRunning()) return -1;
  MusicHandleRecord* r = FindMusicRecord(music);
  if (!r) return -1;
  MusicState& m = Music();
  // currentMusic is not reset when its music is deleted, so it may name nothing by now.
  if (FindMusicRecord(m.currentMusic)) StopMusicHandle(m.currentMusic);
  if (DirectMusicMode()) {
    MusicPlatform& p = CurrentMusicPlatform();
    if (!r->segment || p.playSegment(r->segment, playType == kPlayLoop) != 0) return -1;
    m.tempFileInUse = 0;
  } else if (PlayThroughMci(r) != 0) {
    return -1;
  }
  m.mciPlaying = 1;
  m.currentMusic = music;
  m.loop = playType == kPlayLoop;
  r->playing = 1;
  r->started = 0;
  r->playStartMs = NowMs();
  if (playType == kPlayNormal) {
    // Blocks until the play ends or the pump returns non-zero. The pump runs first, so that an MCI
    // notice can clear the flag tested next. If a message handler deletes the music, the check
    // returns -1 and the loop ends before r is used again.
    while (PumpSoundWindowMessages() == 0 && CheckMusicHandlePlaying(music) == 1) {
      if (DirectMusicMode()) {
        PollDirectMusicPlayState();
        // The unsigned difference stays right when the clock wraps. Without a platform clock both
        // times are 0 and the timeout never fires.
        if (!r->started && NowMs() - r->playStartMs > kSegmentStartTimeoutMs) {
          StopMusicHandle(music);
          break;
        }
      }
    }
    // After a natural end the notice has closed the device but left the file; after a stop this
    // finds the flag clear and does nothing.
    DeleteTempFileIfInUse();
  }
  return 0;
}

int StopMusicHandle(int music) {
  if (!SoundSystemRunning()) return -1;
  MusicHandleRecord* r = FindMusicRecord(music);
  if (!r) return -1;
  MusicState& m = Music();
  // Cleared before the device closes, so an end notice handled from here on cannot start the music
  // again.
  m.loop = 0;
  if (DirectMusicMode()) {
    if (r->segment) CurrentMusicPlatform().stopSegment(r->segment);
  } else {
    // There is one device for all handles, so in this mode it is closed whichever valid handle was
    // passed.
    CloseMidiDevice();
    // Lets waiting messages through; mciPlaying is 0 by now, so HandleMidiNotify drops a late
    // notice.
    for (int i = 0; i < 5; ++i) PumpSoundWindowMessages();
  }
  DeleteTempFileIfInUse();
  r->playing = 0;
  r->started = 0;
  return 0;
}

int CheckMusicHandlePlaying(int music) {
  if (!SoundSystemRunning()) return -1;
  MusicHandleRecord* r = FindMusicRecord(music);
  if (!r) return -1;
  return DirectMusicMode() ? r->playing : Music().mciPlaying;
}

int SetMusicPlayVolume(int volume) {
  if (!SoundSystemRunning()) return -1;
  if (!DirectMusicMode()) return 0;
  // Clamped to 0..255 as sound volumes are: the scaled level must stay a level.
  volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
  int32_t base = SoundState().musicMasterVolume;
  // Scales the distance above -10000: with base 0, volume 128 gives 10000 / 256 * 128 - 10000 =
  // -5000, and volume 0 gives -10000. Volume 255 takes the base itself, since the formula would
  // stop short of it at -40.
  int32_t level = volume == 255 ? base : int32_t(double(base + 10000) / 256.0 * volume) - 10000;
  CurrentMusicPlatform().setMasterVolume(level);
  return 0;
}

int DeleteMusicHandle(int music) {
  if (!SoundSystemRunning()) return -1;
  MusicHandleRecord* r = FindMusicRecord(music);
  if (!r) return -1;
  // In MCI mode the playing flag is the device's: only the current music owns it.
  if (music == Music().currentMusic && CheckMusicHandlePlaying(music) == 1) StopMusicHandle(music);
  // The segment was made from the image, so it goes before the image's memory does.
  if (r->segment) {
    CurrentMusicPlatform().releaseSegment(r->segment);
    r->segment = nullptr;
  }
  if (r->data) {
    std::memset(r->data, 0, size_t(r->size));
    FreeMem(r->data);
  }
  FreeMem(r);
  FreeMusicSlot(music & 0xFFFF);
  return 0;
}

int DeleteAllMusicHandles() {
  if (!SoundSystemRunning()) return -1;
  MusicState& m = Music();
  for (int slot = 0; slot < kMaxMusicHandles; ++slot) {
    if (m.records[slot]) DeleteMusicHandle(MakeMusicHandle(slot, m.records[slot]->check));
  }
  return 0;
}

int PollDirectMusicPlayState() {
  if (!SoundSystemRunning()) return -1;
  if (!DirectMusicMode()) return 0;
  MusicState& m = Music();
  for (int slot = 0; slot < m.areaEnd; ++slot) {
    MusicHandleRecord* r = m.records[slot];
    if (!r || !r->playing || !r->segment) continue;
    int playing = CurrentMusicPlatform().isSegmentPlaying(r->segment);
    // A segment may answer "not playing" for a while after it was asked to play, so a 0 counts as
    // the end only after a 1 was seen. Answers 0, 1, 1, 0 keep playing at 1 until the fourth.
    if (r->started) {
      r->playing = playing;
    } else if (playing) {
      r->started = 1;
    }
  }
  return 0;
}

int HandleMidiNotify(uint32_t notifyCode, uint32_t deviceId) {
  MusicState& m = Music();
  // A late notice from a device closed since (a stopped or replaced music) is stale.
  if (!m.mciPlaying || deviceId != m.mciDevice) return 0;
  // A newer play request on the device replaced this notice's request; the device is still in use
  // and stays open.
  if (notifyCode == kMciNotifySuperseded) return 0;
  if (m.loop && notifyCode == kMciNotifySuccessful) {
    CurrentMusicPlatform().mciPlay(m.mciDevice, 1);
    m.mciPlaying = 1;
    return 0;
  }
  // Reached by an end without loop, an abort or a failure. The temporary file and the record's
  // playing field are left as they are.
  CloseMidiDevice();
  return 0;
}

int StopCurrentMusic() { return 0; }

int StopEveryMusicOnItsRoad() {
  if (!SoundSystemRunning()) return -1;
  MusicState& m = Music();
  for (int slot = 0; slot < m.areaEnd; ++slot) {
    MusicHandleRecord* r = m.records[slot];
    // In MCI mode this field stays 1 after a natural end, so a music that has already finished may
    // be stopped here too.
    if (r && r->playing) StopMusicHandle(MakeMusicHandle(slot, r->check));
  }
  // A DirectMusic play sets the MCI flag as well; left set, the next road's stop would
  // close a device id that no longer names anything of ours.
  if (DirectMusicMode()) m.mciPlaying = 0;
  CloseMidiDevice();
  DeleteTempFileIfInUse();
  return 0;
}

void DeleteMusicTempFile() {
  MusicState& m = Music();
  // Goes by the name, not the in-use flag, because a start that failed can leave a file with the
  // flag clear.
  if (m.tempFileName[0]) CurrentMusicPlatform().deleteFile(m.tempFileName);
  m.tempFileName[0] = '\0';
  m.tempFileInUse = 0;
}

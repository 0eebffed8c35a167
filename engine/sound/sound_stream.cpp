#include "engine/sound/sound_stream.h"

#include <cstring>

#include "engine/sound/raw_sound.h"
#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_file_image.h"
#include "engine/sound/sound_table.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {

constexpr int32_t kNotFilled = -800;  // write position of a buffer not filled since priming
constexpr int32_t kLeadUnits = 512;   // the lead is measured in 512ths of a second
constexpr int32_t kWantedLead = 192;  // 192/512 s

// Forward distance from `from` to `to` in a ring of `size` bytes.
uint32_t Forward(uint32_t from, uint32_t to, uint32_t size) { return to >= from ? to - from : size - from + to; }

uint8_t SilenceByte(const SoundWaveFormat& f) { return f.bitsPerSample == 8 ? 0x7F : 0; }

void Rewind(SoundHandleRecord* r) {
  r->sourcePosition = 0;
  r->playedBytes = 0;
  r->boundaryPending = 0;
  r->repeatCounter = 0;
  r->currentSource = 0;
  r->primed = 0;
}

// Where along the stream the region's next byte lands.
int64_t TravelAt(const SoundHandleRecord* r, const StreamLockRegion& g) {
  return r->writeTravel + (g.firstLength - g.firstLeft) + (g.secondLength - g.secondLeft);
}

// A loop boundary written at `travel`: from there the played bytes restart at `offset`.
// However many loops a fill holds, they follow the first pending one a loop's length apart.
void AddBoundary(SoundHandleRecord* r, int64_t travel, int32_t offset) {
  if (!r->boundaryPending) {
    r->boundaryPending = 1;
    r->boundaryTravel = travel;
    r->boundaryOffset = offset;
    r->boundaryCount = 1;
    r->boundaryPeriod = 0;
    return;
  }
  int64_t latest = r->boundaryTravel + (r->boundaryCount - 1) * r->boundaryPeriod;
  if (travel <= latest) return;  // a loop with no data between: the same boundary
  if (r->boundaryCount == 1) r->boundaryPeriod = travel - r->boundaryTravel;
  ++r->boundaryCount;
}

// Once the cursor has passed pending boundaries, the played bytes count from the last
// of them.
void PassBoundaries(SoundHandleRecord* r) {
  if (!r->boundaryPending || r->playTravel < r->boundaryTravel) return;
  int64_t passed = 1;
  if (r->boundaryCount > 1 && r->boundaryPeriod > 0) {
    int64_t more = (r->playTravel - r->boundaryTravel) / r->boundaryPeriod;
    passed += more < r->boundaryCount - 1 ? more : r->boundaryCount - 1;
  }
  int64_t at = r->boundaryTravel + (passed - 1) * r->boundaryPeriod;
  r->playedBytes = int32_t(r->playTravel - at) + r->boundaryOffset;
  r->boundaryCount -= int32_t(passed);
  r->boundaryTravel = at + r->boundaryPeriod;
  if (r->boundaryCount <= 0) r->boundaryPending = 0;
}

// Hands the region's unwritten pieces, first then second, to `write` (which returns the
// bytes it wrote, 0 to stop) until `bytes` are written; returns the bytes written.
template <typename Write>
int WalkRegion(StreamLockRegion* g, int bytes, Write write) {
  int total = 0;
  while (bytes > 0) {
    bool first = g->firstLeft != 0;
    uint32_t& left = first ? g->firstLeft : g->secondLeft;
    uint32_t& written = first ? g->firstWritten : g->secondWritten;
    if (left == 0) break;
    uint8_t* to = (first ? g->first : g->second) + written;
    uint32_t n = write(to, uint32_t(bytes) < left ? uint32_t(bytes) : left);
    if (n == 0) break;
    written += n;
    left -= n;
    bytes -= int(n);
    total += int(n);
  }
  return total;
}

bool LockRegion(SoundBuf* b, uint32_t offset, uint32_t bytes, StreamLockRegion* g) {
  *g = StreamLockRegion{};
  void* first = nullptr;
  void* second = nullptr;
  if (LockSoundBuf(b, offset, bytes, &first, &g->firstLength, &second, &g->secondLength) != 0) return false;
  g->start = offset;
  g->first = static_cast<uint8_t*>(first);
  g->second = static_cast<uint8_t*>(second);
  if (!g->first) g->firstLength = 0;
  if (!g->second) g->secondLength = 0;
  g->firstLeft = g->firstLength;
  g->secondLeft = g->secondLength;
  return true;
}

void UnlockRegion(SoundBuf* b, StreamLockRegion* g) {
  UnlockSoundBuf(b, g->first, g->firstLength, g->second, g->secondLength);
}

// Sources that start over without delivering a byte in between hold no data: a loop
// over them would never fill anything.
constexpr int kMaxEmptyAdvances = 1024;

// Fills the locked region from the sources; returns the bytes not filled with data.
// A loop starts over as often as the region holds, so that a loop shorter than a pass
// keeps the data ahead of the cursor.
uint32_t FillFromSources(SoundHandleRecord* r, StreamLockRegion* g, uint32_t bytes, uint32_t cursor) {
  uint32_t remaining = bytes;
  int emptyAdvances = 0;
  while (remaining > 0 && !r->dataEnded && emptyAdvances < kMaxEmptyAdvances) {
    StreamSource& source = r->sources[r->currentSource];
    int got = ReadStreamSourceData(g, &source.converter, int(remaining));
    if (got > 0) {
      remaining -= uint32_t(got);
      r->sourcePosition += got;
      emptyAdvances = 0;
      continue;
    }
    AdvanceStreamSource(r, g, cursor);
    if (!r->dataEnded) {
      r->runStartTravel = TravelAt(r, *g);
      r->runStartPosition = r->sourcePosition;
    }
    ++emptyAdvances;
  }
  return remaining;
}

bool CursorInZone(uint32_t cursor, int32_t zoneStart, int32_t write) {
  uint32_t zs = uint32_t(zoneStart);
  uint32_t w = uint32_t(write);
  if (zs <= w) return zs <= cursor && cursor <= w;
  return cursor >= zs || cursor <= w;
}

void MoveWritePosition(SoundHandleRecord* r, uint32_t written, const StreamSizes& z) {
  int32_t w = r->writePosition + int32_t(written);
  if (w >= z.bufferBytes) w -= z.bufferBytes;
  r->writePosition = w;
  r->writeTravel += written;
  int32_t zs = w - z.zoneBytes;
  r->refillZoneStart = zs < 0 ? zs + z.bufferBytes : zs;
}

// The first fill of a primed, stopped buffer: three quarters of a second at offset 0.
void FirstFill(SoundHandleRecord* r, SoundBuf* b, const StreamSizes& z) {
  StreamLockRegion g;
  if (!LockRegion(b, 0, uint32_t(z.firstFill), &g)) return;
  uint32_t remaining = FillFromSources(r, &g, uint32_t(z.firstFill), 0);
  UnlockRegion(b, &g);
  r->writePosition = z.firstFill - int32_t(remaining);
  r->writeTravel = r->writePosition;
  r->refillZoneStart = 0;
}

// Bytes to write this pass for a playing buffer, from the lead ahead of the cursor.
uint32_t BytesForLead(const SoundHandleRecord* r, uint32_t cursor, const StreamSizes& z) {
  uint32_t lead = Forward(cursor, uint32_t(r->writePosition), uint32_t(z.bufferBytes));
  int64_t rate = r->format.avgBytesPerSec;
  int64_t units = int64_t(lead) * kLeadUnits / rate;
  if (units >= kWantedLead) return uint32_t(z.step);
  return uint32_t(RoundDownToBlock((kWantedLead - units) * rate / kLeadUnits, r->format.blockAlign));
}

// The silence phase is over once the cursor lies beyond the end of the data. A cursor
// that stands right at the end only says the device has taken the data up to there:
// under Wine its last period may still be on its way out (a slow device's by tens of
// milliseconds), and stopping the buffer then cuts it off.
bool CursorPassedEnd(const SoundHandleRecord* r) { return r->dataEnded && r->playTravel > r->endTravel; }

// Before a play starts, a cursor at the end has nothing left to play: at once for a
// sound without PCM, whose data ends at the start of the first fill.
bool NothingLeftToPlay(const SoundHandleRecord* r) { return r->dataEnded && r->playTravel >= r->endTravel; }

constexpr int64_t kNominalSpeed = 1024;
// Before a pace is measured it is taken at a prior's, weighing as much as one 30 ms pass
// of looks: a few looks at a slow device outweigh it, one look that finds a device
// between two of its periods does not.
constexpr int64_t kPacePriorUs = 30000;
// Older looks weigh half once the looks span this long, so the pace follows the device.
constexpr int64_t kPaceWindowUs = 4000000;
// What a clock read may lag the moment it stands for (a coarse system timer).
constexpr int64_t kClockSlackMs = 16;

// `moved` over `clocked`, with `prior` (kNominalSpeed = the buffer's rate) weighing in.
int64_t Pace(int64_t movedUs, int64_t clockedUs, int64_t prior) {
  int64_t pace = (movedUs * kNominalSpeed + kPacePriorUs * prior) / (clockedUs + kPacePriorUs);
  return pace < kNominalSpeed / 8 ? kNominalSpeed / 8 : pace > kNominalSpeed * 2 ? kNominalSpeed * 2 : pace;
}

void AddLook(int64_t* movedUs, int64_t* clockedUs, int64_t moved, int64_t clocked) {
  *movedUs += moved;
  *clockedUs += clocked;
  if (*clockedUs < kPaceWindowUs) return;
  *movedUs /= 2;
  *clockedUs /= 2;
}

// A look at a playing cursor that moved `forward` (modulo the buffer) after `elapsedMs`
// of the clock since the last look, and at most `boundMs` (the clock from before the
// last look's read to after this one's): returns the whole revolutions the cursor made
// beyond `forward`, which a look later than one revolution cannot see.
// The clock says how far the buffer's rate took the cursor. A device's mixer may run
// slower than the clock (an emulated or loaded machine's plays at about half of it), so
// the revolutions are estimated at the device's pace, measured on looks too close
// together to hide one; and never more than the clock allows at the buffer's rate with
// what the mixer had fallen behind since the play began, which it may catch up: a mixer
// slowed by the same load that held the pass back is not counted a revolution ahead.
uint32_t MissedRevolutions(SoundHandleRecord* r, SoundBuf* b, uint32_t forward, uint32_t elapsedMs,
                           uint32_t boundMs) {
  // A buffer whose rate cannot be read is taken at its cursor's word.
  uint32_t hz = 0;
  if (GetSoundBufFrequency(b, &hz) != 0 || hz == 0) return 0;
  const int64_t size = r->streamBufferSize;
  const int64_t bytesPerSec = int64_t(hz) * r->format.blockAlign;
  const int64_t nominal = int64_t(elapsedMs) * bytesPerSec / 1000;
  if (size <= 0 || bytesPerSec <= 0) return 0;
  // The pace is measured from the look that finds the cursor's first move (a device
  // starting up stands still a while) over every short look: a mixer moves the cursor by
  // whole periods, so a look between two of them finds it still, and leaving those looks
  // out would count the periods' moves against part of their time. This play's own looks
  // weigh most, down to the first: the device's pace over every play is their prior, as
  // it may have changed since the other plays, and a pass held back early in a play has
  // little else to go by.
  SoundSystemState& s = SoundState();
  if (forward > 0) r->paceRunning = 1;
  if (r->paceRunning && elapsedMs >= 8 && nominal < size / 4) {
    const int64_t movedUs = int64_t(forward) * 1000000 / bytesPerSec, clockedUs = int64_t(elapsedMs) * 1000;
    AddLook(&s.paceMovedUs, &s.paceClockedUs, movedUs, clockedUs);
    AddLook(&r->paceMovedUs, &r->paceClockedUs, movedUs, clockedUs);
  }
  const int64_t pace = Pace(r->paceMovedUs, r->paceClockedUs, r->pacePrior > 0 ? r->pacePrior : kNominalSpeed);
  const int64_t lag = r->playClocked > r->playMoved ? r->playClocked - r->playMoved : 0;
  r->playClocked += nominal;
  const int64_t estimated = nominal * pace / kNominalSpeed - int64_t(forward) + size / 2;
  const int64_t allowed =
      (int64_t(boundMs) + kClockSlackMs) * bytesPerSec / 1000 * 17 / 16 + lag - int64_t(forward);
  const int64_t count = estimated < allowed ? estimated : allowed;
  return count >= size ? uint32_t(count / size) : 0;
}

// Stops the buffer after the end of the data; the next play starts from the beginning.
void FinishStream(SoundHandleRecord* r, SoundBuf* b) {
  StopSoundBuf(b);
  r->dataEnded = 0;
  Rewind(r);
}

bool BufferPlaying(SoundBuf* b) {
  uint32_t status = 0;
  return GetSoundBufStatus(b, &status) == 0 && (status & kBufStatusPlaying);
}

constexpr uint32_t kDiscardChunk = 4096;

// A pass so late that the cursor ran past the written data: what the device played
// meanwhile is gone, so the data it should have played is dropped too and writing goes
// on at the cursor. The stream's position stays the device's, and its end comes where
// the device's travel reaches the end of the data.
void CatchUpWithCursor(SoundHandleRecord* r, const StreamSizes& z) {
  int64_t behind = r->playTravel - r->writeTravel;
  int64_t align = r->format.blockAlign;
  behind = (behind + align - 1) / align * align;
  static uint8_t scratch[kDiscardChunk];
  int64_t dropped = 0;
  while (dropped < behind && !r->dataEnded) {
    uint32_t n = uint32_t(behind - dropped < int64_t(kDiscardChunk) ? behind - dropped : kDiscardChunk);
    StreamLockRegion g{};
    g.first = scratch;
    g.firstLength = g.firstLeft = n;
    FillFromSources(r, &g, n, 0);
    r->writeTravel += n;
    dropped += n;
  }
  r->writeTravel += behind - dropped;
  int32_t w = int32_t((r->writePosition + behind) % z.bufferBytes);
  r->writePosition = w;
  r->refillZoneStart = w;  // a write position at its zone start is written at once
  PassBoundaries(r);
}

int FailSource(StreamSource* s, const char* message) {
  if (message) WriteLog(message);
  ReleaseStreamSource(s);
  return -1;
}

// Opens the source's converter over its own data block.
int OpenOverOwnBlock(const SoundLoadParams* params, StreamSource* s) {
  s->memoryStream = OpenMemoryStream(s->data, s->dataSize);
  if (!s->memoryStream) return -1;
  s->stream = MakeMemoryDataStream(s->memoryStream);
  return OpenSoundConverter(params, &s->stream, &s->converter);
}

// Decodes the whole stream now and keeps the PCM as a WAVE image.
int DecodeIntoImage(const SoundLoadParams* params, const DataStream* stream, StreamSource* s) {
  void* file = nullptr;
  int fileSize = 0;
  if (ReadWholeStream(stream, &file, &fileSize) != 0) return FailSource(s, "音声データの読み込みに失敗しました");
  MemoryStream* memory = OpenMemoryStream(file, fileSize);
  DataStream fileStream = memory ? MakeMemoryDataStream(memory) : DataStream{};
  SoundConverter temporary{};
  if (!memory || OpenSoundConverter(params, &fileStream, &temporary) != 0) {
    if (memory) CloseMemoryStream(memory);
    FreeMem(file);
    return FailSource(s, "音声データのオープンに失敗しました");
  }
  SoundWaveFormat format{};
  void* pcm = nullptr;
  int pcmBytes = 0;
  int decoded = DecodeSoundToMemory(&temporary, &format, &pcm, &pcmBytes);
  CloseSoundConverter(&temporary);
  CloseMemoryStream(memory);
  FreeMem(file);
  if (decoded != 0) return FailSource(s, "音声データの変換に失敗しました");
  int built = BuildWaveFileImage(&s->data, &s->dataSize, &format, sizeof format, pcm, pcmBytes);
  FreeMem(pcm);
  if (built != 0) return FailSource(s, "音声データの変換に失敗しました");
  if (OpenOverOwnBlock(params, s) != 0) return FailSource(s, "音声データのオープンに失敗しました");
  return 0;
}

// Opens the source by creation type; *mayClose tells whether the caller's stream is
// still needed.
int OpenSource(const SoundLoadParams* params, const DataStream* stream, StreamSource* s, int* mayClose) {
  if (s->creationType == kSoundCreateStreamFile) {
    *mayClose = 0;
    if (OpenSoundConverter(params, stream, &s->converter) != 0)
      return FailSource(s, "音声データのオープンに失敗しました");
    return 0;
  }
  *mayClose = 1;
  if (s->creationType != kSoundCreateStreamImage) return DecodeIntoImage(params, stream, s);
  if (ReadWholeStream(stream, &s->data, &s->dataSize) != 0) return FailSource(s, "音声データの読み込みに失敗しました");
  if (OpenOverOwnBlock(params, s) != 0) return FailSource(s, "音声データのオープンに失敗しました");
  return 0;
}

// The first source gives the sound its format and its buffer (or a shared one).
int SetUpFirstSource(SoundHandleRecord* r, int sound, const SoundWaveFormat& format, int sharedSound, int async) {
  r->format = format;
  SoundHandleRecord* shared = sharedSound != -1 ? FindSoundRecord(sharedSound) : nullptr;
  if (shared && shared->streamed && shared->bufferOwner == -1 &&
      std::memcmp(&shared->format, &format, sizeof format) == 0) {
    r->streamed = 1;
    r->bufferCount = 1;
    AddToStreamSoundList(sound, r);
    r->bufferOwner = sharedSound;
    ++shared->sharerCount;
  } else {
    if (CreateSoundHandleBuffers(&format, 0, 1, 1, sound, async) != 0) return -1;
    r->bufferOwner = -1;
    r->frequency = int32_t(format.samplesPerSec);
  }
  r->streamBufferSize = StreamSizesOf(format).bufferBytes;
  r->sharerCount = 0;
  r->bufferUser = -1;
  r->deletionDeferred = 0;
  return 0;
}

void CountTotalSamples(SoundHandleRecord* r) {
  int64_t total = 0;
  for (int i = 0; i < r->sourceCount; ++i) total += GetSoundConverterSize(&r->sources[i].converter) / r->format.blockAlign;
  r->totalSamples = total > INT32_MAX ? INT32_MAX : int32_t(total);
}

}  // namespace

int AddSreamSound(const SoundLoadParams* params, const DataStream* stream, int repeatCount, int sound,
                  int creationType, int* mayClose, int sharedSound, int async) {
  if (!SoundSystemRunning()) return -1;
  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r) return -1;
  if (r->sourceCount > 0) {
    SoundBuf* b = nullptr;
    if (!r->streamed) {
      WriteLog("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
      return -1;
    }
    if (GetStreamSoundBuf(sound, r, &b, 0) == 0 && BufferPlaying(b)) {
      WriteLog("既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
      return -1;
    }
    if (r->sourceCount >= kMaxStreamSources) {
      WriteLog("ストリーム風サウンドの制御データ領域がいっぱいです\n");
      return -1;
    }
  }
  StreamSource& s = r->sources[r->sourceCount];
  s = StreamSource{};
  s.creationType = creationType;
  stream->functions.seek(stream->handle, 0, 0);
  if (OpenSource(params, stream, &s, mayClose) != 0) return -1;

  SoundWaveFormat format{};
  GetSoundConverterFormat(&s.converter, &format);
  // A format whose eighth of a second holds no whole block would be streamed in fills
  // of 0 bytes: its data would never reach the buffer.
  if (format.blockAlign == 0 || StreamSizesOf(format).step <= 0)
    return FailSource(&s, "音声データのオープンに失敗しました");
  if (r->sourceCount == 0) {
    if (SetUpFirstSource(r, sound, format, sharedSound, async) != 0) return FailSource(&s, nullptr);
  } else if (std::memcmp(&format, &r->format, sizeof format) != 0) {
    return FailSource(&s, "フォーマットの違う音声データは同時に使うことは出来ません");
  }
  s.repeatCount = int8_t(repeatCount);
  ++r->sourceCount;
  CountTotalSamples(r);
  return 0;
}

int AddStreamSoundFile(const SoundLoadParams* params, const char* fileName, int repeatCount, int sound,
                       int creationType, int sharedSound, int async) {
  StreamHandle file = OpenStreamFile(fileName, 0, 1, 0);
  if (!file) {
    WriteLogFormat("右記のＷＡＶファイルのロードに失敗しました：%s \n", fileName);
    return -1;
  }
  DataStream stream{*GetFileStreamFunctions(), file};
  int mayClose = 1;
  if (AddSreamSound(params, &stream, repeatCount, sound, creationType, &mayClose, sharedSound, async) != 0) {
    stream.functions.close(file);
    WriteLogFormat("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", fileName);
    return -1;
  }
  if (mayClose) stream.functions.close(file);
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  if (r) r->engineOpened[r->sourceCount - 1] = 1;
  return 0;
}

int AddMemoryStreamSource(const SoundLoadParams* params, const void* data, int size, int repeatCount, int sound,
                          int creationType, int sharedSound, int async) {
  if (creationType == kSoundCreateStreamFile) creationType = kSoundCreateStreamImage;
  MemoryStream* memory = OpenMemoryStream(data, size);
  if (!memory) {
    WriteLog("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    return -1;
  }
  DataStream stream = MakeMemoryDataStream(memory);
  int mayClose = 1;
  if (AddSreamSound(params, &stream, repeatCount, sound, creationType, &mayClose, sharedSound, async) != 0) {
    CloseMemoryStream(memory);
    WriteLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    return -1;
  }
  if (mayClose) CloseMemoryStream(memory);
  SoundHandleRecord* r = FindSoundRecord(sound, true);
  if (r) r->engineOpened[r->sourceCount - 1] = 1;
  return 0;
}

namespace {

// A sound whose buffer another sound takes over: its data ahead of the cursor is lost
// with the buffer, so its source goes back to the place the cursor reached and its next
// play primes the buffer again from there.
void ReturnToCursor(int sound) {
  SoundHandleRecord* r = FindSoundRecord(sound);
  if (!r || !r->primed) return;
  const int32_t align = r->format.blockAlign;
  if (r->playTravel >= r->runStartTravel) {
    r->sourcePosition = int32_t((r->runStartPosition + (r->playTravel - r->runStartTravel)) / align * align);
  } else if (r->boundaryPending && r->sourceCount == 1 && r->sources[0].repeatCount <= 0) {
    // A loop of one source shorter than the data written ahead: the cursor is in an
    // earlier pass, and its played bytes are its place in the source.
    r->sourcePosition = r->playedBytes / align * align;
  } else {
    // The cursor was still in the data of an earlier place (within the lead written
    // ahead): the sound goes on from where the written data's last place began.
    r->playedBytes = r->boundaryPending ? r->boundaryOffset
                                        : r->playedBytes + int32_t(r->runStartTravel - r->playTravel);
    r->sourcePosition = r->runStartPosition;
  }
  r->boundaryPending = 0;
  r->dataEnded = 0;
  r->primed = 0;
}

}  // namespace

int GetStreamSoundBuf(int sound, SoundHandleRecord* r, SoundBuf** buffer, int takeOver) {
  if (!r->streamed) {
    *buffer = &r->buffers[0];
    return 0;
  }
  SoundHandleRecord* owner = r;
  if (r->bufferOwner != -1) {
    owner = FindSoundRecord(r->bufferOwner);
    if (!owner) return -1;
  }
  if (owner->bufferUser != -1 && owner->bufferUser != sound) {
    if (!takeOver) return -1;
    const int previous = owner->bufferUser;
    StopStreamSound(previous);
    ReturnToCursor(previous);
  }
  owner->bufferUser = sound;
  *buffer = &owner->buffers[0];
  return 0;
}

// Priming and refilling choose the buffer's user and move the record's positions: under
// the sound lock, which the stream thread's pass holds for every streamed sound.
int PrimeStreamSound(int sound, int async) {
  if (!SoundSystemRunning()) return -1;
  ScopedSoundLock lock(SoundState().soundLock);
  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r || !r->streamed || r->sourceCount == 0) return 0;
  if (!async && CheckStreamSoundPlaying(sound) == 1) return 0;
  SoundBuf* b = nullptr;
  if (GetStreamSoundBuf(sound, r, &b, 0) != 0 || r->primed) return 0;
  SetSoundBufPosition(b, 0);
  r->writePosition = kNotFilled;
  r->refillZoneStart = -1;
  r->lastCursor = 0;
  r->dataEnded = 0;
  r->playTravel = 0;
  r->writeTravel = 0;
  r->boundaryPending = 0;
  SeekSoundConverter(&r->sources[r->currentSource].converter, r->sourcePosition / r->format.blockAlign);
  r->runStartTravel = 0;
  r->runStartPosition = r->sourcePosition;
  r->primed = 1;
  RefillStreamSound(sound, async);
  return 0;
}

int PrepareStreamPlay(int sound, SoundHandleRecord* r, int playType, int fromStart, SoundBuf** buffer) {
  if (GetStreamSoundBuf(sound, r, buffer, 1) != 0) return -1;
  if (fromStart == 0 && BufferPlaying(*buffer)) return 1;
  StopStreamSound(sound);
  if (((r->streamPlayType ^ playType) & 2) && r->endReached) {
    r->endReached = 0;
    Rewind(r);
  }
  if (fromStart == 1) {
    r->endReached = 0;
    if (r->playedBytes != 0) Rewind(r);
  }
  r->streamPlayType = playType;
  PrimeStreamSound(sound, 0);
  SetSoundBufVolume(*buffer, r->volume);
  SetSoundBufPan(*buffer, r->pan);
  SetSoundBufFrequency(*buffer, r->frequency);
  return 0;
}

int PlayStreamSound(int sound, int playType, int fromStart) {
  {
    ScopedSoundLock lock(SoundState().soundLock);
    SoundHandleRecord* r = FindSoundRecord(sound);
    SoundBuf* b = nullptr;
    if (!r || PrepareStreamPlay(sound, r, playType, fromStart, &b) != 0) return -1;
    // A stream with nothing left to play is not started: it reports not playing at once.
    if (NothingLeftToPlay(r)) {
      FinishStream(r, b);
    } else {
      r->lastLookMs = r->lastLookStartMs = PlatformMillisecondClock();
      r->paceRunning = 0;
      r->paceMovedUs = r->paceClockedUs = 0;
      // The device's pace over the plays before this one: its own looks weigh in once,
      // as its own, not again through the device's.
      r->pacePrior = Pace(SoundState().paceMovedUs, SoundState().paceClockedUs, kNominalSpeed);
      r->playClocked = r->playMoved = 0;
      PlaySoundBuf(b, 1);
    }
  }
  if (playType == kPlayNormal) SoundLayerImports().waitWhileSoundPlays(sound);
  return 0;
}

int StopStreamSound(int sound) {
  ScopedSoundLock lock(SoundState().soundLock);
  SoundHandleRecord* r = FindSoundRecord(sound);
  if (!r) return -1;
  UpdateStreamPlayPosition(sound, -1, 0);
  SoundBuf* b = nullptr;
  if (GetStreamSoundBuf(sound, r, &b, 0) != 0) return 0;
  SoundHandleRecord* owner = r->bufferOwner != -1 ? FindSoundRecord(r->bufferOwner) : nullptr;
  if (owner) owner->bufferUser = -1;
  uint32_t status = 0;
  if (GetSoundBufStatus(b, &status) != 0) return -1;
  if (status & kBufStatusPlaying) StopSoundBuf(b);
  return 0;
}

int CheckStreamSoundPlaying(int sound) {
  ScopedSoundLock lock(SoundState().soundLock);
  SoundHandleRecord* r = FindSoundRecord(sound);
  if (!r) return -1;
  SoundBuf* b = nullptr;
  if (GetStreamSoundBuf(sound, r, &b, 0) != 0) return 0;
  return BufferPlaying(b) ? 1 : 0;
}

int GetStreamSoundPlayTime(int sound) {
  ScopedSoundLock lock(SoundState().soundLock);
  SoundHandleRecord* r = FindSoundRecord(sound);
  if (!r) return -1;
  UpdateStreamPlayPosition(sound, -1, 0);
  int ms = SamplesToMilliseconds(r->playedBytes / r->format.blockAlign, int(r->format.samplesPerSec));
  // The whole length as GetSoundTotalTime gives it; -1 once the layer has stopped.
  int total = SoundSystemRunning() ? SamplesToMilliseconds(SoundTotalSamples(r), int(r->format.samplesPerSec)) : -1;
  return ms < total ? ms : total;
}

namespace {

// UpdateStreamPlayPosition with the clock read just before `cursor` was (when given).
int UpdatePlayPosition(int sound, int64_t cursor, uint32_t cursorReadFrom, int async) {
  SoundHandleRecord* r = FindSoundRecord(sound, async != 0);
  if (!r) return -1;
  SoundBuf* b = nullptr;
  if (!r->streamed || GetStreamSoundBuf(sound, r, &b, 0) != 0 || !r->primed) return 0;
  uint32_t c = uint32_t(cursor);
  if (cursor < 0) {
    cursorReadFrom = PlatformMillisecondClock();
    if (GetSoundBufPlayCursor(b, &c) != 0) return 0;
  }
  uint32_t now = PlatformMillisecondClock();
  uint32_t elapsed = now - r->lastLookMs;
  uint32_t bound = now - r->lastLookStartMs;
  r->lastLookMs = now;
  r->lastLookStartMs = cursorReadFrom;
  uint32_t size = uint32_t(r->streamBufferSize);
  uint32_t forward = Forward(r->lastCursor, c, size);
  int64_t move = forward;
  if (BufferPlaying(b)) {
    move += int64_t(MissedRevolutions(r, b, forward, elapsed, bound)) * size;
    r->playMoved += move;
  }
  r->lastCursor = c;
  r->playTravel += move;
  r->playedBytes += int32_t(move);
  PassBoundaries(r);
  return 0;
}

}  // namespace

int UpdateStreamPlayPosition(int sound, int64_t cursor, int async) {
  return UpdatePlayPosition(sound, cursor, PlatformMillisecondClock(), async);
}

int ReadStreamSourceData(StreamLockRegion* g, SoundConverter* converter, int bytes) {
  return WalkRegion(g, bytes, [converter](uint8_t* to, uint32_t n) {
    int got = ReadSoundConverter(converter, to, int(n));
    return got > 0 ? uint32_t(got) : 0u;
  });
}

void FillStreamSilence(SoundHandleRecord* r, StreamLockRegion* g, int bytes) {
  uint8_t silence = SilenceByte(r->format);
  WalkRegion(g, bytes, [silence](uint8_t* to, uint32_t n) {
    std::memset(to, silence, n);
    return n;
  });
}

int AdvanceStreamSource(SoundHandleRecord* r, StreamLockRegion* g, uint32_t cursor) {
  StreamSource& source = r->sources[r->currentSource];
  int32_t align = r->format.blockAlign;
  ++r->repeatCounter;
  if (source.repeatCount == -1) {
    r->sourcePosition = source.loopStart * align;
    AddBoundary(r, TravelAt(r, *g), r->sourcePosition);
    SeekSoundConverter(&source.converter, source.loopStart);
    return 0;
  }
  if (r->repeatCounter <= source.repeatCount) {
    r->sourcePosition = 0;
    SeekSoundConverter(&source.converter, 0);
    return 0;
  }
  bool last = r->currentSource + 1 >= r->sourceCount;
  r->repeatCounter = 0;
  if (!last) {
    ++r->currentSource;
    r->sourcePosition = 0;
    SeekSoundConverter(&r->sources[r->currentSource].converter, 0);
    return 0;
  }
  r->endReached = 1;
  if (r->streamPlayType == kPlayLoop) {
    r->currentSource = 0;
    AddBoundary(r, TravelAt(r, *g), 0);
    r->sourcePosition = 0;
    SeekSoundConverter(&r->sources[0].converter, 0);
    return 0;
  }
  r->dataEnded = 1;
  r->endTravel = TravelAt(r, *g);
  FillStreamSilence(r, g, StreamSizesOf(r->format).step);
  return -1;
}

int RefillStreamSound(int sound, int async) {
  if (!SoundSystemRunning()) return -1;
  ScopedSoundLock lock(SoundState().soundLock);
  bool skipPending = async != 0;
  SoundHandleRecord* r = FindSoundRecord(sound, skipPending);
  if (!r) return -1;
  SoundBuf* b = nullptr;
  if (!r->streamed || GetStreamSoundBuf(sound, r, &b, 0) != 0 || !r->primed) return 0;
  // One reading of the cursor serves the position and the refill.
  uint32_t cursor = 0;
  const uint32_t readFrom = PlatformMillisecondClock();
  bool haveCursor = GetSoundBufPlayCursor(b, &cursor) == 0;
  UpdatePlayPosition(sound, haveCursor ? int64_t(cursor) : -1, readFrom, async);
  StreamSizes z = StreamSizesOf(r->format);

  // A stopped buffer is only ever filled once after priming: writing silence into a
  // waiting short sound would wrap around and overwrite its data.
  if (!BufferPlaying(b)) {
    if (r->writePosition == kNotFilled) FirstFill(r, b, z);
    return 0;
  }
  if (!haveCursor || r->writePosition < 0) return -1;
  if (!r->dataEnded && r->playTravel > r->writeTravel) CatchUpWithCursor(r, z);
  if (CursorPassedEnd(r)) {
    FinishStream(r, b);
    return 0;
  }
  if (r->writePosition != r->refillZoneStart && !CursorInZone(cursor, r->refillZoneStart, r->writePosition)) return -1;
  uint32_t bytes = r->dataEnded ? uint32_t(z.step) : BytesForLead(r, cursor, z);
  if (bytes == 0) return 0;
  StreamLockRegion g;
  if (!LockRegion(b, uint32_t(r->writePosition), bytes, &g)) return -1;
  uint32_t written = bytes;
  if (r->dataEnded) {
    FillStreamSilence(r, &g, int(bytes));
  } else {
    written = bytes - FillFromSources(r, &g, bytes, cursor);
  }
  UnlockRegion(b, &g);
  MoveWritePosition(r, written, z);
  // Data that ended behind the cursor (a late pass) has nothing left to play.
  if (CursorPassedEnd(r)) FinishStream(r, b);
  return 0;
}

// The stream thread runs this, and on a one-processor machine the message pump does;
// loader threads link new streamed sounds into the list under the sound lock meanwhile.
int RefillAllStreamSounds() {
  if (!SoundSystemRunning()) return -1;
  SoundSystemState& s = SoundState();
  ScopedSoundLock lock(s.soundLock);
  for (HandleChainNode* n = s.streamListHead.next; n && n != &s.streamListTail;) {
    HandleChainNode* next = n->next;
    auto* r = static_cast<SoundHandleRecord*>(n->data);
    if (r->primed) RefillStreamSound(n->handle, 0);
    n = next;
  }
  return 0;
}

void RunSoundStreamPass() {
  RefillAllStreamSounds();
  ScopedSoundLock lock(SoundState().rawSoundLock);
  if (SoundSystemRunning()) RefillAllRawSoundPlayers();
}

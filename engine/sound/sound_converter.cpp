#include "engine/sound/sound_converter.h"

#include <cstring>

#include "engine/sound/sound_mp3.h"
#include "engine/system/memory.h"

namespace {

constexpr int32_t kMaxFmtChunkBytes = 64 * 1024;
constexpr int32_t kAcmSourceStep = 2048;
constexpr int32_t kSeekTolerance = 16;

int64_t StreamTell(const DataStream* s) { return s->functions.tell(s->handle); }
int StreamSeek(const DataStream* s, int64_t position, int origin) {
  return s->functions.seek(s->handle, position, origin);
}
size_t StreamRead(const DataStream* s, void* buffer, size_t bytes) {
  return s->functions.read(buffer, 1, bytes, s->handle);
}
bool StreamAtEnd(const DataStream* s) { return s->functions.eof(s->handle) != 0; }

bool ReadExact(const DataStream* s, void* buffer, size_t bytes) {
  return StreamRead(s, buffer, bytes) == bytes;
}

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SameId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Moves the walk forward by `bytes`, refusing a move past the end of the stream.
bool SkipForward(const DataStream* s, uint32_t bytes, int64_t streamLength) {
  int64_t here = StreamTell(s);
  if (here < 0 || here + int64_t(bytes) > streamLength) return false;
  return StreamSeek(s, here + int64_t(bytes), 0) == 0 || StreamTell(s) == here + int64_t(bytes);
}

int64_t MeasureStream(const DataStream* s) {
  int64_t start = StreamTell(s);
  StreamSeek(s, 0, 2);
  int64_t length = StreamTell(s);
  StreamSeek(s, start, 0);
  return length;
}

// Fields that later code divides by, or sizes a block from, must be sane.
bool UsableFormat(const SoundWaveFormat& f) {
  return f.channels != 0 && f.samplesPerSec != 0 && f.blockAlign != 0 && f.avgBytesPerSec != 0 &&
         f.avgBytesPerSec <= kMaxAvgBytesPerSec;
}

// Data that holds bytes but not one whole block has no sample to play or decode.
bool DataShorterThanABlock(const WaveHeaderInfo& info, const SoundWaveFormat& f) {
  return info.dataSize > 0 && info.dataSize < f.blockAlign;
}

// For a 16-byte PCM fmt chunk the stored bit depth is not trusted. Nor is a PCM byte
// rate: the device plays PCM at its sample rate, and every size taken from the rate (the
// length that makes a sound streamed, a stream's fills) must count what it plays. A
// wrong rate of a few bytes a second would make a short sound look hours long and its
// stream's fills 0 bytes.
void FixPcmFormat(SoundWaveFormat* f, int32_t fmtSize) {
  if (f->formatTag != kWaveFormatPcm) return;
  uint64_t rate = uint64_t(f->samplesPerSec) * f->blockAlign;
  f->avgBytesPerSec = rate > kMaxAvgBytesPerSec ? 0 : uint32_t(rate);
  if (fmtSize != 16 || f->channels == 0) return;
  f->extraSize = 0;
  f->bitsPerSample = uint16_t(f->blockAlign / f->channels * 8);
}

void ClearAcmState(AcmConverterState* acm) {
  *acm = AcmConverterState{};
  acm->totalSamples = -1;
}

void ReleaseAcmState(AcmConverterState* acm) {
  AcmFunctions& f = SoundAcm();
  if (acm->mainStream && f.streamClose) f.streamClose(acm->mainStream, 0);
  if (acm->spareStream && f.streamClose) f.streamClose(acm->spareStream, 0);
  FreeMem(acm->sourceFormat);
  FreeMem(acm->sourceBlock);
  ClearAcmState(acm);
}

// Source bytes the codec gets in one step: 2,048, or one whole block of the source
// format where a block is larger. The codec converts whole blocks only; given less than
// one, it makes nothing and the conversion would end before its first block.
int32_t AcmSourceStep(const AcmConverterState& a) {
  int32_t align = a.sourceFormat ? a.sourceFormat->blockAlign : 0;
  return align > kAcmSourceStep ? align : kAcmSourceStep;
}

// Output bytes for one source step of an open ACM stream: what acmStreamSize says one
// step makes, and at least `floorBytes` (a codec keeps what does not fit until asked).
int32_t AcmOutputBufferBytes(const SoundConverter* c, int32_t floorBytes) {
  int64_t bytes = floorBytes;
  AcmFunctions& acm = SoundAcm();
  uint32_t stepOutput = 0;
  if (acm.streamSize &&
      acm.streamSize(c->acm.mainStream, uint32_t(AcmSourceStep(c->acm)), &stepOutput, kAcmSizeSource) == 0 &&
      stepOutput > bytes && stepOutput <= kMaxAvgBytesPerSec)
    bytes = stepOutput;
  return int32_t(bytes);
}

int RunBlockStep(SoundConverter* c) {
  switch (c->kind) {
    case kConverterPcmWave: return ReadPcmWaveBlock(c);
    case kConverterAcm: return ConvertAcmBlock(c);
    case kConverterOgg: return DecodeOggBlock(c);
    case kConverterRawPcm: return ReadRawPcmBlock(c);
  }
  return -1;
}

void ReleaseBackEnd(SoundConverter* c) {
  switch (c->kind) {
    case kConverterAcm: CloseAcmConverter(c); break;
    case kConverterOgg: CloseOggConverter(c); break;
    case kConverterRawPcm:
      FreeMem(c->raw.block);
      c->raw = RawPcmState{};
      break;
  }
}

}  // namespace

int WalkWaveHeader(const DataStream* s, WaveHeaderInfo* info) {
  *info = WaveHeaderInfo{};
  int64_t length = MeasureStream(s);
  uint8_t header[12];
  if (!ReadExact(s, header, 12) || !SameId(header, "RIFF") || !SameId(header + 8, "WAVE")) return -1;

  uint8_t chunk[8];
  if (!ReadExact(s, chunk, 8)) return -1;
  if (SameId(chunk, "bext")) {
    if (!SkipForward(s, ReadLe32(chunk + 4), length) || !ReadExact(s, chunk, 8)) return -1;
  }
  if (!SameId(chunk, "fmt ")) return -1;
  uint32_t fmtSize = ReadLe32(chunk + 4);
  if (fmtSize > uint32_t(kMaxFmtChunkBytes) || StreamTell(s) + int64_t(fmtSize) > length) return -1;

  uint32_t fmtBytes = fmtSize < 18 ? 18 : fmtSize;
  uint8_t* fmt = static_cast<uint8_t*>(AllocMemZeroed(fmtBytes, "", 0));
  if (!fmt) return -1;
  if (!ReadExact(s, fmt, fmtSize)) {
    FreeMem(fmt);
    return -1;
  }
  // A chunk too short to hold the extra-size field has no extra bytes; whatever the
  // file has behind the chunk is not part of the record.
  if (fmtSize < sizeof(SoundWaveFormat)) reinterpret_cast<SoundWaveFormat*>(fmt)->extraSize = 0;

  bool foundData = false;
  while (!StreamAtEnd(s)) {
    if (!ReadExact(s, chunk, 8)) break;
    if (SameId(chunk, "data")) {
      foundData = true;
      break;
    }
    uint32_t size = ReadLe32(chunk + 4);
    int64_t here = StreamTell(s);
    if (here + int64_t(size) > length) break;
    // A pad byte after an odd chunk may be missing at the very end.
    uint32_t padded = size + (size & 1);
    if (here + int64_t(padded) > length) padded = size;
    if (!SkipForward(s, padded, length)) break;
  }
  int64_t dataStart = StreamTell(s);
  if (!foundData || StreamAtEnd(s) || dataStart >= length) {
    FreeMem(fmt);
    return -1;
  }
  int64_t present = length - dataStart;
  int64_t declared = ReadLe32(chunk + 4);
  info->fmt = fmt;
  info->fmtSize = int32_t(fmtSize);
  info->dataStart = int32_t(dataStart);
  info->dataSize = int32_t(declared < present ? declared : present);
  return 0;
}

int OpenPcmWaveConverter(SoundConverter* c) {
  WaveHeaderInfo info;
  if (WalkWaveHeader(&c->stream, &info) != 0) return -1;
  SoundWaveFormat f{};
  std::memcpy(&f, info.fmt, sizeof f);
  FreeMem(info.fmt);
  FixPcmFormat(&f, info.fmtSize);
  if (f.formatTag != kWaveFormatPcm || !UsableFormat(f) || DataShorterThanABlock(info, f)) return -1;
  c->format = f;
  c->dataStart = info.dataStart;
  c->dataSize = info.dataSize;
  c->outBufferSize = int32_t(f.avgBytesPerSec);
  c->kind = kConverterPcmWave;
  return 0;
}

int OpenAcmWaveConverter(SoundConverter* c) {
  AcmFunctions& acm = SoundAcm();
  ClearAcmState(&c->acm);
  WaveHeaderInfo info;
  if (WalkWaveHeader(&c->stream, &info) != 0) return -1;
  c->acm.sourceFormat = reinterpret_cast<SoundWaveFormat*>(info.fmt);
  SoundWaveFormat* source = c->acm.sourceFormat;
  FixPcmFormat(source, info.fmtSize);
  // The codec reads the extra bytes behind the record: they must be in the chunk.
  int32_t recordBytes = info.fmtSize > int32_t(sizeof *source) ? info.fmtSize : int32_t(sizeof *source);
  bool extraFits = int32_t(sizeof *source) + int32_t(source->extraSize) <= recordBytes;
  if (!extraFits || !UsableFormat(*source) || DataShorterThanABlock(info, *source)) {
    ReleaseAcmState(&c->acm);
    return -1;
  }

  SoundWaveFormat out{};
  out.formatTag = kWaveFormatPcm;
  if (!acm.formatSuggest || acm.formatSuggest(source, &out, sizeof out, kAcmFormatSuggestTag) != 0 ||
      !UsableFormat(out)) {
    ReleaseAcmState(&c->acm);
    return -1;
  }
  c->format = out;
  c->dataStart = info.dataStart;
  c->dataSize = info.dataSize;

  c->acm.sourceBlock = static_cast<uint8_t*>(AllocMem(info.dataSize > 0 ? info.dataSize : 1, "", 0));
  if (!c->acm.sourceBlock) {
    ReleaseAcmState(&c->acm);
    return -1;
  }
  c->acm.sourceSize = int32_t(StreamRead(&c->stream, c->acm.sourceBlock, size_t(info.dataSize)));
  StreamSeek(&c->stream, info.dataStart, 0);
  c->acm.sourcePosition = 0;

  if (!acm.streamOpen || acm.streamOpen(&c->acm.mainStream, source, &c->format, kAcmOpenNonRealtime) != 0 ||
      acm.streamOpen(&c->acm.spareStream, source, &c->format, kAcmOpenNonRealtime) != 0) {
    ReleaseAcmState(&c->acm);
    return -1;
  }
  c->outBufferSize = int32_t(c->format.avgBytesPerSec);
  c->kind = kConverterAcm;
  return 0;
}

namespace {

// A converter as the open starts it: the parameters and the stream, no back end.
SoundConverter Reopened(const SoundConverter& from) {
  SoundConverter c{};
  c.useOlderVorbisfile = from.useOlderVorbisfile;
  c.oggBytesPerSample = from.oggBytesPerSample;
  c.stream = from.stream;
  StreamSeek(&c.stream, 0, 0);
  return c;
}

// The output buffer of the back end that won, and the open state; a failure releases
// the back end.
int StartOutput(SoundConverter* c) {
  // On every ACM road one source step must fit the output: a low-rate MP3's 2,048 bytes
  // make more than the road's usual buffer holds.
  if (c->kind == kConverterAcm) c->outBufferSize = AcmOutputBufferBytes(c, c->outBufferSize);
  c->open = 0;
  c->endFlag = 0;
  c->outBuffer = static_cast<uint8_t*>(AllocMem(size_t(c->outBufferSize), "", 0));
  if (!c->outBuffer) {
    ReleaseBackEnd(c);
    return -1;
  }
  c->available = 0;
  c->readOffset = 0;
  c->position = 0;
  c->open = 1;
  return 0;
}

}  // namespace

int OpenSoundConverter(const SoundLoadParams* params, const DataStream* stream, SoundConverter* c) {
  *c = SoundConverter{};
  c->useOlderVorbisfile = params->useOlderVorbisfile;
  c->oggBytesPerSample = params->oggBytesPerSample;
  c->stream = *stream;
  StreamSeek(&c->stream, 0, 0);

  int disabled = params->decoderDisableBits;
  bool opened = false;
  if (!(disabled & kDisablePcmWave)) {
    opened = OpenPcmWaveConverter(c) == 0;
    if (!opened) StreamSeek(&c->stream, 0, 0);
  }
  if (!opened && !(disabled & kDisableAcmWave)) {
    opened = OpenAcmWaveConverter(c) == 0;
    if (!opened) StreamSeek(&c->stream, 0, 0);
  }
  if (!opened && !(disabled & kDisableOgg)) {
    opened = OpenOggConverter(c) == 0;
    if (!opened) StreamSeek(&c->stream, 0, 0);
  }
  // The MP3 roads position the stream themselves. A codec that makes nothing of the ACM
  // road's first step (frames it cannot decode) would give a sound of silence: that road
  // counts as refused, and the graph runs.
  if (!opened && !(disabled & kDisableMp3Acm) && OpenMp3AcmConverter(c) == 0) {
    if (StartOutput(c) != 0) return -1;
    if (ConvertAcmBlock(c) == 0) return 0;  // the first block waits in the output buffer
    CloseSoundConverter(c);
    *c = Reopened(*c);
  }
  if (!opened && !(disabled & kDisableMp3DirectShow)) opened = OpenMp3DirectShowConverter(c) == 0;
  if (!opened) return -1;
  return StartOutput(c);
}

int ReadPcmWaveBlock(SoundConverter* c) {
  int64_t remaining = int64_t(c->dataSize) - (StreamTell(&c->stream) - c->dataStart);
  if (remaining <= 0) return -1;
  int32_t want = remaining < c->outBufferSize ? int32_t(remaining) : c->outBufferSize;
  size_t got = StreamRead(&c->stream, c->outBuffer, size_t(want));
  // A stream that delivers nothing has ended, whatever the header claimed.
  if (got == 0) return -1;
  c->available = int32_t(got);
  return 0;
}

namespace {

// One conversion call: `bytes` of source from the current position (0 asks the codec for
// what it still holds). Returns the PCM bytes it made; *consumed the source it took.
uint32_t RunAcmConversion(SoundConverter* c, uint32_t bytes, uint32_t flags, uint32_t* consumed) {
  AcmConverterState& a = c->acm;
  AcmFunctions& acm = SoundAcm();
  AcmStreamHeader h{};
  h.structSize = sizeof(AcmStreamHeader);
  h.source = a.sourceBlock + a.sourcePosition;
  h.sourceLength = bytes;
  h.destination = c->outBuffer;
  h.destinationLength = uint32_t(c->outBufferSize);
  *consumed = 0;
  if (!acm.streamPrepareHeader || acm.streamPrepareHeader(a.mainStream, &h, 0) != 0) return 0;
  if (acm.streamConvert) acm.streamConvert(a.mainStream, &h, flags);
  uint32_t produced = h.destinationLengthUsed <= h.destinationLength ? h.destinationLengthUsed : 0;
  *consumed = h.sourceLengthUsed <= h.sourceLength ? h.sourceLengthUsed : h.sourceLength;
  if (acm.streamUnprepareHeader) acm.streamUnprepareHeader(a.mainStream, &h, 0);
  return produced;
}

}  // namespace

// Converts the next step of the source. A codec may keep what does not fit the output
// (or hold back frames it has not finished), so once the source is used up it is asked
// for the rest until it gives nothing.
int ConvertAcmBlock(SoundConverter* c) {
  AcmConverterState& a = c->acm;
  c->available = 0;
  while (!a.drained) {
    bool draining = a.sourcePosition >= a.sourceSize;
    int32_t left = a.sourceSize - a.sourcePosition;
    int32_t step = AcmSourceStep(a);
    uint32_t bytes = draining ? 0 : uint32_t(left < step ? left : step);
    uint32_t flags = draining ? kAcmConvertBlockAlign | kAcmConvertEnd : kAcmConvertBlockAlign;
    uint32_t consumed = 0;
    uint32_t produced = RunAcmConversion(c, bytes, flags, &consumed);
    a.sourcePosition += int32_t(consumed);
    if (produced > 0) {
      c->available = int32_t(produced);
      return 0;
    }
    if (draining) a.drained = 1;
    // A step the codec takes nothing of (a damaged block, a piece shorter than one)
    // ends the source.
    if (consumed == 0) a.sourcePosition = a.sourceSize;
  }
  return -1;
}

int ReadRawPcmBlock(SoundConverter* c) {
  RawPcmState& r = c->raw;
  if (r.position >= r.size) return -1;
  int32_t n = r.size - r.position;
  if (n > c->outBufferSize) n = c->outBufferSize;
  std::memcpy(c->outBuffer, r.block + r.position, size_t(n));
  c->available = n;
  r.position += n;
  return 0;
}

int ReadSoundConverter(SoundConverter* c, void* destination, int count) {
  if (!c->open) return -1;
  if (c->endFlag || count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  int delivered = 0;
  while (count > 0) {
    if (c->available == 0) {
      c->readOffset = 0;
      if (RunBlockStep(c) != 0) {
        c->endFlag = 1;
        return delivered;
      }
    }
    int n = count < c->available ? count : c->available;
    std::memcpy(out + delivered, c->outBuffer + c->readOffset, size_t(n));
    c->available -= n;
    count -= n;
    c->readOffset += n;
    c->position += n;
    delivered += n;
  }
  return delivered;
}

void SeekPcmWave(SoundConverter* c, int target) {
  StreamSeek(&c->stream, int64_t(c->dataStart) + target, 0);
  c->position = target;
  c->available = 0;
  c->readOffset = 0;
}

void SeekAcmConverter(SoundConverter* c, int target) {
  AcmConverterState& a = c->acm;
  if (target < c->position) {
    AcmStreamId old = a.mainStream;
    a.mainStream = a.spareStream;
    a.spareStream = 0;
    a.sourcePosition = 0;
    a.drained = 0;
    c->position = 0;
    c->available = 0;
    c->readOffset = 0;
    AcmFunctions& acm = SoundAcm();
    if (acm.streamClose) acm.streamClose(old, 0);
    if (!acm.streamOpen || acm.streamOpen(&a.spareStream, a.sourceFormat, &c->format, kAcmOpenNonRealtime) != 0)
      a.spareStream = 0;
  }
  while (c->position + c->available < target) {
    c->position += c->available;
    c->available = 0;
    c->readOffset = 0;
    if (ConvertAcmBlock(c) != 0) {
      c->available = 0;
      return;
    }
  }
  int skip = target - c->position;
  c->readOffset += skip;
  c->available -= skip;
  c->position = target;
}

int SeekSoundConverter(SoundConverter* c, int sample) {
  int64_t target64 = int64_t(sample) * c->format.blockAlign;
  if (target64 < 0 || target64 > INT32_MAX) target64 = target64 < 0 ? 0 : INT32_MAX;
  int target = int(target64);
  int distance = target - c->position;
  // Close enough is free while the converter can still deliver from there. Once it has
  // ended, even a short way back must move it: a sound shorter than the tolerance would
  // otherwise never play again.
  if (!c->endFlag && distance > -kSeekTolerance && distance < kSeekTolerance) return 0;
  switch (c->kind) {
    case kConverterPcmWave: SeekPcmWave(c, target); break;
    case kConverterAcm: SeekAcmConverter(c, target); break;
    case kConverterOgg: SeekOggConverter(c, sample); break;
    case kConverterRawPcm:
      c->raw.position = target;
      c->position = target;
      c->available = 0;
      c->readOffset = 0;
      break;
  }
  c->endFlag = 0;
  return 0;
}

int GetSoundConverterSize(SoundConverter* c) {
  switch (c->kind) {
    case kConverterPcmWave: return c->dataSize;
    case kConverterAcm: {
      // Hours of a low-rate MP3 come to more bytes than 32 bits hold: capped, as the
      // Ogg size is.
      if (c->acm.totalSamples >= 0) {
        int64_t bytes = int64_t(c->acm.totalSamples) * c->format.blockAlign;
        return bytes > INT32_MAX ? INT32_MAX : int(bytes);
      }
      uint32_t out = 0;
      AcmFunctions& acm = SoundAcm();
      if (!acm.streamSize || acm.streamSize(c->acm.mainStream, uint32_t(c->dataSize), &out, kAcmSizeSource) != 0)
        return 0;
      return out > uint32_t(INT32_MAX) ? INT32_MAX : int(out);
    }
    case kConverterOgg: return GetOggConverterSize(c);
    case kConverterRawPcm: return c->raw.size;
  }
  return 0;
}

int GetSoundConverterFormat(const SoundConverter* c, SoundWaveFormat* format) {
  *format = c->format;
  return 0;
}

void CloseAcmConverter(SoundConverter* c) { ReleaseAcmState(&c->acm); }

int CloseSoundConverter(SoundConverter* c) {
  if (!c->open) return -1;
  FreeMem(c->outBuffer);
  c->outBuffer = nullptr;
  ReleaseBackEnd(c);
  c->open = 0;
  return 0;
}

int DecodeSoundToMemory(SoundConverter* c, SoundWaveFormat* format, void** pcm, int* bytes) {
  int n = GetSoundConverterSize(c);
  if (n < 0) n = 0;
  uint8_t* block = static_cast<uint8_t*>(AllocMem(size_t(n > 0 ? n : 1), "", 0));
  if (!block) return -1;
  SeekSoundConverter(c, 0);
  if (c->kind == kConverterPcmWave) {
    n = int(StreamRead(&c->stream, block, size_t(n)));
  } else {
    n = ReadSoundConverter(c, block, n);
    if (n < 0) n = 0;
  }
  *format = c->format;
  *pcm = block;
  *bytes = n;
  return 0;
}

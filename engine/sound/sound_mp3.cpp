#include "engine/sound/sound_mp3.h"

#include <cstring>

#include "engine/sound/sound_converter_types.h"
#include "engine/system/memory.h"

namespace {

constexpr uint32_t kAcmMetricMaxSizeFormat = 50;  // ACM_METRIC_MAX_SIZE_FORMAT
constexpr uint32_t kDefaultFormatRecordBytes = 30;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;
constexpr int32_t kId3v1Bytes = 128;

// kbit/s by [version][layer][index]; MPEG-2 shares one row for Layers II and III.
constexpr uint16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr uint32_t kSampleRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// MPEGLAYER3WAVEFORMAT, byte for byte.
#pragma pack(push, 1)
struct Mp3WaveFormat {
  SoundWaveFormat wave;
  uint16_t id;
  uint32_t flags;
  uint16_t blockSize;
  uint16_t framesPerBlock;
  uint16_t codecDelay;
};
#pragma pack(pop)
static_assert(sizeof(Mp3WaveFormat) == 30, "MPEGLAYER3WAVEFORMAT layout");

int64_t Tell(const DataStream* s) { return s->functions.tell(s->handle); }
void Seek(const DataStream* s, int64_t position) { s->functions.seek(s->handle, position, 0); }
bool Read(const DataStream* s, void* buffer, size_t bytes) {
  return s->functions.read(buffer, 1, bytes, s->handle) == bytes;
}

// Where the audio starts: after an ID3v2 tag, or 0.
int64_t SkipId3v2(const DataStream* s) {
  uint8_t tag[10];
  if (!Read(s, tag, 10) || std::memcmp(tag, "ID3", 3) != 0) return 0;
  int64_t size = ((int64_t(tag[6]) * 128 + tag[7]) * 128 + tag[8]) * 128 + tag[9];
  int64_t start = size + 10;
  if (tag[3] == 4 && (tag[5] & 0x10)) start += 10;
  return start;
}

struct FrameWalk {
  int64_t dataStart;
  int64_t dataEnd;
  int64_t totalSamples;  // a long low-rate file counts beyond 32 bits
};

// Where the walk goes on from `from`: the first 0xFF followed by a byte with its top four
// bits set (other data between frames is skipped); -1 when the data ends first.
int64_t NextSync(const DataStream* s, int64_t from, int64_t limit) {
  Seek(s, from);
  uint8_t b = 0;
  for (int64_t at = from; at + 1 < limit; ++at) {
    const bool sync = b == 0xFF;
    if (!Read(s, &b, 1)) return -1;
    if (sync && (b & 0xF0) == 0xF0) return at - 1;
  }
  return -1;
}

// A first frame counts when the walk from it is confirmed over the data: a like frame
// (same version, layer and rate) follows it directly and another one later (or no other
// sync before the data's end), or like frames from it end exactly where the data does.
// Two bytes that look like a sync inside other data (an MPEG-2.5 frame's, say) rarely
// pass that; one whose frame would run past the data's end, as a sync near the end of
// other data mostly would, is no frame.
bool ConfirmedFirstFrame(const DataStream* s, int64_t header, const Mp3FrameInfo& info, int64_t limit) {
  int64_t next = header + info.frameLength;
  bool confirmed = false;
  for (int followers = 0;; ++followers) {
    confirmed = followers == 2 || next == limit;
    if (confirmed || next > limit) break;
    if (followers > 0) next = NextSync(s, next, limit);
    // Two like frames and no other sync up to the data's end: what follows them is no
    // audio (a tag, padding), as in a short sound of two frames.
    confirmed = next < 0;
    if (confirmed) break;
    uint8_t h[4];
    Mp3FrameInfo following;
    Seek(s, next);
    if (!Read(s, h, 4) || ParseMp3FrameHeader(&following, h) != 0 || following.frameLength == 0 ||
        following.versionIndex != info.versionIndex || following.layerIndex != info.layerIndex ||
        following.sampleRate != info.sampleRate)
      break;
    next += following.frameLength;
  }
  Seek(s, header + 4);
  return confirmed;
}

// Walks the frames from `start` up to `limit`; -1 on a bad header or no frame.
int WalkFrames(const DataStream* s, int64_t start, int64_t limit, FrameWalk* walk) {
  *walk = FrameWalk{-1, 0, 0};
  Seek(s, start);
  uint8_t h[4];
  for (;;) {
    if (!Read(s, h, 1)) break;
    if (h[0] != 0xFF) continue;
    if (!Read(s, h + 1, 1)) break;
    if ((h[1] & 0xF0) != 0xF0) continue;
    if (!Read(s, h + 2, 2)) break;
    int64_t header = Tell(s) - 4;
    Mp3FrameInfo info;
    if (ParseMp3FrameHeader(&info, h) < 0 || info.frameLength == 0) return -1;
    // Before the first frame, a sync inside other data (an MPEG-2.5 frame's, say) is no
    // frame: scanning goes on behind it.
    if (walk->dataStart < 0) {
      if (!ConfirmedFirstFrame(s, header, info, limit)) {
        Seek(s, header + 1);
        continue;
      }
      walk->dataStart = header;
    }
    walk->totalSamples += info.samplesPerFrame;
    int64_t end = header + info.frameLength;
    walk->dataEnd = end < limit ? end : limit;
    if (end >= limit) break;
    Seek(s, end);
  }
  return walk->dataStart < 0 ? -1 : 0;
}

void FillMp3Format(Mp3WaveFormat* f, const Mp3FrameInfo& first) {
  f->wave.formatTag = kWaveFormatMpegLayer3;
  f->wave.channels = first.channels;
  f->wave.samplesPerSec = first.sampleRate;
  f->wave.avgBytesPerSec = first.bitrate * 1000 / 8;
  f->wave.blockAlign = 1;
  f->wave.bitsPerSample = 0;
  f->wave.extraSize = 12;
  f->id = 1;  // MPEGLAYER3_ID_MPEG
  f->flags = first.padding;
  f->blockSize = uint16_t(first.frameLength);
  f->framesPerBlock = 1;
  f->codecDelay = 700;
}

int Refuse(SoundConverter* c) {
  AcmFunctions& acm = SoundAcm();
  if (c->acm.mainStream && acm.streamClose) acm.streamClose(c->acm.mainStream, 0);
  if (c->acm.spareStream && acm.streamClose) acm.streamClose(c->acm.spareStream, 0);
  FreeMem(c->acm.sourceFormat);
  FreeMem(c->acm.sourceBlock);
  c->acm = AcmConverterState{};
  c->acm.totalSamples = -1;
  return -1;
}

}  // namespace

int ParseMp3FrameHeader(Mp3FrameInfo* info, const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return -2;
  *info = Mp3FrameInfo{};
  info->versionIndex = (h[1] & 8) ? 0 : 1;
  info->layerIndex = uint8_t(3 - ((h[1] >> 1) & 3));
  if (info->layerIndex == 3) return -1;
  info->bitrateIndex = uint8_t(h[2] >> 4);
  if (info->bitrateIndex == 15) return -1;
  info->sampleRateIndex = uint8_t((h[2] >> 2) & 3);
  if (info->sampleRateIndex == 3) return -1;
  info->padding = uint8_t((h[2] >> 1) & 1);
  info->channels = (h[3] >> 6) == 3 ? 1 : 2;
  info->sampleRate = kSampleRates[info->versionIndex][info->sampleRateIndex];
  info->bitrate = kBitrates[info->versionIndex][info->layerIndex][info->bitrateIndex];
  uint32_t rate = info->sampleRate;
  uint32_t kbit = info->bitrate;
  if (info->layerIndex == 0) {
    info->frameLength = (12000 * kbit / rate + info->padding) * 4;
    info->samplesPerFrame = 384;
  } else if (info->layerIndex == 1 || info->versionIndex == 0) {
    info->frameLength = 144000 * kbit / rate + info->padding;
    info->samplesPerFrame = 1152;
  } else {
    info->frameLength = 72000 * kbit / rate + info->padding;
    info->samplesPerFrame = 576;
  }
  return 0;
}

namespace {

// A frame header as the decoders behind the graph read it: besides the headers of
// ParseMp3FrameHeader, MPEG-2.5 (sync 0xFFE, version bits 00), which halves the MPEG-2
// sample rates (11025, 12000, 8000 Hz) and sizes its frames as MPEG-2 does.
int ParseSniffedHeader(Mp3FrameInfo* info, const uint8_t* h) {
  const bool mpeg25 = h[0] == 0xFF && (h[1] & 0xF8) == 0xE0;
  if (!mpeg25) return ParseMp3FrameHeader(info, h);
  const uint8_t asMpeg2[4] = {h[0], uint8_t(h[1] | 0x10), h[2], h[3]};
  if (ParseMp3FrameHeader(info, asMpeg2) != 0) return -1;
  info->sampleRate /= 2;
  const uint32_t rate = info->sampleRate, kbit = info->bitrate;
  if (info->layerIndex == 0) {
    info->frameLength = (12000 * kbit / rate + info->padding) * 4;
  } else if (info->layerIndex == 1) {
    info->frameLength = 144000 * kbit / rate + info->padding;
  } else {
    info->frameLength = 72000 * kbit / rate + info->padding;
  }
  return 0;
}

}  // namespace

bool LooksLikeMpegAudio(const uint8_t* data, int32_t size) {
  constexpr int32_t kSearchBytes = 64 * 1024;
  int64_t start = 0;
  if (size >= 10 && std::memcmp(data, "ID3", 3) == 0) {
    start = ((int64_t(data[6] & 0x7F) * 128 + (data[7] & 0x7F)) * 128 + (data[8] & 0x7F)) * 128 + (data[9] & 0x7F) + 10;
    if (data[3] == 4 && (data[5] & 0x10)) start += 10;
  }
  int64_t end = start + kSearchBytes < size ? start + kSearchBytes : size;
  // A header counts when the data ends with its frame, or a like header follows it.
  Mp3FrameInfo info;
  Mp3FrameInfo next;
  for (int64_t i = start; i + 4 <= end; ++i) {
    if (ParseSniffedHeader(&info, data + i) != 0 || info.frameLength <= 4) continue;
    int64_t following = i + info.frameLength;
    if (following == size || following == size - 128) return true;
    if (following + 4 <= size && ParseSniffedHeader(&next, data + following) == 0 &&
        next.versionIndex == info.versionIndex && next.layerIndex == info.layerIndex &&
        next.sampleRate == info.sampleRate)
      return true;
  }
  return false;
}

int OpenMp3AcmConverter(SoundConverter* c) {
  c->acm = AcmConverterState{};
  const DataStream* s = &c->stream;
  s->functions.seek(s->handle, 0, 2);
  int64_t size = Tell(s);
  Seek(s, 0);
  if (size <= kId3v1Bytes || size > INT32_MAX) return Refuse(c);

  int64_t audioStart = SkipId3v2(s);
  int64_t limit = size;
  uint8_t tag[3];
  Seek(s, size - kId3v1Bytes);
  if (Read(s, tag, 3) && std::memcmp(tag, "TAG", 3) == 0) limit -= kId3v1Bytes;

  FrameWalk walk;
  if (audioStart >= limit || WalkFrames(s, audioStart, limit, &walk) != 0) return Refuse(c);
  uint8_t h[4];
  Mp3FrameInfo first;
  Seek(s, walk.dataStart);
  if (!Read(s, h, 4) || ParseMp3FrameHeader(&first, h) != 0) return Refuse(c);

  AcmFunctions& acm = SoundAcm();
  uint32_t formatBytes = 0;
  if (!acm.metrics || acm.metrics(0, kAcmMetricMaxSizeFormat, &formatBytes) != 0) formatBytes = kDefaultFormatRecordBytes;
  if (formatBytes < sizeof(Mp3WaveFormat)) formatBytes = sizeof(Mp3WaveFormat);
  auto* format = static_cast<Mp3WaveFormat*>(AllocMemZeroed(formatBytes, "", 0));
  if (!format) return Refuse(c);
  c->acm.sourceFormat = &format->wave;
  c->acm.totalSamples = walk.totalSamples > INT32_MAX ? INT32_MAX : int32_t(walk.totalSamples);
  FillMp3Format(format, first);

  c->dataStart = int32_t(walk.dataStart);
  c->dataSize = int32_t(walk.dataEnd - walk.dataStart);
  SoundWaveFormat out{};
  out.formatTag = kWaveFormatPcm;
  if (!acm.formatSuggest || acm.formatSuggest(&format->wave, &out, sizeof out, kAcmFormatSuggestTag) != 0 ||
      out.blockAlign == 0 || out.avgBytesPerSec == 0 || out.avgBytesPerSec > kMaxAvgBytesPerSec)
    return Refuse(c);
  c->format = out;

  c->acm.sourceBlock = static_cast<uint8_t*>(AllocMem(size_t(c->dataSize > 0 ? c->dataSize : 1), "", 0));
  if (!c->acm.sourceBlock) return Refuse(c);
  Seek(s, c->dataStart);
  c->acm.sourceSize = int32_t(s->functions.read(c->acm.sourceBlock, 1, size_t(c->dataSize), s->handle));
  Seek(s, c->dataStart);
  c->acm.sourcePosition = 0;
  if (!acm.streamOpen || acm.streamOpen(&c->acm.mainStream, &format->wave, &c->format, kAcmOpenNonRealtime) != 0 ||
      acm.streamOpen(&c->acm.spareStream, &format->wave, &c->format, kAcmOpenNonRealtime) != 0)
    return Refuse(c);
  c->outBufferSize = int32_t(out.avgBytesPerSec * 4 / 3);
  c->kind = kConverterAcm;
  return 0;
}

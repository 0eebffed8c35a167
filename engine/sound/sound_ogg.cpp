// Ogg Vorbis back end of the SoundConverter: vorbisfile reads through the converter's
// DataStream by the four callbacks below. One vorbisfile release is linked, so the
// converter's use-older-vorbisfile flag selects nothing here.
//
// A chained stream plays as one sound while its links share the first link's format;
// it ends before a link of another format. A stream whose links vorbisfile cannot map
// (a cut or damaged tail) is read forward only, so what comes before the damage plays.
#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>

#include "engine/sound/ogg_header_scan.h"
#include "engine/sound/sound_converter.h"
#include "engine/system/memory.h"

namespace {

constexpr int32_t kOggBlockBytes = 4096;
// vorbisfile reports each hole once and then reads on; this bounds a run of them.
constexpr int kMaxHolesInARow = 256;

const DataStream* AsStream(void* source) { return static_cast<const DataStream*>(source); }

}  // namespace

size_t ReadOggStreamCallback(void* buffer, size_t size, size_t count, void* source) {
  if (!source) return size_t(-1);
  const DataStream* s = AsStream(source);
  return s->functions.read(buffer, size, count, s->handle);
}

int SeekOggStreamCallback(void* source, ogg_int64_t offset, int origin) {
  if (!source) return -1;
  const DataStream* s = AsStream(source);
  return s->functions.seek(s->handle, int32_t(offset), origin);
}

int CloseOggStreamCallback(void*) { return 0; }

long TellOggStreamCallback(void* source) {
  if (!source) return -1;
  const DataStream* s = AsStream(source);
  return long(s->functions.tell(s->handle));
}

namespace {

bool SameFormat(const vorbis_info* info, const SoundWaveFormat& f) {
  return info && info->channels == int(f.channels) && info->rate == long(f.samplesPerSec);
}

// Opens vorbisfile on the stream from its first byte; without seeking it reads forward only.
int OpenVorbisFile(SoundConverter* c, bool seekable) {
  OggConverterState& o = c->ogg;
  c->stream.functions.seek(c->stream.handle, 0, 0);
  ov_callbacks callbacks{ReadOggStreamCallback, seekable ? SeekOggStreamCallback : nullptr, CloseOggStreamCallback,
                         seekable ? TellOggStreamCallback : nullptr};
  if (ov_open_callbacks(&c->stream, o.file, nullptr, 0, callbacks) != 0) return -1;
  o.oggOpen = 1;
  o.seekable = seekable ? 1 : 0;
  return 0;
}

void CloseVorbisFile(OggConverterState& o) {
  if (o.oggOpen != 1) return;
  ov_clear(o.file);
  o.oggOpen = 0;
}

// The output format from one link's stream information; false when it is unusable.
bool BuildOutputFormat(SoundConverter* c, const vorbis_info* info) {
  const int32_t bytesPerSample = c->ogg.bytesPerSample;
  SoundWaveFormat f{};
  f.formatTag = kWaveFormatPcm;
  if (info && info->channels > 0 && info->channels <= 0xFFFF && info->rate > 0 && info->rate <= INT_MAX) {
    f.channels = uint16_t(info->channels);
    f.samplesPerSec = uint32_t(info->rate);
  }
  f.blockAlign = uint16_t(f.channels * bytesPerSample);
  f.bitsPerSample = uint16_t(8 * bytesPerSample);
  uint64_t avg = uint64_t(f.blockAlign) * f.samplesPerSec;
  f.avgBytesPerSec = avg > kMaxAvgBytesPerSec ? 0 : uint32_t(avg);
  c->format = f;
  return f.avgBytesPerSec != 0;
}

// One ov_read into `buffer`: the byte count, or -1 at the end of the data, at damage
// vorbisfile cannot read past, or at the first link of another format.
long ReadMatchingPcm(SoundConverter* c, uint8_t* buffer, int size) {
  OggConverterState& o = c->ogg;
  if (o.oggOpen != 1) return -1;
  int section = 0;
  for (int holes = 0; holes < kMaxHolesInARow; ++holes) {
    long got = ov_read(o.file, reinterpret_cast<char*>(buffer), size, 0, o.bytesPerSample, o.bytesPerSample != 1,
                       &section);
    if (got == OV_HOLE) continue;
    if (got <= 0) return -1;
    if (!SameFormat(ov_info(o.file, -1), c->format)) return -1;
    return got;
  }
  return -1;
}

// The links' own totals, up to the first link of another format.
int64_t CountMappedFrames(SoundConverter* c) {
  OggVorbis_File* file = c->ogg.file;
  int64_t total = 0;
  long links = ov_streams(file);
  for (long i = 0; i < links && i < INT_MAX; ++i) {
    if (!SameFormat(ov_info(file, int(i)), c->format)) break;
    ogg_int64_t frames = ov_pcm_total(file, int(i));
    if (frames < 0) break;
    total += frames;
    if (total > INT32_MAX) break;
  }
  return total;
}

// Forward-only data tells its length only by being decoded.
int64_t CountDecodedFrames(SoundConverter* c) {
  uint8_t scratch[kOggBlockBytes];
  int64_t bytes = 0;
  for (;;) {
    long got = ReadMatchingPcm(c, scratch, int(sizeof scratch));
    if (got <= 0) break;
    bytes += got;
    if (bytes > INT32_MAX) break;
  }
  return bytes / c->format.blockAlign;
}

int SetTotalFrames(SoundConverter* c, int64_t frames) {
  if (frames < 0 || frames * c->format.blockAlign > INT32_MAX) return -1;
  c->ogg.totalFrames = int32_t(frames);
  return 0;
}

// Maps the links by seeking. Fails when vorbisfile cannot, or finds no sound in them
// (damage can hide every page that tells a length).
int OpenMappedLinks(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  if (OpenVorbisFile(c, true) != 0) return -1;
  // After the open, vorbisfile can stand past the first link of a stream of short
  // links; every read starts from the first sample.
  int64_t frames = 0;
  if (ov_pcm_seek(o.file, 0) == 0 && BuildOutputFormat(c, ov_info(o.file, 0))) frames = CountMappedFrames(c);
  if (frames <= 0 || SetTotalFrames(c, frames) != 0) {
    CloseVorbisFile(o);
    return -1;
  }
  return 0;
}

int OpenForwardOnly(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  if (OpenVorbisFile(c, false) != 0) return -1;
  if (!BuildOutputFormat(c, ov_info(o.file, -1))) return -1;
  int64_t frames = CountDecodedFrames(c);
  CloseVorbisFile(o);
  if (OpenVorbisFile(c, false) != 0) return -1;
  return SetTotalFrames(c, frames);
}

// Forward-only data cannot seek: decode again from the start and drop what lies
// before the target, keeping the rest of the last block for the next read.
void SkipForwardTo(SoundConverter* c, int32_t target) {
  CloseVorbisFile(c->ogg);
  c->position = 0;
  if (OpenVorbisFile(c, false) != 0) return;
  while (c->position < target) {
    if (DecodeOggBlock(c) != 0) return;
    int32_t step = c->available < target - c->position ? c->available : target - c->position;
    c->position += step;
    c->readOffset = step;
    c->available -= step;
  }
}

}  // namespace

int OpenOggConverter(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  o = OggConverterState{};
  o.bytesPerSample = c->oggBytesPerSample == 1 ? 1 : 2;
  o.file = static_cast<OggVorbis_File*>(AllocMemZeroed(sizeof(OggVorbis_File), "", 0));
  if (!o.file) return -1;
  bool mapped = VorbisHeadersComplete(&c->stream) && OpenMappedLinks(c) == 0;
  if (!mapped && OpenForwardOnly(c) != 0) {
    CloseOggConverter(c);
    return -1;
  }
  c->outBufferSize = kOggBlockBytes;
  c->kind = kConverterOgg;
  c->dataSize = GetOggConverterSize(c);
  return 0;
}

int DecodeOggBlock(SoundConverter* c) {
  // The decoder stands where the delivered bytes end: never deliver past the total.
  int64_t left = int64_t(c->ogg.totalFrames) * c->format.blockAlign - c->position;
  if (left <= 0) return -1;
  long got = ReadMatchingPcm(c, c->outBuffer, c->outBufferSize);
  if (got <= 0) return -1;
  c->available = int32_t(got < left ? got : left);
  return 0;
}

int SeekOggConverter(SoundConverter* c, int sample) {
  c->available = 0;
  c->readOffset = 0;
  int64_t bytes = int64_t(sample) * c->format.blockAlign;
  int32_t target = bytes < 0 ? 0 : bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
  if (!c->ogg.seekable) {
    SkipForwardTo(c, target);
    c->position = target;
    return 0;
  }
  ov_pcm_seek(c->ogg.file, ogg_int64_t(sample));
  c->position = target;
  return 0;
}

int GetOggConverterSize(SoundConverter* c) {
  int64_t bytes = int64_t(c->ogg.totalFrames) * c->format.channels * c->ogg.bytesPerSample;
  return bytes > INT32_MAX ? INT32_MAX : int(bytes);
}

int CloseOggConverter(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  CloseVorbisFile(o);
  FreeMem(o.file);
  o.file = nullptr;
  return 0;
}

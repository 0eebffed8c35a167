// Ogg Vorbis back end of the SoundConverter: vorbisfile reads through the converter's
// DataStream by the four callbacks below. One vorbisfile release is linked, so the
// converter's use-older-vorbisfile flag selects nothing here.
#include <vorbis/vorbisfile.h>

#include <climits>
#include <cstring>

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

int OpenOggConverter(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  o = OggConverterState{};
  o.bytesPerSample = c->oggBytesPerSample == 1 ? 1 : 2;
  o.file = static_cast<OggVorbis_File*>(AllocMemZeroed(sizeof(OggVorbis_File), "", 0));
  if (!o.file) return -1;
  ov_callbacks callbacks{ReadOggStreamCallback, SeekOggStreamCallback, CloseOggStreamCallback,
                         TellOggStreamCallback};
  if (ov_open_callbacks(&c->stream, o.file, nullptr, 0, callbacks) != 0) {
    FreeMem(o.file);
    o.file = nullptr;
    return -1;
  }
  o.oggOpen = 1;
  vorbis_info* info = ov_info(o.file, -1);
  SoundWaveFormat f{};
  f.formatTag = kWaveFormatPcm;
  if (info && info->channels > 0 && info->channels <= 0xFFFF && info->rate > 0 && info->rate <= INT_MAX) {
    f.channels = uint16_t(info->channels);
    f.samplesPerSec = uint32_t(info->rate);
  }
  f.blockAlign = uint16_t(f.channels * o.bytesPerSample);
  f.bitsPerSample = uint16_t(8 * o.bytesPerSample);
  uint64_t avg = uint64_t(f.blockAlign) * f.samplesPerSec;
  f.avgBytesPerSec = avg > kMaxAvgBytesPerSec ? 0 : uint32_t(avg);
  c->format = f;
  c->outBufferSize = kOggBlockBytes;
  c->kind = kConverterOgg;
  int64_t total = int64_t(ov_pcm_total(o.file, -1)) * f.blockAlign;
  if (f.avgBytesPerSec == 0 || total < 0 || total > INT32_MAX) {
    CloseOggConverter(c);
    return -1;
  }
  c->dataSize = GetOggConverterSize(c);
  return 0;
}

int DecodeOggBlock(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  int section = 0;
  for (int holes = 0; holes < kMaxHolesInARow; ++holes) {
    long got = ov_read(o.file, reinterpret_cast<char*>(c->outBuffer), c->outBufferSize, 0,
                       o.bytesPerSample, o.bytesPerSample != 1, &section);
    if (got > 0) {
      c->available = int32_t(got);
      return 0;
    }
    if (got != OV_HOLE) return -1;  // the end, or a bad link: the data ends here
  }
  return -1;
}

int SeekOggConverter(SoundConverter* c, int sample) {
  ov_pcm_seek(c->ogg.file, ogg_int64_t(sample));
  c->available = 0;
  c->readOffset = 0;
  c->position = int32_t(int64_t(sample) * c->format.blockAlign);
  return 0;
}

int GetOggConverterSize(SoundConverter* c) {
  int32_t total = int32_t(ov_pcm_total(c->ogg.file, -1));
  if (total < 0) return 0;
  int64_t bytes = int64_t(total) * c->format.channels * c->ogg.bytesPerSample;
  return bytes > INT32_MAX ? INT32_MAX : int(bytes);
}

int CloseOggConverter(SoundConverter* c) {
  OggConverterState& o = c->ogg;
  if (o.oggOpen == 1) {
    ov_clear(o.file);
    o.oggOpen = 0;
  }
  FreeMem(o.file);
  o.file = nullptr;
  return 0;
}

// DecodeSoundToMemory throughput (MB of PCM per second) for PCM WAVE, IMA ADPCM
// through ACM and Ogg Vorbis, each against its bare codec in the same run: a plain
// copy for PCM, ACM called directly on the whole block, a plain vorbisfile loop.
// ADPCM needs the platform's ACM and runs only in the Windows build.
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/sound/sound_acm.h"
#include "engine/sound/sound_converter.h"
#include "engine/system/memory.h"
#include "tests/sound/sound_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double MegabytesPerSecond(F decode, int rounds) {
  size_t produced = 0;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) produced += decode();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return produced / 1e6 / seconds;
}

size_t EngineDecode(const Bytes& file, int disableBits) {
  MemoryStream* memory = OpenMemoryStream(file.data(), int(file.size()));
  DataStream stream = MakeMemoryDataStream(memory);
  SoundLoadParams params{0, disableBits, 2, 0};
  SoundConverter c;
  size_t bytes = 0;
  if (OpenSoundConverter(&params, &stream, &c) == 0) {
    SoundWaveFormat format;
    void* pcm = nullptr;
    int n = 0;
    if (DecodeSoundToMemory(&c, &format, &pcm, &n) == 0) {
      bytes = size_t(n);
      FreeMem(pcm);
    }
    CloseSoundConverter(&c);
  }
  CloseMemoryStream(memory);
  return bytes;
}

size_t BareCopy(const Bytes& pcm) {
  std::vector<uint8_t> out(pcm.size());
  std::memcpy(out.data(), pcm.data(), pcm.size());
  return out.size() + (out[out.size() / 2] & 0);
}

struct MemorySource {
  const Bytes* bytes;
  size_t position;
};
size_t MemRead(void* p, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemorySource*>(source);
  size_t n = std::min(size * count, m->bytes->size() - m->position);
  std::memcpy(p, m->bytes->data() + m->position, n);
  m->position += n;
  return size ? n / size : 0;
}
int MemSeek(void* source, ogg_int64_t offset, int origin) {
  auto* m = static_cast<MemorySource*>(source);
  ogg_int64_t base = origin == 1 ? ogg_int64_t(m->position) : origin == 2 ? ogg_int64_t(m->bytes->size()) : 0;
  m->position = size_t(std::min<ogg_int64_t>(base + offset, ogg_int64_t(m->bytes->size())));
  return 0;
}
long MemTell(void* source) { return long(static_cast<MemorySource*>(source)->position); }

size_t BareVorbis(const Bytes& ogg) {
  MemorySource source{&ogg, 0};
  OggVorbis_File vf;
  if (ov_open_callbacks(&source, &vf, nullptr, 0, ov_callbacks{MemRead, MemSeek, nullptr, MemTell}) != 0) return 0;
  std::vector<char> out(size_t(ov_pcm_total(&vf, -1)) * size_t(ov_info(&vf, -1)->channels) * 2 + 8192);
  size_t used = 0;
  int section = 0;
  for (;;) {
    long got = ov_read(&vf, out.data() + used, int(std::min<size_t>(4096, out.size() - used)), 0, 2, 1, &section);
    if (got <= 0) break;
    used += size_t(got);
  }
  ov_clear(&vf);
  return used;
}

// The whole ADPCM data block in one ACM conversion.
size_t BareAcm(const Bytes& file) {
  AcmFunctions& acm = SoundAcm();
  MemoryStream* memory = OpenMemoryStream(file.data(), int(file.size()));
  DataStream stream = MakeMemoryDataStream(memory);
  WaveHeaderInfo info;
  size_t produced = 0;
  if (WalkWaveHeader(&stream, &info) == 0) {
    SoundWaveFormat out{};
    out.formatTag = kWaveFormatPcm;
    auto* source = reinterpret_cast<SoundWaveFormat*>(info.fmt);
    AcmStreamId id = 0;
    if (acm.formatSuggest(source, &out, sizeof out, kAcmFormatSuggestTag) == 0 &&
        acm.streamOpen(&id, source, &out, kAcmOpenNonRealtime) == 0) {
      uint32_t outBytes = 0;
      acm.streamSize(id, uint32_t(info.dataSize), &outBytes, kAcmSizeSource);
      std::vector<uint8_t> pcm(outBytes);
      AcmStreamHeader h{};
      h.structSize = sizeof h;
      h.source = const_cast<uint8_t*>(file.data()) + info.dataStart;
      h.sourceLength = uint32_t(info.dataSize);
      h.destination = pcm.data();
      h.destinationLength = outBytes;
      acm.streamPrepareHeader(id, &h, 0);
      acm.streamConvert(id, &h, kAcmConvertBlockAlign);
      acm.streamUnprepareHeader(id, &h, 0);
      produced = h.destinationLengthUsed;
      acm.streamClose(id, 0);
    }
    FreeMem(info.fmt);
  }
  CloseMemoryStream(memory);
  return produced;
}

void Report(const char* name, double engine, double bare, const char* baseline) {
  std::printf("%-6s DecodeSoundToMemory %8.1f MB/s  %-22s %8.1f MB/s  ratio %.2f\n", name, engine, baseline, bare,
              bare > 0 ? engine / bare : 0.0);
}

}  // namespace

int main() {
  LoadAcmLibrary();
  PcmSpec stereo{2, 44100, 16};
  Bytes pcm = MakeSinePcm(stereo, 440, 44100 * 10);
  Bytes wave = MakePcmWave(stereo, pcm);
  Report("PCM", MegabytesPerSecond([&] { return EngineDecode(wave, 0); }, 40),
         MegabytesPerSecond([&] { return BareCopy(pcm); }, 40), "plain copy");

  if (SoundAcm().streamOpen) {
    PcmSpec mono{1, 44100, 16};
    Bytes adpcm = MakeImaAdpcmWave(1, 44100, MakeSinePcm(mono, 440, 44100 * 10), 1024);
    Report("ADPCM", MegabytesPerSecond([&] { return EngineDecode(adpcm, kDisablePcmWave); }, 5),
           MegabytesPerSecond([&] { return BareAcm(adpcm); }, 5), "ACM called directly");
  } else {
    std::printf("ADPCM  skipped: no Audio Compression Manager in this build\n");
  }

  Bytes ogg = MakeOggSine(2, 44100, 440, 44100 * 10);
  Report("Ogg", MegabytesPerSecond([&] { return EngineDecode(ogg, 0); }, 5),
         MegabytesPerSecond([&] { return BareVorbis(ogg); }, 5), "plain vorbisfile loop");
  UnloadAcmLibrary();
  return 0;
}

// DecodeSoundToMemory for PCM WAVE, IMA ADPCM through ACM and Ogg Vorbis, each against
// its bare codec in the same run: a plain copy for PCM, ACM called directly on the
// whole block, a plain vorbisfile loop. The engine's PCM is held against the bare
// codec's, byte for byte, before anything is timed. ADPCM needs the platform's ACM and
// runs only in the Windows build.
#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#endif
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/sound/sound_acm.h"
#include "engine/sound/sound_converter.h"
#include "engine/system/memory.h"
#include "tests/sound/sound_fixtures.h"

namespace {

// Each decoder fills `out` with the PCM it produced (empty when it failed).
void EngineDecode(const Bytes& file, int disableBits, Bytes* out) {
  MemoryStream* memory = OpenMemoryStream(file.data(), int(file.size()));
  DataStream stream = MakeMemoryDataStream(memory);
  SoundLoadParams params{0, disableBits, 2, 0};
  SoundConverter c;
  out->clear();
  if (OpenSoundConverter(&params, &stream, &c) == 0) {
    SoundWaveFormat format;
    void* pcm = nullptr;
    int n = 0;
    if (DecodeSoundToMemory(&c, &format, &pcm, &n) == 0) {
      out->assign(static_cast<uint8_t*>(pcm), static_cast<uint8_t*>(pcm) + n);
      FreeMem(pcm);
    }
    CloseSoundConverter(&c);
  }
  CloseMemoryStream(memory);
}

// A block from the engine's allocator each time, as the engine's decode takes one, and
// handed out as the engine's PCM is.
void BareCopy(const Bytes& pcm, Bytes* out) {
  auto* block = static_cast<uint8_t*>(AllocMem(pcm.size(), "", 0));
  if (block == nullptr) return out->clear();
  std::memcpy(block, pcm.data(), pcm.size());
  out->assign(block, block + pcm.size());
  FreeMem(block);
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

void BareVorbis(const Bytes& ogg, Bytes* out) {
  MemorySource source{&ogg, 0};
  OggVorbis_File vf;
  out->clear();
  if (ov_open_callbacks(&source, &vf, nullptr, 0, ov_callbacks{MemRead, MemSeek, nullptr, MemTell}) != 0) return;
  out->resize(size_t(ov_pcm_total(&vf, -1)) * size_t(ov_info(&vf, -1)->channels) * 2 + 8192);
  size_t used = 0;
  int section = 0;
  for (;;) {
    long got = ov_read(&vf, reinterpret_cast<char*>(out->data()) + used, int(std::min<size_t>(4096, out->size() - used)), 0,
                       2, 1, &section);
    if (got <= 0) break;
    used += size_t(got);
  }
  out->resize(used);
  ov_clear(&vf);
}

#if defined(_WIN32)
// The whole ADPCM data block in one conversion, msacm32 called as a plain program
// would call it (not through the engine's table), the suggestion asked each time.
void BareAcm(const Bytes& file, Bytes* pcm) {
  MemoryStream* memory = OpenMemoryStream(file.data(), int(file.size()));
  DataStream stream = MakeMemoryDataStream(memory);
  WaveHeaderInfo info;
  pcm->clear();
  if (WalkWaveHeader(&stream, &info) == 0) {
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    auto* source = reinterpret_cast<WAVEFORMATEX*>(info.fmt);
    HACMSTREAM id = nullptr;
    if (acmFormatSuggest(nullptr, source, &out, sizeof out, ACM_FORMATSUGGESTF_WFORMATTAG) == 0 &&
        acmStreamOpen(&id, nullptr, source, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) == 0) {
      DWORD outBytes = 0;
      acmStreamSize(id, DWORD(info.dataSize), &outBytes, ACM_STREAMSIZEF_SOURCE);
      pcm->resize(outBytes);
      ACMSTREAMHEADER h{};
      h.cbStruct = sizeof h;
      h.pbSrc = const_cast<uint8_t*>(file.data()) + info.dataStart;
      h.cbSrcLength = DWORD(info.dataSize);
      h.pbDst = pcm->data();
      h.cbDstLength = outBytes;
      acmStreamPrepareHeader(id, &h, 0);
      acmStreamConvert(id, &h, ACM_STREAMCONVERTF_BLOCKALIGN);
      acmStreamUnprepareHeader(id, &h, 0);
      pcm->resize(h.cbDstLengthUsed);
      acmStreamClose(id, 0);
    }
    FreeMem(info.fmt);
  }
  CloseMemoryStream(memory);
}
#endif

// Where a decode's time goes: the converter's open (for ADPCM the format suggestion
// and the two ACM streams; for every kind the one-second output buffer), the decode,
// and the close.
void PrintDecodeSteps(const char* what, const Bytes& file, int disableBits, int repeats) {
  double open = 1e30, decode = 1e30, close = 1e30;
  for (int r = 0; r < repeats; ++r) {
    MemoryStream* memory = OpenMemoryStream(file.data(), int(file.size()));
    DataStream stream = MakeMemoryDataStream(memory);
    SoundLoadParams params{0, disableBits, 2, 0};
    SoundConverter c;
    SoundWaveFormat format;
    void* pcm = nullptr;
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (OpenSoundConverter(&params, &stream, &c) != 0) {
      CloseMemoryStream(memory);
      return;
    }
    const auto t1 = std::chrono::steady_clock::now();
    DecodeSoundToMemory(&c, &format, &pcm, &n);
    const auto t2 = std::chrono::steady_clock::now();
    CloseSoundConverter(&c);
    const auto t3 = std::chrono::steady_clock::now();
    FreeMem(pcm);
    CloseMemoryStream(memory);
    auto ms = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count() * 1e3; };
    open = std::min(open, ms(t0, t1));
    decode = std::min(decode, ms(t1, t2));
    close = std::min(close, ms(t2, t3));
  }
  std::printf("of the engine's %s decode: open %.3f ms, decode %.3f ms, close %.3f ms\n", what, open, decode, close);
}

// Checks the engine's PCM against the baseline's, then times both.
template <typename Ours, typename Theirs>
void Report(const char* kernel, const char* baseline, int repeats, Ours ours, Theirs theirs) {
  Bytes a, b;
  ours(&a);
  theirs(&b);
  bench::RequireSame(!a.empty() && a == b, kernel, "(PCM)");
  const auto best = bench::BestInTurn(repeats, [&] { ours(&a); }, [&] { theirs(&b); });
  bench::Row(kernel, baseline, best[0], best[1]);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  // Ten seconds of sound; one in the brief run.
  const int frames = bench::BriefMode() ? 44100 : 44100 * 10;
  LoadAcmLibrary();
  PcmSpec stereo{2, 44100, 16};
  Bytes pcm = MakeSinePcm(stereo, 440, frames);
  Bytes wave = MakePcmWave(stereo, pcm);
  Report(
      "sound decode PCM WAVE", "plain copy", 21, [&](Bytes* out) { EngineDecode(wave, 0, out); },
      [&](Bytes* out) { BareCopy(pcm, out); });
  if (!bench::BriefMode()) PrintDecodeSteps("PCM", wave, 0, 21);

#if defined(_WIN32)
  if (SoundAcm().streamOpen) {
    PcmSpec mono{1, 44100, 16};
    Bytes adpcm = MakeImaAdpcmWave(1, 44100, MakeSinePcm(mono, 440, frames), 1024);
    Report(
        "sound decode IMA ADPCM WAVE", "ACM called directly", 11,
        [&](Bytes* out) { EngineDecode(adpcm, kDisablePcmWave, out); }, [&](Bytes* out) { BareAcm(adpcm, out); });
    if (!bench::BriefMode()) PrintDecodeSteps("ADPCM", adpcm, kDisablePcmWave, 9);
  } else {
    std::printf("sound decode IMA ADPCM WAVE: not measured, no Audio Compression Manager in this build\n");
  }
#endif

  Bytes ogg = MakeOggSine(2, 44100, 440, frames);
  Report(
      "sound decode Ogg Vorbis", "plain vorbisfile loop", 11, [&](Bytes* out) { EngineDecode(ogg, 0, out); },
      [&](Bytes* out) { BareVorbis(ogg, out); });
  UnloadAcmLibrary();
  return 0;
}

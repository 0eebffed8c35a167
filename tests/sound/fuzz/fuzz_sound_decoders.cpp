// Fuzz target: valid WAVE (PCM, with bext, odd chunks), Ogg Vorbis and PCM-through-ACM
// files, damaged by the input (a seed choice, then offset/value edits and an optional
// cut), go through the RIFF walk, every back end and the whole-sound load. Nothing
// may crash, hang or leave a tracked block behind. The stand-in codec takes format
// records as msacm32 does, so a record shorter than its extra size says shows here.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/memory.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/sound/sound_test_support.h"

namespace {

// IMA ADPCM whose fmt chunk stops one byte into the extra-size field; the byte behind
// the chunk would announce 58 extra bytes.
Bytes ShortFmtAdpcmWave(const Bytes& tone) {
  Bytes wave = MakeImaAdpcmWave(1, 8000, tone, 256);
  const uint8_t dataId[] = {'d', 'a', 't', 'a'};
  auto data = std::search(wave.begin(), wave.end(), dataId, dataId + 4);
  Bytes fmt(wave.begin() + 20, wave.begin() + 37);
  fmt[16] = 58;
  return MakeRiffWave({{"fmt ", fmt, 0xFFFFFFFF, false}, {"data", Bytes(data + 8, wave.end())}});
}

// Append only: the regression inputs choose seeds by their index.
const std::vector<Bytes>& Seeds() {
  static std::vector<Bytes> seeds = [] {
    PcmSpec mono{1, 8000, 16};
    PcmSpec stereo8{2, 11025, 8};
    Bytes tone = MakeSinePcm(mono, 440, 800);
    std::vector<Bytes> s;
    s.push_back(MakePcmWave(mono, tone));
    s.push_back(MakeRiffWave({{"bext", Bytes(5, 1), 0xFFFFFFFF, false},
                              {"fmt ", MakePcmFmt(stereo8, true)},
                              {"LIST", Bytes(3, 2)},
                              {"data", MakeSinePcm(stereo8, 300, 500)}}));
    s.push_back(MakeOggSine(1, 8000, 440, 4000));
    s.push_back(MakeImaAdpcmWave(1, 8000, tone, 256));
    s.push_back(ShortFmtAdpcmWave(tone));
    return s;
  }();
  return seeds;
}

void Exercise(const Bytes& file, int disableBits, int oggBytes) {
  SoundLoadParams params{0, disableBits, oggBytes, 0};
  ByteConverter conv(file, params);
  if (conv.result != 0) return;
  uint8_t buffer[5000];
  ReadSoundConverter(&conv.converter, buffer, 3000);
  SeekSoundConverter(&conv.converter, 7);
  ReadSoundConverter(&conv.converter, buffer, sizeof buffer);
  SeekSoundConverter(&conv.converter, 0);
  while (ReadSoundConverter(&conv.converter, buffer, sizeof buffer) > 0) {
  }
  SoundWaveFormat format;
  void* pcm = nullptr;
  int bytes = 0;
  if (DecodeSoundToMemory(&conv.converter, &format, &pcm, &bytes) == 0) FreeMem(pcm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    FakeAcm::Install();
    return InitSoundSystem() == 0;
  }();
  if (!started || size < 1) return 0;
  const std::vector<Bytes>& seeds = Seeds();
  Bytes file = seeds[data[0] % seeds.size()];
  size_t i = 1;
  for (; i + 3 <= size && data[i] != 0xFF; i += 3) {
    size_t at = (size_t(data[i]) << 8 | data[i + 1]) % file.size();
    file[at] = data[i + 2];
  }
  if (i + 2 < size) file.resize(std::min(file.size(), size_t(data[i + 1]) << 8 | data[i + 2]));

  int blocksBefore = 0, bytesBefore = 0;
  GetMemTotals(&bytesBefore, &blocksBefore);
  Exercise(file, 0, 2);
  Exercise(file, kDisablePcmWave, 1);
  Exercise(file, kDisablePcmWave | kDisableAcmWave, 1);
  SoundLoadParams params{0, 0, 2, 0};
  int sound = AddSoundData(-1);
  if (LoadSoundFromMemory(&params, sound, file.data(), int(file.size()), 2, -1, 0) == 0) {
    PlaySoundHandle(sound, kPlayBack, 1);
    GetSoundTotalTime(sound);
  }
  DeleteSoundHandle(sound);
  int blocksAfter = 0, bytesAfter = 0;
  GetMemTotals(&bytesAfter, &blocksAfter);
  if (blocksAfter != blocksBefore) std::abort();  // a tracked block leaked
  return 0;
}

// Damaged and odd WAVE formats on the real DirectSound device and the platform's ACM
// codecs under Wine: every load through LoadSoundFile either fails with -1 or gives a
// sound that holds what it decoded, plays its data to its end and stops within its
// length plus a second of the device's play; none ends the process. IMA ADPCM with
// blocks larger than one codec step decodes every block.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/engine_state.h"
#include "engine/system/win32/libraries.h"
#include "tests/sound/device_trace_wine.h"
#include "tests/sound/sound_test_support.h"

namespace {

// The fields of a fmt chunk as stored, and the chunk's size (its bytes cut or padded).
struct Fmt {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint32_t avg = 176400;
  uint16_t align = 4;
  uint16_t bits = 16;
  uint32_t size = 16;
};

Bytes FmtBytes(const Fmt& f) {
  const SoundWaveFormat record{f.tag, f.channels, f.rate, f.avg, f.align, f.bits, 0};  // the file's layout
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  Bytes b(bytes, bytes + sizeof record);
  b.resize(f.size, 0);
  return b;
}

Bytes Wave(const Fmt& f, const Bytes& data) { return MakeRiffWave({{"fmt ", FmtBytes(f)}, {"data", data}}); }

// The format of 16-bit stereo at 44.1 kHz, changed by `change`.
Fmt Stereo16(void (*change)(Fmt&)) {
  Fmt f;
  change(f);
  return f;
}

const PcmSpec kStereo16{2, 44100, 16};
const PcmSpec kMono16{1, 22050, 16};

struct Row {
  std::string name;
  Bytes file;
  // A well-formed file must load; a damaged one may be refused.
  bool mustLoad = false;
  int frames = 0;           // what a well-formed file holds
  int toleranceFrames = 0;  // a codec decodes whole blocks
};

int ImaSamplesPerBlock(int channels, int align) { return (align - 4 * channels) * 8 / (4 * channels) + 1; }

Row ImaRow(int channels, int rate, int align, int frames) {
  const PcmSpec spec{channels, rate, 16};
  return Row{"IMA ADPCM, " + std::to_string(channels) + " ch, " + std::to_string(rate) + " Hz, block align " +
                 std::to_string(align),
             MakeImaAdpcmWave(channels, rate, MakeSinePcm(spec, 440, frames), align), true, frames,
             ImaSamplesPerBlock(channels, align)};
}

std::vector<Row> Rows() {
  const Bytes tone = MakeSinePcm(kStereo16, 440, 2205);  // 50 ms
  const Bytes adpcmTone = MakeSinePcm(kMono16, 440, 2205);
  std::vector<Row> rows;
  rows.push_back({"PCM 16-bit stereo, intact", Wave(Fmt{}, tone), true, 2205, 0});
  auto pcm = [&](const char* name, void (*change)(Fmt&), const Bytes& data) {
    rows.push_back({name, Wave(Stereo16(change), data)});
  };
  pcm("block align 0", [](Fmt& f) { f.align = 0; }, tone);
  pcm("block align 1", [](Fmt& f) { f.align = 1; }, tone);
  pcm("block align 3 (16-bit stereo)", [](Fmt& f) { f.align = 3; }, tone);
  pcm("block align 3 (16-bit stereo), 18-byte fmt", [](Fmt& f) { f.align = 3, f.size = 18; }, tone);
  pcm("block align 5, odd for 2 channels", [](Fmt& f) { f.align = 5, f.size = 18; }, tone);
  pcm("average bytes per second 0", [](Fmt& f) { f.avg = 0; }, tone);
  pcm("average bytes per second 5, 1000 bytes", [](Fmt& f) { f.avg = 5; }, Bytes(tone.begin(), tone.begin() + 1000));
  pcm("average bytes per second 0xFFFFFFFF", [](Fmt& f) { f.avg = 0xFFFFFFFF; }, tone);
  pcm("1 Hz", [](Fmt& f) { f.rate = 1, f.avg = 4; }, Bytes(tone.begin(), tone.begin() + 4));
  pcm("2 Hz", [](Fmt& f) { f.rate = 2, f.avg = 8; }, Bytes(tone.begin(), tone.begin() + 4));
  pcm("3 Hz", [](Fmt& f) { f.rate = 3, f.avg = 12; }, Bytes(tone.begin(), tone.begin() + 8));
  pcm("400 kHz", [](Fmt& f) { f.rate = 400000, f.avg = 1600000; }, MakeSinePcm(kStereo16, 4000, 20000));
  pcm("0 channels", [](Fmt& f) { f.channels = 0; }, tone);
  pcm("9 channels", [](Fmt& f) { f.channels = 9, f.align = 18, f.avg = 44100 * 18; }, Bytes(18 * 2205, 0));
  pcm("0 bits, 18-byte fmt", [](Fmt& f) { f.bits = 0, f.size = 18; }, tone);
  pcm("12 bits, 18-byte fmt", [](Fmt& f) { f.bits = 12, f.size = 18; }, tone);
  pcm("24 bits", [](Fmt& f) { f.bits = 24, f.align = 6, f.avg = 44100 * 6, f.size = 18; }, Bytes(6 * 2205, 0));
  pcm("32 bits", [](Fmt& f) { f.bits = 32, f.align = 8, f.avg = 44100 * 8, f.size = 18; }, Bytes(8 * 2205, 0));
  pcm("fmt chunk of 14 bytes", [](Fmt& f) { f.size = 14; }, tone);
  pcm("fmt chunk of 15 bytes", [](Fmt& f) { f.size = 15; }, tone);
  pcm("fmt chunk of 17 bytes", [](Fmt& f) { f.size = 17; }, tone);
  pcm("fmt chunk of 18 bytes", [](Fmt& f) { f.size = 18; }, tone);
  pcm("fmt chunk of 19 bytes", [](Fmt& f) { f.size = 19; }, tone);
  pcm("fmt chunk of 20 bytes", [](Fmt& f) { f.size = 20; }, tone);
  rows.push_back({"data shorter than one block", Wave(Fmt{}, Bytes(tone.begin(), tone.begin() + 2))});
  // The platform's IMA ADPCM codec, blocks from below one codec step to four steps.
  for (int align : {256, 1024, 2048, 4096, 8192}) rows.push_back(ImaRow(1, 44100, align, 2205));
  for (int align : {2048, 4096, 8192}) rows.push_back(ImaRow(2, 44100, align, 2205));
  // One block of 512 bytes (1,017 samples) with one fmt field changed and `dataBytes`
  // of its data: the codec takes its samples per block from the record, so a block
  // align of 1 would make every data byte a block of 1,017 samples.
  const Bytes ima = MakeImaAdpcmWave(1, 22050, adpcmTone, 512);
  const Bytes imaFmt(ima.begin() + 20, ima.begin() + 40);  // behind the RIFF, WAVE and fmt headers
  const Bytes imaData(ima.end() - 512, ima.end());
  auto imaChanged = [&](const char* name, size_t at, uint16_t value, size_t dataBytes) {
    Bytes fmt = imaFmt;
    fmt[at] = uint8_t(value);
    fmt[at + 1] = uint8_t(value >> 8);
    const Bytes data(imaData.begin(), imaData.begin() + long(dataBytes));
    rows.push_back({name, MakeRiffWave({{"fmt ", fmt}, {"data", data}})});
  };
  imaChanged("IMA ADPCM, block align 0", 12, 0, 512);
  imaChanged("IMA ADPCM, block align 1", 12, 1, 3);
  imaChanged("IMA ADPCM, block align 3", 12, 3, 3);
  imaChanged("IMA ADPCM, 0 channels", 2, 0, 512);
  imaChanged("IMA ADPCM, 9 channels", 2, 9, 512);
  imaChanged("IMA ADPCM, 0 bits", 14, 0, 512);
  imaChanged("IMA ADPCM, average bytes per second 5", 8, 5, 512);
  imaChanged("IMA ADPCM, data shorter than one block", 12, 512, 100);  // block align as it was
  rows.push_back({"Microsoft ADPCM, block align 256", MakeMsAdpcmWave(22050, adpcmTone, 256), true, 2205, 500});
  return rows;
}

class WineFormatTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    BindRunTimeLibraries();
  }
  void SetUp() override {
    processors_ = SystemState().processorCount;
    SystemState().processorCount = 2;  // the stream thread refills
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override {
    TerminateSoundSystem();
    SystemState().processorCount = processors_;
  }
  int processors_ = 1;
};

// The buffer the sound plays through and its size: a streamed sound's stream buffer, or
// the whole-sound buffer its latest play took.
DevicePlayTrace TraceFromStart(const SoundHandleRecord* r, LookGaps* gaps) {
  if (r->streamed) return DevicePlayTrace(r->buffers[0].buffer, uint32_t(r->streamBufferSize), 0, gaps);
  return DevicePlayTrace(r->buffers[r->currentBuffer].buffer, uint32_t(r->pcmSize), 0);
}

// Plays the sound from its start and follows the device until the sound reports stopped.
void PlayToItsEnd(int sound, int frames, LookGaps* gaps) {
  SoundHandleRecord* r = FindSoundRecord(sound);
  const uint64_t perSecond = uint64_t(r->format.samplesPerSec) * r->format.blockAlign;
  const uint64_t data = uint64_t(frames) * r->format.blockAlign;
  ASSERT_EQ(PlaySoundHandle(sound, kPlayBack, 1), 0);
  DevicePlayTrace trace = TraceFromStart(r, gaps);
  const uint32_t lengthMs = uint32_t(uint64_t(frames) * 1000 / r->format.samplesPerSec);
  const SoundStopTrace end = TraceUntilStopped(sound, &trace, data + 2 * perSecond, 4 * (lengthMs + 1000) + 2000);
  EXPECT_TRUE(end.stopped) << "still playing after its length plus two seconds";
  EXPECT_LE(end.deviceBytes, data + perSecond) << "played on after its data";
  // The engine stops a stream itself (the device stops a whole buffer at its end).
  if (r->streamed && lengthMs >= 100) {
    EXPECT_GE(end.deviceBytes + perSecond / 10, data) << "stopped before the end of its data";
  }
  if (!end.stopped) StopSoundHandle(sound);
}

// A whole buffer plays its data once and never wraps; a stream's looping buffer does,
// so its trace must have looked often enough.
void ExpectPlaysToItsEnd(int sound, int frames) {
  if (!FindSoundRecord(sound)->streamed) {
    PlayToItsEnd(sound, frames, nullptr);
    return;
  }
  JudgeOnSteadyTraces("streamed row", [&](LookGaps* gaps) { PlayToItsEnd(sound, frames, gaps); });
}

TEST_F(WineFormatTest, EveryLoadFailsCleanlyOrPlaysWhatItDecoded) {
  const std::string path = "korvex_format_row.wav";
  int loaded = 0;
  for (const Row& row : Rows()) {
    WriteFileBytes(path, row.file);
    for (int type : {kSoundCreateMemory, kSoundCreateStreamImage}) {
      const std::string what = row.name + ", creation type " + std::to_string(type);
      SCOPED_TRACE(what);
      std::printf("[ row      ] %s", what.c_str());
      std::fflush(stdout);  // a row that ended the process is the last one printed
      SetSoundCreationType(type);
      const int sound = LoadSoundFile(path.c_str(), 3, -1);
      std::printf(": %s\n", sound == -1 ? "refused" : "loaded");
      if (row.mustLoad) {
        EXPECT_NE(sound, -1) << "a well-formed file was refused";
      }
      if (sound == -1) continue;
      ++loaded;
      // What the load holds is what its converter decodes: never a length with nothing.
      const int total = GetSoundTotalSamples(sound);
      EXPECT_GT(total, 0);
      ByteConverter decoded(row.file, SoundLoadParams{0, 0, 2, 0});
      ASSERT_EQ(decoded.result, 0);
      const int decodedFrames = int(decoded.ReadAll(65536).size() / decoded.converter.format.blockAlign);
      EXPECT_GT(decodedFrames, 0) << "loaded with nothing decoded";
      if (row.mustLoad) {
        EXPECT_NEAR(decodedFrames, row.frames, row.toleranceFrames);
        EXPECT_NEAR(total, row.frames, row.toleranceFrames);
      }
      ExpectPlaysToItsEnd(sound, decodedFrames);
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
    }
  }
  SetSoundCreationType(kSoundCreateMemory);
  DeleteFileA(path.c_str());
  std::printf("format rows: %d loads gave a sound\n", loaded);
}

// IMA ADPCM whose blocks exceed the codec's 2,048-byte step: the platform's codec gets
// whole blocks and decodes every one (the last one padded by the encoder).
TEST_F(WineFormatTest, AdpcmBlocksLargerThanOneStepDecodeWithThePlatformCodec) {
  const struct {
    int channels, rate, align, frames;
  } cases[] = {{1, 22050, 1024, 22050}, {1, 22050, 2048, 22050}, {1, 22050, 4096, 22050}, {1, 22050, 8192, 22050},
               {2, 44100, 4096, 44100}, {2, 44100, 8192, 44100}, {1, 8000, 8192, 40000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch, " + std::to_string(c.rate) + " Hz, block align " +
                 std::to_string(c.align));
    const PcmSpec spec{c.channels, c.rate, 16};
    ByteConverter conv(MakeImaAdpcmWave(c.channels, c.rate, MakeSinePcm(spec, 440, c.frames), c.align));
    ASSERT_EQ(conv.result, 0);
    ASSERT_EQ(conv.converter.kind, kConverterAcm);
    const Bytes pcm = conv.ReadAll(65536);
    const int frames = int(pcm.size() / conv.converter.format.blockAlign);
    const int perBlock = ImaSamplesPerBlock(c.channels, c.align);
    EXPECT_NEAR(frames, c.frames, perBlock);
    EXPECT_EQ(frames % perBlock, 0) << "a block decoded only in part";
    if (c.channels == 1 && !pcm.empty()) {
      EXPECT_NEAR(MeasureFrequency(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2, c.rate), 440.0, 3.0);
    }
  }
}

// Formats the device refuses for a stream buffer fail the load on every road; the
// process lives, the handle is gone and the file is closed again.
TEST_F(WineFormatTest, FormatsTheDeviceRefusesFailTheLoad) {
  // A full path: the log recorder moves the working folder.
  const std::string path = std::filesystem::absolute("korvex_refused.wav").string();
  WriteFileBytes(path, Wave(Stereo16([](Fmt& f) { f.align = 3; }), MakeSinePcm(kStereo16, 440, 2205)));
  for (int type : {kSoundCreateMemory, kSoundCreateStreamImage, kSoundCreateStreamFile}) {
    SCOPED_TRACE("creation type " + std::to_string(type));
    LogRecorder log;
    SetSoundCreationType(type);
    EXPECT_EQ(LoadSoundFile(path.c_str(), 3, -1), -1);
    EXPECT_TRUE(log.Contains("ストリーム風サウンドバッファの作成に失敗しました\n"));
    EXPECT_EQ(SoundHandles().liveCount, 0);
  }
  SetSoundCreationType(kSoundCreateMemory);
  EXPECT_TRUE(DeleteFileA(path.c_str())) << "the file is still open";
}

}  // namespace

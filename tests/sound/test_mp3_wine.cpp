// A real MP3 (encoded by lame when the tests were built) decoded by the platform:
// through the Audio Compression Manager's MPEG Layer 3 codec, and whole through a
// DirectShow graph when the ACM road is switched off.
#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/sound_acm.h"
#include "tests/sound/sound_test_support.h"

namespace {

#include "mp3_tone.inc"

Bytes ToneMp3() { return Bytes(mp3_tone_mp3, mp3_tone_mp3 + mp3_tone_mp3_len); }

struct RoadCase {
  const char* name;
  int disableBits;
  int kind;
};

class Mp3WineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    LoadAcmLibrary();
  }
  static void TearDownTestSuite() { UnloadAcmLibrary(); }
};

TEST_F(Mp3WineTest, ToneDecodesToItsLengthAndPitch) {
  const RoadCase roads[] = {
      {"ACM", 0, kConverterAcm},
      {"DirectShow", kDisableMp3Acm, kConverterRawPcm},
  };
  for (const RoadCase& road : roads) {
    SCOPED_TRACE(road.name);
    LeakWatch leaks{LeakWatch::Count::BlocksOnly};
    ByteConverter conv(ToneMp3(), SoundLoadParams{0, road.disableBits, 2, 0});
    ASSERT_EQ(conv.result, 0);
    EXPECT_EQ(conv.converter.kind, road.kind);
    SoundWaveFormat f{};
    GetSoundConverterFormat(&conv.converter, &f);
    EXPECT_EQ(f.formatTag, kWaveFormatPcm);
    EXPECT_EQ(f.samplesPerSec, 44100u);
    ASSERT_EQ(f.channels, 1);
    ASSERT_EQ(f.bitsPerSample, 16);
    Bytes pcm = conv.ReadAll(4096);
    int frames = int(pcm.size() / 2);
    // One second plus the encoder's delay and padding (at most a few frames).
    EXPECT_GE(frames, 44100 - 1152);
    EXPECT_LE(frames, 44100 + 4 * 1152);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    double hz = MeasureFrequency(samples + 4000, size_t(frames - 8000), 44100);
    EXPECT_NEAR(hz, 440.0, 3.0);
  }
}

// MPEG-2.5 (sync 0xFFE): the ACM road's frame walk takes no such frame, and the graph
// decodes the stream at its own rate.
TEST_F(Mp3WineTest, Mpeg25TonesDecodeThroughTheGraph) {
  struct RateCase {
    uint32_t rate;
    const unsigned char* data;
    unsigned int size;
  };
  const RateCase rates[] = {
      {8000, mp3_tone_8000_mp3, mp3_tone_8000_mp3_len},
      {11025, mp3_tone_11025_mp3, mp3_tone_11025_mp3_len},
      {12000, mp3_tone_12000_mp3, mp3_tone_12000_mp3_len},
  };
  const LogCapture log;  // a graph that fails says why in the engine log
  for (const RateCase& c : rates) {
    SCOPED_TRACE(c.rate);
    const Bytes mp3(c.data, c.data + c.size);
    ASSERT_EQ(mp3[1] & 0xF8, 0xE0) << "an MPEG-2.5 header";
    LeakWatch leaks{LeakWatch::Count::BlocksOnly};
    ByteConverter acmOnly(mp3, SoundLoadParams{0, kDisableMp3DirectShow, 2, 0});
    EXPECT_EQ(acmOnly.result, -1);
    ByteConverter conv(mp3, SoundLoadParams{0, 0, 2, 0});
    ASSERT_EQ(conv.result, 0) << "log: " << log.Joined();
    EXPECT_EQ(conv.converter.kind, kConverterRawPcm);
    SoundWaveFormat f{};
    GetSoundConverterFormat(&conv.converter, &f);
    EXPECT_EQ(f.samplesPerSec, c.rate);
    ASSERT_EQ(f.channels, 1);
    ASSERT_EQ(f.bitsPerSample, 16);
    Bytes pcm = conv.ReadAll(4096);
    const int frames = int(pcm.size() / 2);
    const int rate = int(c.rate);
    EXPECT_GE(frames, rate - 576);
    EXPECT_LE(frames, rate + 4 * 576);
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
    EXPECT_NEAR(MeasureFrequency(samples + rate / 10, size_t(frames - rate / 5), rate), 440.0, 3.0);
  }
}

// The graph only decodes, so whether an audio renderer can be found must not matter to
// it. Wine's device enumerator deletes and writes its audio renderer entries again each
// time anyone lists them, and a graph built while another thread or program lists them
// may find none: the decode must neither fail nor come out short then.
TEST_F(Mp3WineTest, DecodesWhileTheAudioRenderersAreListedAgain) {
  std::atomic<bool> stop{false};
  std::atomic<int> listings{0};
  std::thread lister([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ICreateDevEnum* devices = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices)))) {
      while (!stop) {
        IEnumMoniker* renderers = nullptr;
        if (SUCCEEDED(devices->CreateClassEnumerator(CLSID_AudioRendererCategory, &renderers, 0)) && renderers)
          renderers->Release();
        ++listings;
      }
      devices->Release();
    }
    CoUninitialize();
  });
  const LogCapture log;
  const Bytes mp3(mp3_tone_8000_mp3, mp3_tone_8000_mp3 + mp3_tone_8000_mp3_len);
  int failures = 0;
  for (int i = 0; i < 20; ++i) {
    LeakWatch leaks{LeakWatch::Count::BlocksOnly};
    ByteConverter conv(mp3, SoundLoadParams{0, 0, 2, 0});
    if (conv.result != 0) {
      ++failures;
      continue;
    }
    EXPECT_EQ(conv.converter.format.samplesPerSec, 8000u);
    EXPECT_GE(conv.ReadAll(4096).size(), size_t(2 * (8000 - 576)));
  }
  stop = true;
  lister.join();
  EXPECT_GT(listings.load(), 0) << "the renderers were never listed beside the decodes";
  EXPECT_EQ(failures, 0) << "log: " << log.Joined();
}

TEST_F(Mp3WineTest, CutAndDamagedFilesFailOrDecodeWhatIsThere) {
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
  Bytes mp3 = ToneMp3();
  Bytes cut(mp3.begin(), mp3.begin() + long(mp3.size() / 2));
  ByteConverter half(cut, SoundLoadParams{0, 0, 2, 0});
  ASSERT_EQ(half.result, 0);
  Bytes pcm = half.ReadAll();
  EXPECT_GT(pcm.size(), 15000u * 2);
  EXPECT_LT(pcm.size(), 30000u * 2);

  Bytes damaged = mp3;
  damaged[2] = 0xF0;  // the first header's bitrate index 15
  ByteConverter acmOnly(damaged, SoundLoadParams{0, kDisableMp3DirectShow, 2, 0});
  EXPECT_EQ(acmOnly.result, -1);
  ByteConverter junk(Bytes(4000, 0xFF), SoundLoadParams{0, 0, 2, 0});
  EXPECT_EQ(junk.result, -1);
}

// ---- every Layer III kind on both roads ----

struct KindFile {
  std::string name;
  uint32_t rate = 0;
  int kbps = 0;
  int channels = 0;
};

std::vector<KindFile> KindList() {
  const char* full = std::getenv("KORVEX_FULL_SWEEP");
  const bool whole = full && std::string(full) == "1";
  std::ifstream list(std::string(KORVEX_MP3_KINDS_DIR) + (whole ? "all.txt" : "bounded.txt"));
  std::vector<KindFile> files;
  KindFile f;
  while (list >> f.name >> f.rate >> f.kbps >> f.channels) files.push_back(f);
  return files;
}

Bytes ReadKindFile(const std::string& name) {
  std::ifstream in(std::string(KORVEX_MP3_KINDS_DIR) + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames as the MPEG audio standard lays them out (MPEG-2.5 included): their count
// of samples, walked header to header.
struct WalkedFrames {
  const char* kind = "?";
  int samplesPerFrame = 0;
  int64_t samples = 0;
};

WalkedFrames WalkLayer3Frames(const Bytes& mp3) {
  static const int kMpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kLower[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  WalkedFrames w;
  size_t at = 0;
  while (at + 4 <= mp3.size()) {
    const uint8_t* h = &mp3[at];
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || ((h[1] >> 1) & 3) != 1) break;
    const int row = version == 3 ? 0 : version == 2 ? 1 : 2;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) break;
    const int kbps = row == 0 ? kMpeg1[bitrateIndex] : kLower[bitrateIndex];
    const int rate = kRates[row][rateIndex];
    const int padding = (h[2] >> 1) & 1;
    w.kind = row == 0 ? "MPEG-1" : row == 1 ? "MPEG-2" : "MPEG-2.5";
    w.samplesPerFrame = row == 0 ? 1152 : 576;
    w.samples += w.samplesPerFrame;
    at += size_t((row == 0 ? 144000 : 72000) * kbps / rate + padding);
  }
  return w;
}

// The first channel of interleaved 16-bit PCM.
std::vector<int16_t> FirstChannel(const Bytes& pcm, int channels) {
  std::vector<int16_t> out(pcm.size() / 2 / size_t(channels));
  const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
  for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i * size_t(channels)];
  return out;
}

struct KindOutcome {
  bool opened = false;
  int kind = -1;
  SoundWaveFormat format{};
  int64_t frames = 0;
  double hz = 0;
};

// Decodes through one road: whole (one read of the converter's size, as a whole sound
// is loaded) or streamed (reads of an eighth of a second, as the stream's refills take).
KindOutcome DecodeKind(const Bytes& mp3, int disableBits, bool streamed) {
  KindOutcome o;
  ByteConverter conv(mp3, SoundLoadParams{0, disableBits, 2, 0});
  if (conv.result != 0) return o;
  o.opened = true;
  o.kind = conv.converter.kind;
  GetSoundConverterFormat(&conv.converter, &o.format);
  if (o.format.blockAlign == 0 || o.format.channels == 0) return o;
  Bytes pcm;
  if (streamed) {
    const int step = int(o.format.avgBytesPerSec / 8 / o.format.blockAlign * o.format.blockAlign);
    pcm = conv.ReadAll(step > 0 ? step : 4096);
  } else {
    SoundWaveFormat format{};
    void* block = nullptr;
    int bytes = 0;
    if (DecodeSoundToMemory(&conv.converter, &format, &block, &bytes) != 0) return o;
    pcm.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + bytes);
    FreeMem(block);
  }
  o.frames = int64_t(pcm.size() / o.format.blockAlign);
  const std::vector<int16_t> mono = FirstChannel(pcm, o.format.channels);
  const size_t skip = o.format.samplesPerSec * 3 / 10;  // the encoder's start and end
  if (mono.size() > 3 * skip) o.hz = MeasureFrequency(mono.data() + skip, mono.size() - 2 * skip, int(o.format.samplesPerSec));
  return o;
}

// Each MPEG audio kind (MPEG-1, 2 and 2.5 Layer III at each of their rates, bitrates
// from the lowest to the highest, mono and stereo) through the ACM road and the graph
// road, whole and streamed, on Wine's codecs: the decode is as long as the frames say,
// within one frame, and the tone keeps its pitch. The ACM road takes no MPEG-2.5 frame
// (its header walk is MPEG-1 and 2 only): that row must be refused there. The test
// command runs each rate's lowest and highest bitrate; KORVEX_FULL_SWEEP=1 runs all.
TEST_F(Mp3WineTest, EveryLayer3KindDecodesToItsLengthAndPitchOnBothRoads) {
  const std::vector<KindFile> files = KindList();
  ASSERT_FALSE(files.empty()) << "no MP3 kinds under " << KORVEX_MP3_KINDS_DIR;
  struct Road {
    const char* name;
    int disableBits;
    int kind;
  };
  const Road roads[] = {{"ACM", kDisableMp3DirectShow, kConverterAcm}, {"graph", kDisableMp3Acm, kConverterRawPcm}};
  const LogCapture log;
  int rows = 0;
  std::printf("%-8s %6s %5s %3s %-6s %-8s %9s %9s %7s\n", "kind", "rate", "kbps", "ch", "road", "read", "walked",
              "decoded", "Hz");
  for (const KindFile& f : files) {
    const Bytes mp3 = ReadKindFile(f.name);
    ASSERT_FALSE(mp3.empty()) << f.name;
    const WalkedFrames walk = WalkLayer3Frames(mp3);
    const bool mpeg25 = std::string(walk.kind) == "MPEG-2.5";
    for (const Road& road : roads) {
      for (bool streamed : {false, true}) {
        SCOPED_TRACE(f.name + " " + road.name + (streamed ? " streamed" : " whole"));
        LeakWatch leaks{LeakWatch::Count::BlocksOnly};
        const KindOutcome o = DecodeKind(mp3, road.disableBits, streamed);
        ++rows;
        std::printf("%-8s %6u %5d %3d %-6s %-8s %9lld %9lld %7.1f\n", walk.kind, f.rate, f.kbps, f.channels, road.name,
                    streamed ? "streamed" : "whole", (long long)walk.samples, (long long)o.frames, o.hz);
        if (mpeg25 && road.kind == kConverterAcm) {
          EXPECT_FALSE(o.opened) << "the ACM road took an MPEG-2.5 file";
          continue;
        }
        ASSERT_TRUE(o.opened) << "log: " << log.Joined();
        EXPECT_EQ(o.kind, road.kind);
        EXPECT_EQ(o.format.samplesPerSec, f.rate);
        EXPECT_EQ(int(o.format.channels), f.channels);
        EXPECT_LE(std::llabs(o.frames - walk.samples), int64_t(walk.samplesPerFrame))
            << "decoded " << o.frames << " samples, the frames hold " << walk.samples;
        EXPECT_NEAR(o.hz, 440.0, 5.0);
      }
    }
  }
  std::printf("MPEG audio kinds: %zu files, %d decodes\n", files.size(), rows);
}

}  // namespace

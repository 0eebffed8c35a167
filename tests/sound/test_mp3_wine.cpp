// A real MP3 (encoded by lame when the tests were built) decoded by the platform:
// through the Audio Compression Manager's MPEG Layer 3 codec, and whole through a
// DirectShow graph when the ACM road is switched off.
#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/sound_acm.h"
#include "engine/sound/sound_mp3.h"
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
  std::vector<size_t> offsets;  // each frame's header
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
    w.offsets.push_back(at);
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
  std::vector<int16_t> mono;  // the first channel
};

// The pitch over the samples from 0.3 s to `end` (at most 0.3 s before the decode's end):
// the encoder's start and end are left out.
double PitchBefore(const KindOutcome& o, size_t end) {
  const size_t skip = o.format.samplesPerSec * 3 / 10;
  if (o.mono.size() < 3 * skip) return 0;
  end = std::min(end, o.mono.size() - skip);
  if (end < 2 * skip) return 0;
  return MeasureFrequency(o.mono.data() + skip, end - skip, int(o.format.samplesPerSec));
}

// Decodes through one road: whole (one read of the converter's size, as a whole sound
// is loaded) or streamed (reads of `readBytes`, by default an eighth of a second, as the
// stream's refills take).
KindOutcome DecodeKind(const Bytes& mp3, int disableBits, bool streamed, int readBytes = 0) {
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
    pcm = conv.ReadAll(readBytes > 0 ? readBytes : step > 0 ? step : 4096);
  } else {
    SoundWaveFormat format{};
    void* block = nullptr;
    int bytes = 0;
    if (DecodeSoundToMemory(&conv.converter, &format, &block, &bytes) != 0) return o;
    pcm.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + bytes);
    FreeMem(block);
  }
  o.frames = int64_t(pcm.size() / o.format.blockAlign);
  o.mono = FirstChannel(pcm, o.format.channels);
  o.hz = PitchBefore(o, o.mono.size());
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

#include "mp3_false_sync.inc"

// An MPEG-2.5 tone (11,025 Hz, 8 kbit/s, stereo) with an MPEG-1 Layer III header in its
// last frame whose frame would run past the end: the ACM road, which takes no MPEG-2.5,
// refuses it rather than open it to decode nothing, and the default roads decode it whole
// through the graph. (The bytes of its frames that looked like a sync were cleared to
// make the file, which moves its pitch: the graph's own decode is the measure.)
TEST_F(Mp3WineTest, AnMpeg25FileWithAFalseSyncNearItsEndDecodesWhole) {
  const Bytes mp3(kMp3FalseSync, kMp3FalseSync + sizeof kMp3FalseSync);
  const WalkedFrames walk = WalkLayer3Frames(mp3);
  ASSERT_STREQ(walk.kind, "MPEG-2.5");
  const LogCapture log;
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
  EXPECT_FALSE(DecodeKind(mp3, kDisableMp3DirectShow, false).opened) << "the ACM road opened it";
  const KindOutcome graph = DecodeKind(mp3, kDisableMp3Acm, false);
  ASSERT_TRUE(graph.opened) << "log: " << log.Joined();
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    const KindOutcome o = DecodeKind(mp3, 0, streamed, 256);
    ASSERT_TRUE(o.opened) << "log: " << log.Joined();
    EXPECT_EQ(o.kind, kConverterRawPcm);
    EXPECT_EQ(o.format.samplesPerSec, 11025u);
    EXPECT_EQ(o.format.channels, 2);
    EXPECT_LE(std::llabs(o.frames - walk.samples), int64_t(walk.samplesPerFrame))
        << "decoded " << o.frames << " samples, the frames hold " << walk.samples;
    EXPECT_EQ(o.frames, graph.frames);
    EXPECT_NEAR(o.hz, graph.hz, 0.5);
  }
}

// ---- false syncs planted in MPEG-2 and 2.5 files ----

// A copy of the file with `header` (unless null) written at `at`, and every other pair of bytes that
// looks like an MPEG-1 or 2 sync (0xFF, then a byte with its top four bits set) cleared
// (its 0xFF made 0xFE), the frames' own headers kept: the planted header is then the
// only sync the ACM road's walk can take besides the frames'.
Bytes PlantFalseSync(const Bytes& mp3, const std::vector<size_t>& frames, size_t at, const uint8_t* header) {
  Bytes out = mp3;
  std::vector<bool> kept(out.size(), false);
  for (size_t f : frames) kept[f] = true;
  if (header) {
    std::copy(header, header + 4, out.begin() + long(at));
    kept[at] = true;
  }
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == 0xFF && (out[i + 1] & 0xF0) == 0xF0 && !kept[i]) out[i] = 0xFE;
  return out;
}

// The places a false header goes in one file, never over a frame's own header: always
// the place whose false frame ends exactly at the end of the file, one byte before and
// after it, and four bytes before the end; besides them `spread` places evenly apart in
// the last three frames, and with `first` one in the first frame.
std::vector<size_t> FalseSyncPlaces(const WalkedFrames& walk, size_t size, uint32_t falseLength, int spread,
                                    bool first) {
  std::vector<size_t> places;
  const std::vector<size_t>& f = walk.offsets;
  if (f.size() < 5) return places;
  auto clearOfHeaders = [&](size_t at) {
    if (at + 4 > size) return false;
    for (size_t h : f)
      if (at + 4 > h && at < h + 4) return false;
    return true;
  };
  auto add = [&](size_t at) {
    if (clearOfHeaders(at) && std::find(places.begin(), places.end(), at) == places.end()) places.push_back(at);
  };
  const size_t last = f[f.size() - 3];
  if (size > falseLength + 1)
    for (size_t at = size - falseLength - 1; at <= size - falseLength + 1; ++at) add(at);
  add(size - 4);
  for (int i = 0; i < spread; ++i) add(last + (size - 4 - last) * size_t(i) / size_t(spread));
  if (first) add(f[0] + (f[1] - f[0]) / 2);
  return places;
}

// Every MPEG-2 and MPEG-2.5 kind the encoder makes, with a false MPEG-1 or MPEG-2 header
// planted at places in its last frames (and its first), where the ACM road's walk may
// take it for a first frame: the default roads decode the file to its length and pitch,
// whole and streamed in small reads, and the ACM road alone decodes it so or refuses it,
// never opens it to decode it short. Clearing the other syncs moves a file's pitch, so
// the measure is the graph's decode of the cleared file without the false header (the
// planted places lie in the ends the pitch measure leaves out). The test command runs
// each rate and channel count at its lowest bitrate, the false header where its frame
// ends at the file's end, one byte before and after, and four bytes before the end;
// KORVEX_FULL_SWEEP=1 every bitrate, with 48 more places in the last frames and one in
// the first.
TEST_F(Mp3WineTest, FalseSyncsPlantedInTheLastFramesNeverOpenARoadShort) {
  const char* full = std::getenv("KORVEX_FULL_SWEEP");
  const bool whole = full && std::string(full) == "1";
  const int spread = whole ? 48 : 0;
  std::vector<KindFile> files = KindList();
  files.erase(std::remove_if(files.begin(), files.end(), [](const KindFile& f) { return f.rate >= 32000; }),
              files.end());
  if (!whole) {  // the bounded list holds each rate and channel count's lowest bitrate first
    std::vector<KindFile> lowest;
    for (const KindFile& f : files)
      if (lowest.empty() || lowest.back().rate != f.rate || lowest.back().channels != f.channels)
        lowest.push_back(f);
    files = lowest;
  }
  ASSERT_FALSE(files.empty()) << "no MPEG-2 or 2.5 kinds under " << KORVEX_MP3_KINDS_DIR;
  struct FalseHeader {
    const char* name;
    uint8_t bytes[4];
  };
  const FalseHeader headers[] = {
      {"MPEG-1 L3 128k 44.1k", {0xFF, 0xFB, 0x90, 0x64}},  // 417-byte frames
      {"MPEG-2 L3 8k 16k", {0xFF, 0xF3, 0x18, 0xC4}},      // 36-byte frames
  };
  const LogCapture log;
  int planted = 0, acmOpened = 0;
  for (const KindFile& f : files) {
    const Bytes mp3 = ReadKindFile(f.name);
    ASSERT_FALSE(mp3.empty()) << f.name;
    const WalkedFrames walk = WalkLayer3Frames(mp3);
    const KindOutcome cleared = DecodeKind(PlantFalseSync(mp3, walk.offsets, 0, nullptr), kDisableMp3Acm, false);
    ASSERT_TRUE(cleared.opened) << f.name << "; log: " << log.Joined();
    for (const FalseHeader& header : headers) {
      Mp3FrameInfo info{};
      ASSERT_EQ(ParseMp3FrameHeader(&info, header.bytes), 0);
      for (size_t at : FalseSyncPlaces(walk, mp3.size(), info.frameLength, spread, whole)) {
        const Bytes file = PlantFalseSync(mp3, walk.offsets, at, header.bytes);
        // The false header damages its frame and those that borrow its bytes: the pitch
        // is measured before them.
        const size_t damaged = size_t(std::upper_bound(walk.offsets.begin(), walk.offsets.end(), at) -
                                      walk.offsets.begin());
        const size_t measured = damaged > 4 ? (damaged - 4) * size_t(walk.samplesPerFrame) : cleared.mono.size();
        const double pitch = PitchBefore(cleared, measured);
        SCOPED_TRACE(f.name + " " + header.name + " at " + std::to_string(at) + " of " + std::to_string(mp3.size()));
        ++planted;
        LeakWatch leaks{LeakWatch::Count::BlocksOnly};
        for (bool streamed : {false, true}) {
          const KindOutcome o = DecodeKind(file, 0, streamed, 256);
          ASSERT_TRUE(o.opened) << (streamed ? "streamed" : "whole") << "; log: " << log.Joined();
          EXPECT_EQ(o.format.samplesPerSec, f.rate);
          EXPECT_LE(std::llabs(o.frames - walk.samples), int64_t(walk.samplesPerFrame))
              << (streamed ? "streamed" : "whole") << " on road kind " << o.kind << ": decoded " << o.frames
              << " samples, the frames hold " << walk.samples;
          EXPECT_NEAR(PitchBefore(o, measured), pitch, 2.0) << (streamed ? "streamed" : "whole");
        }
        const KindOutcome acm = DecodeKind(file, kDisableMp3DirectShow, false);
        if (!acm.opened) continue;
        ++acmOpened;
        EXPECT_LE(std::llabs(acm.frames - walk.samples), int64_t(walk.samplesPerFrame))
            << "the ACM road opened the file and decoded " << acm.frames << " samples of " << walk.samples;
      }
    }
  }
  std::printf("false syncs planted: %d files of %zu kinds, %d opened by the ACM road alone\n", planted, files.size(),
              acmOpened);
  EXPECT_GT(planted, int(files.size()));
}

}  // namespace

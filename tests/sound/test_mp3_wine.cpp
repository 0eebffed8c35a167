// A real MP3 (encoded by lame when the tests were built) decoded by the platform:
// through the Audio Compression Manager's MPEG Layer 3 codec, and whole through a
// DirectShow graph when the ACM road is switched off.
#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#include <atomic>
#include <thread>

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

}  // namespace

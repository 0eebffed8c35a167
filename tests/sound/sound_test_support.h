// Helpers shared by the sound tests: a converter over a byte vector, a pass-through ACM
// codec and a log recorder (and the allocator's leak watch, for the tests' own use).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/sound_converter.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "tests/sound/sound_fixtures.h"
#include "tests/support/leak_watch.h"
#include "tests/system/log_capture.h"

// A converter over a copy of the bytes; closes itself.
class ByteConverter {
 public:
  explicit ByteConverter(Bytes bytes, SoundLoadParams params = {0, 0, 2, 0}) : bytes_(std::move(bytes)) {
    memory_ = OpenMemoryStream(bytes_.data(), int(bytes_.size()));
    DataStream stream = MakeMemoryDataStream(memory_);
    result = OpenSoundConverter(&params, &stream, &converter);
  }
  ~ByteConverter() {
    if (result == 0) CloseSoundConverter(&converter);
    CloseMemoryStream(memory_);
  }
  Bytes ReadAll(int chunk = 1000) {
    Bytes out;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
    for (;;) {
      int n = ReadSoundConverter(&converter, buffer.data(), chunk);
      if (n <= 0) break;
      out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
  }
  Bytes Read(int count) {
    Bytes out(size_t(count > 0 ? count : 0));
    int n = ReadSoundConverter(&converter, out.data(), count);
    out.resize(size_t(n > 0 ? n : 0));
    return out;
  }
  // Seeks to `sample` and reads `count` bytes, which must be those of `full` (the
  // whole decode) from there, as far as it reaches.
  void ExpectSeekReads(int sample, const Bytes& full, int count) {
    ASSERT_EQ(SeekSoundConverter(&converter, sample), 0);
    size_t at = size_t(sample) * converter.format.blockAlign;
    ASSERT_EQ(size_t(converter.position), at);
    Bytes got = Read(count);
    size_t n = std::min<size_t>(size_t(count), full.size() - at);
    ASSERT_EQ(got.size(), n);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin() + long(at)));
  }
  SoundConverter converter{};
  int result = -1;

 private:
  Bytes bytes_;
  MemoryStream* memory_ = nullptr;
};

// A pass-through "codec" for PCM-to-PCM conversion, with a small output budget per
// step so that conversions take several blocks. Counts open streams.
struct FakeAcm {
  static int openStreams;
  static int prepareFailures;  // refuse this many header preparations
  static Bytes lastSource;     // the source record as the last suggestion or open took it
  static void Install();
  static void Remove();
};

// A test with the pass-through codec installed, every stream closed and no block left
// behind at its end.
class FakeAcmTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeAcm::Install(); }
  void TearDown() override {
    EXPECT_EQ(FakeAcm::openStreams, 0);
    FakeAcm::Remove();
  }
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

// Records every log piece while alive (line ends back to "\n").
class LogRecorder {
 public:
  bool Contains(const std::string& piece) const {
    std::string text = capture_.Joined();
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      plain += text[i];
    }
    return plain.find(piece) != std::string::npos;
  }

 private:
  LogCapture capture_;
};

// Plays the sound with play type NORMAL on a worker thread and waits at most `budget`
// for the call to return, running `pass` (the refill the platform's stream thread would
// run) every 30 ms meanwhile. A play still waiting at the end is released by stopping
// the sound, so the test goes on either way. True when the call returned in time with 0.
template <typename Pass>
bool NormalPlayReturnsWithin(int sound, std::chrono::milliseconds budget, Pass pass) {
  auto play = std::async(std::launch::async, [sound] { return PlaySoundHandle(sound, kPlayNormal, 1); });
  auto deadline = std::chrono::steady_clock::now() + budget;
  while (play.wait_for(std::chrono::milliseconds(30)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    pass();
  bool returned = play.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  if (!returned) StopSoundHandle(sound);
  return play.get() == 0 && returned;
}
// The stream thread's passes, run back to back (not every 30 ms, so that more of them
// meet the test's own calls) from creation until destruction.
class StreamPassThread {
 public:
  StreamPassThread()
      : thread_([this] {
          while (!stop_.load()) {
            RunSoundStreamPass();
            passes_.fetch_add(1);
            PlatformSleep(0);
          }
        }) {}
  ~StreamPassThread() { Stop(); }
  StreamPassThread(const StreamPassThread&) = delete;
  StreamPassThread& operator=(const StreamPassThread&) = delete;
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int Passes() const { return passes_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> passes_{0};
  std::thread thread_;
};

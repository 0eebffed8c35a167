// One-shot streams end by the stream thread's own pass. For each class of data length
// (by where the data ends in the one-second buffer) and each phase of the 30 ms pass
// against the play cursor, on the buffer stand-in whose cursor the test moves between
// passes as the device moves it, the stream must report stopped at the first pass that
// finds the cursor at or beyond the end of its data, and a NORMAL play must return.
// The test command runs every millisecond's phase; KORVEX_FULL_SWEEP=1 runs every phase
// a sample block apart.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/sound_load.h"
#include "engine/sound/sound_lock.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "tests/sound/sound_test_support.h"
#include "tests/sound/stream_buffer_probe.h"

namespace {

const PcmSpec kMono16{1, 22050, 16};
constexpr uint32_t kBufferBytes = 44100;  // one second of kMono16, the stream buffer
constexpr uint32_t kBlock = 2;
constexpr uint32_t kPassBytes = kBufferBytes * 30 / 1000;  // the cursor's move between passes

struct EndClass {
  const char* name;
  int frames;
};
const EndClass kClasses[] = {
    {"shorter than one pass", 22050 * 20 / 1000},
    {"ends early, in the first fill", 22050 * 3 / 10},
    {"ends mid-buffer", 22050 * 3 / 2},
    {"ends in the buffer's last pass-stretch (1.99 s)", 22050 * 199 / 100},
    {"ends exactly at the buffer's end", 22050 * 2},
};

// Where the first pass finds the cursor after the play began, in bytes.
std::vector<uint32_t> Phases() {
  std::vector<uint32_t> phases;
  const char* full = std::getenv("KORVEX_FULL_SWEEP");
  const uint32_t step = full && std::string(full) == "1" ? kBlock : kBufferBytes / 1000 / kBlock * kBlock;
  for (uint32_t phase = 0; phase < kPassBytes; phase += step) phases.push_back(phase);
  return phases;
}

struct PlayOutcome {
  bool started = false;
  bool stopped = false;
  uint64_t stoppedAt = 0;  // the cursor's whole travel at the pass that found it stopped
  bool returned = false;
};

// Plays the sound NORMAL on a worker thread and runs the stream thread's pass every
// kPassBytes of cursor travel from `phase` on, up to `limit` bytes of travel.
PlayOutcome PlayNormalThroughPasses(int sound, uint32_t phase, uint64_t limit) {
  PlayOutcome out;
  SoundHandleRecord* r = FindSoundRecord(sound);
  auto play = std::async(std::launch::async, [sound] { return PlaySoundHandle(sound, kPlayNormal, 1); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(out.started = CheckSoundHandlePlaying(sound) == 1) && std::chrono::steady_clock::now() < deadline &&
         play.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    std::this_thread::yield();
  for (uint64_t travel = phase; out.started && travel <= limit; travel += kPassBytes) {
    {
      // The worker's playing test reads the cursor under the sound lock.
      ScopedSoundLock lock(SoundState().soundLock);
      SetProbeCursor(r, uint32_t(travel % kBufferBytes));
    }
    RunSoundStreamPass();
    if (CheckSoundHandlePlaying(sound) == 0) {
      out.stopped = true;
      out.stoppedAt = travel;
      break;
    }
  }
  out.returned = play.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!out.returned) StopSoundHandle(sound);  // lets the waiting play go
  play.get();
  return out;
}

class StreamEndSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareSoundPlatform();
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override { EXPECT_EQ(TerminateSoundSystem(), 0); }
  LeakWatch leaks{LeakWatch::Count::BlocksOnly};
};

TEST_F(StreamEndSweep, EveryEndAndPassPhaseStopsAtTheFirstPassAfterTheData) {
  const std::vector<uint32_t> phases = Phases();
  int cases = 0;
  for (const EndClass& c : kClasses) {
    const Bytes file = MakePcmWave(kMono16, MakeSinePcm(kMono16, 440, c.frames));
    const uint64_t dataBytes = uint64_t(c.frames) * kBlock;
    int failures = 0;
    for (uint32_t phase : phases) {
      SCOPED_TRACE(std::string(c.name) + ", first pass " + std::to_string(phase) + " bytes after the start");
      const SoundLoadParams params{kSoundCreateStreamImage, 0, 2, 0};
      const int sound = AddSoundData(-1);
      ASSERT_EQ(AddMemoryStreamSource(&params, file.data(), int(file.size()), 0, sound, kSoundCreateStreamImage, -1, 0),
                0);
      InstallProbeBuffer(FindSoundRecord(sound));
      PrimeStreamSound(sound, 0);
      const PlayOutcome o = PlayNormalThroughPasses(sound, phase, dataBytes + 2 * kBufferBytes);
      ASSERT_TRUE(o.started);
      EXPECT_TRUE(o.stopped) << "still playing two revolutions after its data";
      EXPECT_TRUE(o.returned) << "the NORMAL play did not return";
      if (o.stopped) {
        EXPECT_GE(o.stoppedAt, dataBytes) << "stopped before its data was played";
        EXPECT_LT(o.stoppedAt, dataBytes + kPassBytes) << "a pass after the end did not stop it";
      }
      failures += !o.stopped || !o.returned || o.stoppedAt < dataBytes || o.stoppedAt >= dataBytes + kPassBytes;
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
      ++cases;
      if (failures >= 3) break;  // one class's failures say enough
    }
  }
  std::printf("stream end sweep: %d cases, %zu phases a class\n", cases, phases.size());
}

}  // namespace

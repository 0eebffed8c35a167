// One-shot streams end by the stream thread's own pass. For each class of data length
// (by where the data ends in the one-second buffer) and each phase of the 30 ms pass
// against the play cursor, on the buffer stand-in whose cursor the test moves between
// passes as the device moves it, the stream must report stopped at the first pass that
// finds the cursor beyond the end of its data (one standing at the end may
// still have the last bytes on their way out), and a NORMAL play must return.
// The test command runs every millisecond's phase; KORVEX_FULL_SWEEP=1 runs every phase
// a sample block apart.
//
// Streams at any pace: on the stand-in whose cursor follows a clock the test moves, as a
// device plays, passes come a tenth of a buffer to three buffers apart (a late pass, a
// stalled thread), with and without a change of the buffer's rate mid-play. A one-shot
// play stops at the first pass beyond its data's end and never before; a LOOP play
// of any length, from one sample to several buffers, never lets the cursor cross bytes
// that are not its data in order; and the play time is always the device's played bytes
// (within the loop for a LOOP play). The test command runs a table of paces and lengths;
// KORVEX_FULL_SWEEP=1 runs every pace 10 ms apart and more lengths. A table of devices
// whose cursor keeps another pace than the clock's checks the pass after a stall of just
// over one revolution, also for streams of several formats playing together, paused and
// resumed, at a changed rate, looping, with the clock wrapping or a pass hours late, and
// for the first play on a device whose pace nothing has measured yet.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/sound_file_image.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_lock.h"
#include "engine/sound/sound_play.h"
#include "engine/sound/sound_stream.h"
#include "engine/sound/sound_system.h"
#include "engine/sound/sound_table.h"
#include "engine/system/platform.h"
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
        EXPECT_GT(o.stoppedAt, dataBytes) << "stopped before its data was played";
        EXPECT_LE(o.stoppedAt, dataBytes + kPassBytes) << "a pass beyond the end did not stop it";
      }
      failures += !o.stopped || !o.returned || o.stoppedAt <= dataBytes || o.stoppedAt > dataBytes + kPassBytes;
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
      ++cases;
      if (failures >= 3) break;  // one class's failures say enough
    }
  }
  std::printf("stream end sweep: %d cases, %zu phases a class\n", cases, phases.size());
}

// ---- streams at any pace ----

bool FullSweep() {
  const char* full = std::getenv("KORVEX_FULL_SWEEP");
  return full && std::string(full) == "1";
}

// 16 kHz mono 16-bit moves a whole number of bytes (32) each millisecond, 48 at 24 kHz.
const PcmSpec kPaced{1, 16000, 16};
constexpr uint32_t kPacedBuffer = 32000;  // one second, the stream buffer
constexpr uint32_t kChangedHz = 24000;
// After every pass the data reaches at least 192/512 s of the format's bytes ahead.
constexpr uint64_t kGuaranteedLead = 32000 * 192 / 512;

std::atomic<uint32_t> g_virtualMs{0};
uint32_t VirtualClock() { return g_virtualMs.load(); }

// Sample i of a paced fixture: never 0 (the silence), never the same twice in a row.
int16_t PacedSample(uint64_t i) { return int16_t(1 + (i * 7919) % 30011); }

Bytes PacedPcm(int frames) {
  Bytes pcm(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const int16_t v = PacedSample(uint64_t(i));
    pcm[size_t(i) * 2] = uint8_t(v & 0xFF);
    pcm[size_t(i) * 2 + 1] = uint8_t(uint16_t(v) >> 8);
  }
  return pcm;
}

struct PaceCase {
  int frames;       // the data's length
  uint32_t gapMs;   // clock time between passes
  bool changeRate;  // the buffer's rate goes to kChangedHz after the first pass
  bool loop;
  std::string Name() const {
    return std::string(loop ? "LOOP of " : "one-shot of ") + std::to_string(frames) + " samples, passes " +
           std::to_string(gapMs) + " ms apart" + (changeRate ? ", rate changed mid-play" : "");
  }
};

// A streamed sound of `file` on a probe buffer, playing as `playType`; -1 when it failed.
int PlayOnProbe(const Bytes& file, int playType, SoundHandleRecord** record) {
  const SoundLoadParams params{kSoundCreateStreamImage, 0, 2, 0};
  const int sound = AddSoundData(-1);
  if (AddMemoryStreamSource(&params, file.data(), int(file.size()), 0, sound, kSoundCreateStreamImage, -1, 0) != 0)
    return -1;
  *record = FindSoundRecord(sound);
  if (!*record) return -1;
  InstallProbeBuffer(*record);
  return PlaySoundHandle(sound, playType, 1) == 0 ? sound : -1;
}

class StreamPaceSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareSoundPlatform();
    g_virtualMs = 1000;
    SetPlatformMillisecondClock(&VirtualClock);
    SetProbeClockRunning(true);
    ASSERT_EQ(InitSoundSystem(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(TerminateSoundSystem(), 0);
    SetProbeClockRunning(false);
    SetPlatformMillisecondClock(nullptr);
  }

  // Runs one play; returns false (after its failures) when the case failed.
  static bool RunCase(const PaceCase& c) {
    SCOPED_TRACE(c.Name());
    const Bytes pcm = PacedPcm(c.frames);
    const Bytes file = MakePcmWave(kPaced, pcm);
    const SoundLoadParams params{kSoundCreateStreamImage, 0, 2, 0};
    const int sound = AddSoundData(-1);
    EXPECT_EQ(AddMemoryStreamSource(&params, file.data(), int(file.size()), 0, sound, kSoundCreateStreamImage, -1, 0),
              0);
    SoundHandleRecord* r = FindSoundRecord(sound);
    if (!r) return false;
    InstallProbeBuffer(r);
    EXPECT_EQ(PlaySoundHandle(sound, c.loop ? kPlayLoop : kPlayBack, 1), 0);
    const uint64_t dataBytes = pcm.size();
    // A loop runs four buffers or three loops, whichever is longer; a one-shot to its end.
    const uint64_t limit = c.loop ? std::max<uint64_t>(4 * kPacedBuffer, 3 * dataBytes) : dataBytes + 4 * kPacedBuffer;
    uint32_t hz = kPaced.rate;
    uint64_t travel = 0;
    bool ok = true;
    bool stopped = false;
    while (ok && travel < limit) {
      const uint64_t before = travel;
      const uint64_t moved = uint64_t(c.gapMs) * hz * 2 / 1000;
      travel += moved;
      {
        // What the device played in this gap: the data in order, while the data was
        // written in time (a gap beyond the lead plays what the buffer held).
        ScopedSoundLock lock(SoundState().soundLock);
        g_virtualMs += c.gapMs;
        const uint8_t* bytes = ProbeBytes(r);
        const uint64_t checkedEnd = c.loop ? travel : std::min(travel, dataBytes);
        for (uint64_t t = before; moved <= kGuaranteedLead && t < checkedEnd && ok; ++t) {
          const uint8_t expected = pcm[size_t(c.loop ? t % dataBytes : t)];
          if (bytes[t % kPacedBuffer] != expected) {
            ADD_FAILURE() << "the cursor crossed bytes that are not the data, " << t << " bytes into the play";
            ok = false;
          }
        }
      }
      RunSoundStreamPass();
      const bool playing = CheckSoundHandlePlaying(sound) == 1;
      if (!c.loop && travel > dataBytes) {
        stopped = !playing;
        EXPECT_FALSE(playing) << "still playing at the first pass " << travel - dataBytes << " bytes after its data";
        ok = ok && stopped;
        break;
      }
      if (!playing) {
        ADD_FAILURE() << "stopped " << travel << " bytes into " << dataBytes << " bytes of data";
        ok = false;
        break;
      }
      const uint64_t position = c.loop ? travel % dataBytes : travel;
      const int expectedMs = SamplesToMilliseconds(int(position / 2), kPaced.rate);
      const int playTime = GetSoundHandlePlayTime(sound);
      if (playTime != expectedMs) {
        ADD_FAILURE() << "play time " << playTime << " ms, the device played " << position << " bytes ("
                      << expectedMs << " ms), " << travel << " bytes into the play";
        ok = false;
      }
      if (c.changeRate && before == 0) {
        ScopedSoundLock lock(SoundState().soundLock);
        SetSoundBufFrequency(&r->buffers[0], int(kChangedHz));
        hz = kChangedHz;
      }
    }
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
    return ok;
  }

  static void RunTable(const std::vector<int>& lengths, const std::vector<uint32_t>& gaps, bool loop) {
    int cases = 0;
    int failures = 0;
    for (int frames : lengths) {
      for (uint32_t gap : gaps) {
        for (bool changeRate : {false, true}) {
          ++cases;
          if (!RunCase(PaceCase{frames, gap, changeRate, loop})) ++failures;
          if (failures >= 8) {
            ADD_FAILURE() << "stopped after 8 failing cases";
            return;
          }
        }
      }
    }
    std::printf("stream pace sweep (%s): %d cases\n", loop ? "LOOP" : "one-shot", cases);
  }

  static std::vector<uint32_t> Gaps(std::vector<uint32_t> table, uint32_t from) {
    if (!FullSweep()) return table;
    std::vector<uint32_t> every;
    for (uint32_t gap = from; gap <= 3000; gap += 10) every.push_back(gap);
    return every;
  }
};

// A tenth of a buffer to three buffers between passes: one-shot plays end at the first
// pass after their data and keep the device's time all the way.
TEST_F(StreamPaceSweep, OneShotPlaysEndAtTheFirstPassAfterTheirDataAtAnyPace) {
  std::vector<int> lengths = {8000, 24000, 67200};
  if (FullSweep()) lengths.insert(lengths.end(), {1, 160, 16000, 32000, 48000});
  RunTable(lengths, Gaps({100, 300, 750, 1020, 1080, 1150, 2000, 3000}, 100), false);
}

// LOOP plays from one sample to several buffers, at the stream thread's pace and late.
TEST_F(StreamPaceSweep, LoopPlaysKeepTheirDataAheadOfTheCursorAtAnyPace) {
  std::vector<int> lengths = {1, 160, 640, 1600, 8000, 16000, 40000};
  if (FullSweep()) lengths.insert(lengths.end(), {2, 3, 17, 333, 4000, 15999, 16001, 100000});
  RunTable(lengths, Gaps({30, 100, 300, 1020, 2000}, 30), true);
}

// A device's cursor moves by whole mixing periods: looks closer together than a period
// often find it where it was. Those looks are part of its pace; a pace measured from the
// moving looks alone comes out fast, and a pass after a stall of two buffers then counts
// a revolution the device never made.
TEST_F(StreamPaceSweep, APeriodicCursorLookedAtBetweenItsPeriodsKeepsALatePassRight) {
  constexpr uint32_t kPeriodMs = 10;  // the device moves its cursor every 10 ms
  constexpr uint32_t kLookMs = 8;     // the stream looks every 8 ms
  constexpr uint32_t kStallMs = 2100;
  const Bytes pcm = PacedPcm(int(kPaced.rate) * 5);
  const Bytes file = MakePcmWave(kPaced, pcm);
  SoundHandleRecord* r = nullptr;
  const int sound = PlayOnProbe(file, kPlayBack, &r);
  ASSERT_NE(sound, -1);
  const uint32_t bytesPerMs = kPaced.rate * 2 / 1000;
  uint32_t deviceMs = 0;
  auto moveTo = [&](uint32_t playedMs) {
    ScopedSoundLock lock(SoundState().soundLock);
    const uint32_t step = playedMs - deviceMs;
    g_virtualMs += step;
    deviceMs = playedMs;
    SetProbeCursor(r, playedMs / kPeriodMs * kPeriodMs * bytesPerMs % kPacedBuffer);
  };
  for (uint32_t t = kLookMs; t <= 480; t += kLookMs) {
    moveTo(t);
    RunSoundStreamPass();
  }
  moveTo(deviceMs + kStallMs);
  RunSoundStreamPass();
  const uint32_t playedMs = deviceMs / kPeriodMs * kPeriodMs;
  EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
  EXPECT_EQ(GetSoundHandlePlayTime(sound), int(playedMs)) << "the device played " << playedMs << " ms";
  EXPECT_EQ(DeleteSoundHandle(sound), 0);
}


// A device whose cursor does not keep the clock's pace: an emulated or loaded machine's
// mixer runs at a fraction of the clock, stands still for a while and catches up, or
// slows down under the very load that stalls the stream thread. The stream thread's
// passes keep pace (30 ms apart) for a lead-in, then one pass comes after the device
// has played one revolution and 20, 80 or 150 ms more. That pass must count the one
// revolution the cursor hid, neither none nor two: the play time is then the device's
// played time, and stays it. The rows play one after the other on one device, so each
// starts from the pace the earlier ones left (a device that changed its pace).
struct DeviceModel {
  const char* name;
  uint32_t leadInMs;  // the clock's time from the play to the stall
  // The device's play in ms of the buffer's rate after `clockMs` of the clock, with the
  // stall beginning at `stallMs` of the clock.
  double (*played)(double clockMs, double stallMs);
};

double Steady(double clockMs, double pace) { return clockMs * pace; }
// Still for `stillMs` at a time, then where a device at `pace` would be.
double Bursts(double clockMs, double pace, double stillMs) {
  return std::floor(clockMs / stillMs) * stillMs * pace;
}
double LateStart(double clockMs, double pace, double startMs) { return std::max(0.0, clockMs - startMs) * pace; }
// `before` of the clock's pace until the stall, `during` from there.
double Changes(double clockMs, double stallMs, double before, double during) {
  return clockMs <= stallMs ? clockMs * before : stallMs * before + (clockMs - stallMs) * during;
}

const DeviceModel kDeviceModels[] = {
    {"the clock's pace", 60, [](double t, double) { return Steady(t, 1.0); }},
    {"0.7 of the clock", 90, [](double t, double) { return Steady(t, 0.7); }},
    {"0.6 of the clock", 90, [](double t, double) { return Steady(t, 0.6); }},
    {"half the clock", 90, [](double t, double) { return Steady(t, 0.5); }},
    {"half the clock after a 40 ms start", 90, [](double t, double) { return LateStart(t, 0.5, 40); }},
    {"the clock's pace after a 40 ms start", 90, [](double t, double) { return LateStart(t, 1.0, 40); }},
    {"0.6 of the clock, a second before the stall", 1000, [](double t, double) { return Steady(t, 0.6); }},
    {"half the clock, a second before the stall", 1000, [](double t, double) { return Steady(t, 0.5); }},
    {"still 100 ms at a time", 660, [](double t, double) { return Bursts(t, 1.0, 100); }},
    {"still 300 ms at a time", 690, [](double t, double) { return Bursts(t, 1.0, 300); }},
    {"still 200 ms at a time at 0.6 of the clock", 1050, [](double t, double) { return Bursts(t, 0.6, 200); }},
    {"the clock's pace, 0.7 in the stall", 600, [](double t, double s) { return Changes(t, s, 1.0, 0.7); }},
    {"the clock's pace, 0.6 in the stall", 600, [](double t, double s) { return Changes(t, s, 1.0, 0.6); }},
    {"0.6 of the clock, the clock's pace in the stall", 1000,
     [](double t, double s) { return Changes(t, s, 0.6, 1.0); }},
    // A slow device fell behind the clock before the stall, which the clock's bound
    // allows it to catch up: the estimate alone must not count a revolution for a
    // device slowed in the stall as much as the one at the clock's pace above.
    {"half the clock, 0.7 of that in the stall", 1000, [](double t, double s) { return Changes(t, s, 0.5, 0.35); }},
    // After the plays above, slower than all of them, held back at its first move.
    {"0.46 of the clock after a 30 ms start", 60, [](double t, double) { return LateStart(t, 0.46, 30); }},
};

TEST_F(StreamPaceSweep, ALatePassCountsTheRevolutionTheDeviceMadeAtItsOwnPace) {
  constexpr uint32_t kPassMs = 30;
  const Bytes pcm = PacedPcm(int(kPaced.rate) * 8);
  const Bytes file = MakePcmWave(kPaced, pcm);
  const double bytesPerMs = kPaced.rate * 2 / 1000.0;
  int failures = 0;
  for (const DeviceModel& m : kDeviceModels) {
    for (uint32_t lateMs : {20u, 80u, 150u}) {
      SCOPED_TRACE(std::string("a device at ") + m.name + ", a pass one revolution + " + std::to_string(lateMs) +
                   " ms late");
      SoundHandleRecord* r = nullptr;
      const int sound = PlayOnProbe(file, kPlayBack, &r);
      ASSERT_NE(sound, -1);
      const uint32_t startMs = g_virtualMs.load();
      double stallMs = 1e9;
      uint64_t travel = 0;
      auto lookAt = [&](uint32_t clockMs) {
        ScopedSoundLock lock(SoundState().soundLock);
        g_virtualMs = startMs + clockMs;
        travel = uint64_t(m.played(clockMs, stallMs) * bytesPerMs) / 2 * 2;
        SetProbeCursor(r, uint32_t(travel % kPacedBuffer));
      };
      auto playTimeKeepsTheDevices = [&](const char* when) {
        const int expected = SamplesToMilliseconds(int(travel / 2), kPaced.rate);
        const int playTime = GetSoundHandlePlayTime(sound);
        EXPECT_EQ(playTime, expected) << when << ": the device played " << travel << " bytes";
        return playTime == expected;
      };
      uint32_t clock = 0;
      while (clock < m.leadInMs) {
        clock += kPassMs;
        lookAt(clock);
        RunSoundStreamPass();
      }
      bool ok = playTimeKeepsTheDevices("before the stall");
      stallMs = clock;
      const double until = m.played(clock, stallMs) + 1000 + lateMs;
      while (m.played(clock, stallMs) < until) ++clock;
      lookAt(clock);
      RunSoundStreamPass();
      ok = playTimeKeepsTheDevices("at the pass after the stall") && ok;
      for (int pass = 0; pass < 10; ++pass) {
        clock += kPassMs;
        lookAt(clock);
        RunSoundStreamPass();
      }
      ok = playTimeKeepsTheDevices("300 ms later") && ok;
      EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
      failures += !ok;
    }
  }
  std::printf("late passes on irregular devices: %d of %zu cases failed\n", failures, std::size(kDeviceModels) * 3);
}

// Streams of several formats playing together on one device, across a pause and a
// change of rate, with the clock about to wrap: the pass after a stall of one revolution
// and 80 ms more (at the device's pace) counts the revolution for each of them.
struct TogetherCase {
  const char* name;
  uint32_t startClock;         // the clock when the plays begin
  std::vector<PcmSpec> specs;  // the streams, started together
  double pace;                 // the device's pace against the clock
  bool pause;                  // stopped 300 ms in, resumed 500 ms later
  int rateFactorPct;           // the buffers' rate changed 150 ms in (100 = unchanged)
  int loopMs = 0;              // LOOP plays of this much data (0: one-shot plays of 8 s)
  double stallMs = 1080;       // the device's play in the stall, in ms of the buffers' rate
};

TEST_F(StreamPaceSweep, StreamsPlayingTogetherCountTheRevolutionAfterAStall) {
  const PcmSpec mono8{1, 22050, 8};
  const PcmSpec stereo16{2, 44100, 16};
  const TogetherCase cases[] = {
      {"one stream, the clock wrapping in the stall", 0xFFFFFFFFu - 400, {kPaced}, 1.0, false, 100},
      {"one stream at 0.6, the clock wrapping in the stall", 0xFFFFFFFFu - 400, {kPaced}, 0.6, false, 100},
      {"three formats at 0.6", 1000, {mono8, stereo16, kPaced}, 0.6, false, 100},
      {"three formats at the clock's pace", 1000, {stereo16, mono8, kPaced}, 1.0, false, 100},
      {"two formats at 0.6, paused and resumed", 1000, {mono8, stereo16}, 0.6, true, 100},
      {"one stream at 0.6, its rate raised by half", 1000, {kPaced}, 0.6, false, 150},
      {"two formats at 0.6, their rate lowered to 0.7", 1000, {stereo16, mono8}, 0.6, false, 70},
      {"LOOP plays of 0.7 s at 0.6", 1000, {stereo16, mono8}, 0.6, false, 100, 700},
      {"LOOP plays of 0.7 s at 0.6, paused and resumed", 1000, {stereo16, mono8}, 0.6, true, 100, 700},
      {"LOOP plays of 3 s, a pass four hours late", 1000, {stereo16, kPaced}, 1.0, false, 100, 3000, 4 * 3600e3 + 80},
      {"LOOP plays of 3 s, a pass four hours late, the clock wrapping", 0xFFFFFFFFu - 400, {stereo16, kPaced}, 1.0, false, 100, 3000, 4 * 3600e3 + 80},
  };
  for (const TogetherCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TerminateSoundSystem(), 0);  // a device without a measured pace for each case
    ASSERT_EQ(InitSoundSystem(), 0);
    g_virtualMs = c.startClock;
    struct Play {
      PcmSpec spec;
      int sound;
      SoundHandleRecord* r;
      uint32_t hz;
      double travel;  // bytes the device played
    };
    std::vector<Play> plays;
    const int playType = c.loopMs ? kPlayLoop : kPlayBack;
    for (const PcmSpec& spec : c.specs) {
      const Bytes file = MakePcmWave(spec, MakeSinePcm(spec, 440, c.loopMs ? spec.rate * c.loopMs / 1000 : spec.rate * 8));
      SoundHandleRecord* r = nullptr;
      const int sound = PlayOnProbe(file, playType, &r);
      ASSERT_NE(sound, -1);
      plays.push_back(Play{spec, sound, r, uint32_t(spec.rate), 0});
    }
    uint32_t clock = 0;  // since the plays began
    bool playing = true;
    auto advance = [&](uint32_t to) {
      ScopedSoundLock lock(SoundState().soundLock);
      g_virtualMs = c.startClock + to;
      for (Play& p : plays) {
        const int align = p.spec.channels * p.spec.bits / 8;
        if (playing) p.travel += (to - clock) * c.pace * p.hz * align / 1000.0;
        SetProbeCursor(p.r, uint32_t(uint64_t(p.travel) / align * align % uint32_t(p.r->streamBufferSize)));
      }
      clock = to;
    };
    auto passesUntil = [&](uint32_t until) {
      while (clock + 30 <= until) {
        advance(clock + 30);
        RunSoundStreamPass();
      }
    };
    passesUntil(150);
    if (c.rateFactorPct != 100) {
      ScopedSoundLock lock(SoundState().soundLock);
      for (Play& p : plays) {
        p.hz = uint32_t(p.spec.rate) * c.rateFactorPct / 100;
        SetSoundBufFrequency(&p.r->buffers[0], int(p.hz));
      }
    }
    passesUntil(300);
    if (c.pause) {
      for (Play& p : plays) ASSERT_EQ(StopSoundHandle(p.sound), 0);
      playing = false;
      passesUntil(800);
      for (Play& p : plays) ASSERT_EQ(PlaySoundHandle(p.sound, playType, 0), 0);
      playing = true;
      passesUntil(clock + 120);
    }
    const double stallMs = c.stallMs * 100 / c.rateFactorPct / c.pace;
    advance(clock + uint32_t(stallMs + 0.5));
    RunSoundStreamPass();
    for (const Play& p : plays) {
      const int align = p.spec.channels * p.spec.bits / 8;
      uint64_t position = uint64_t(p.travel) / align;
      if (c.loopMs) position %= uint64_t(p.spec.rate) * c.loopMs / 1000;
      const int expected = SamplesToMilliseconds(int(position), p.spec.rate);
      EXPECT_EQ(GetSoundHandlePlayTime(p.sound), expected)
          << p.spec.channels << " channels, " << p.spec.rate << " Hz, " << p.spec.bits << " bits";
      EXPECT_EQ(CheckSoundHandlePlaying(p.sound), 1);
    }
    for (const Play& p : plays) EXPECT_EQ(DeleteSoundHandle(p.sound), 0);
  }
}

// A slow device as an emulated machine's Wine shows it: the cursor moves by whole 10 ms
// periods at a fraction of the clock's pace (a fifth on a loaded guest), so most passes
// find it where it was, and some passes come late. Every byte of a one-shot play's data
// passes under the cursor in order, then only silence, and the play stops at the first
// pass beyond its end: never before, so no sample is cut off, and never a
// revolution late. A late pass lets the device play less than the lead kept written
// ahead. The data ends at the buffer's end, mid-buffer and past a wrap.
struct SlowDeviceCase {
  const char* name;
  double pace;          // the cursor's pace against the clock
  uint32_t periodMs;    // the cursor moves by this much play at a time
  uint32_t passMs;      // the clock between passes
  uint32_t lateEvery;   // every so many passes one comes late (0: none)
  uint32_t lateMs;      // by this much more clock
};

TEST_F(StreamPaceSweep, ASlowDevicePlaysEverySampleOfAStreamBeforeItStops) {
  const SlowDeviceCase cases[] = {
      {"a fifth of the clock, 10 ms periods", 0.2, 10, 30, 0, 0},
      {"a fifth of the clock, 10 ms periods, every fifth pass 400 ms late", 0.2, 10, 30, 5, 400},
      {"a third of the clock, 10 ms periods, every third pass 900 ms late", 0.33, 10, 30, 3, 900},
      {"half the clock, 20 ms periods, every fourth pass 600 ms late", 0.5, 20, 30, 4, 600},
      {"the clock's pace, 10 ms periods, every seventh pass 300 ms late", 1.0, 10, 30, 7, 300},
  };
  const int lengths[] = {int(kPaced.rate), int(kPaced.rate) / 2 + 7, int(kPaced.rate) * 3 / 2};
  const double bytesPerMs = kPaced.rate * 2 / 1000.0;
  int failures = 0;
  for (const SlowDeviceCase& c : cases) {
    for (int frames : lengths) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(frames) + " samples");
      const Bytes pcm = PacedPcm(frames);
      SoundHandleRecord* r = nullptr;
      const int sound = PlayOnProbe(MakePcmWave(kPaced, pcm), kPlayBack, &r);
      ASSERT_NE(sound, -1);
      const uint32_t startMs = g_virtualMs.load();
      const uint64_t dataBytes = pcm.size();
      uint64_t travel = 0;  // bytes the device has played
      uint32_t clock = 0;
      bool ok = true;
      for (uint32_t pass = 1; ok && travel < dataBytes + 4 * kPacedBuffer; ++pass) {
        clock += c.passMs + (c.lateEvery && pass % c.lateEvery == 0 ? c.lateMs : 0);
        const double playedMs = std::floor(clock * c.pace / c.periodMs) * c.periodMs;
        const uint64_t to = uint64_t(playedMs * bytesPerMs) / 2 * 2;
        {
          ScopedSoundLock lock(SoundState().soundLock);
          g_virtualMs = startMs + clock;
          // What the device plays on its way to the new cursor: the data, then silence.
          const uint8_t* bytes = ProbeBytes(r);
          for (uint64_t t = travel; t < to && ok; ++t) {
            const uint8_t expected = t < dataBytes ? pcm[size_t(t)] : 0;
            if (bytes[t % kPacedBuffer] != expected) {
              ADD_FAILURE() << "the device played a byte that is not " << (t < dataBytes ? "the data" : "silence")
                            << ", " << t << " bytes into " << dataBytes;
              ok = false;
            }
          }
          travel = to;
          SetProbeCursor(r, uint32_t(travel % kPacedBuffer));
        }
        RunSoundStreamPass();
        const bool playing = CheckSoundHandlePlaying(sound) == 1;
        if (travel <= dataBytes && !playing) {
          ADD_FAILURE() << "stopped with the cursor " << dataBytes - travel << " bytes before its data's end";
          ok = false;
        } else if (travel > dataBytes) {
          if (playing) ADD_FAILURE() << "still playing " << travel - dataBytes << " bytes after its data";
          ok = ok && !playing;
          break;
        }
      }
      EXPECT_EQ(DeleteSoundHandle(sound), 0);
      failures += !ok;
    }
  }
  std::printf("slow devices: %d of %zu cases failed\n", failures, std::size(cases) * std::size(lengths));
}

// The first play on a device, its cursor starting a little after the play: the one pass
// before a stall finds it moved for part of the pass only. That pass is the play's own
// look; the device's pace, its prior, is the plays' before it (none here), not that same
// look again, which would take the device at half its pace and lose the revolution.
TEST_F(StreamPaceSweep, TheFirstPlayOnADeviceCountsTheRevolutionOfAStallAfterItsFirstPass) {
  const Bytes pcm = PacedPcm(int(kPaced.rate) * 8);
  const Bytes file = MakePcmWave(kPaced, pcm);
  const double bytesPerMs = kPaced.rate * 2 / 1000.0;
  const struct {
    uint32_t startMs;  // the device's cursor stands still this long after the play
    uint32_t stallMs;  // the clock from the first pass (30 ms in) to the next
  } cases[] = {{0, 1080}, {10, 1080}, {20, 1080}, {20, 1150}, {15, 1020}};
  for (const auto& c : cases) {
    SCOPED_TRACE("the cursor moving from " + std::to_string(c.startMs) + " ms, a stall of " +
                 std::to_string(c.stallMs) + " ms");
    ASSERT_EQ(TerminateSoundSystem(), 0);  // a device whose pace nothing has measured yet
    ASSERT_EQ(InitSoundSystem(), 0);
    SoundHandleRecord* r = nullptr;
    const int sound = PlayOnProbe(file, kPlayBack, &r);
    ASSERT_NE(sound, -1);
    const uint32_t startClock = g_virtualMs.load();
    uint64_t travel = 0;
    auto passAt = [&](uint32_t clockMs) {
      {
        ScopedSoundLock lock(SoundState().soundLock);
        g_virtualMs = startClock + clockMs;
        travel = uint64_t(std::max(0.0, double(clockMs) - c.startMs) * bytesPerMs) / 2 * 2;
        SetProbeCursor(r, uint32_t(travel % kPacedBuffer));
      }
      RunSoundStreamPass();
    };
    passAt(30);
    passAt(30 + c.stallMs);
    EXPECT_EQ(GetSoundHandlePlayTime(sound), SamplesToMilliseconds(int(travel / 2), kPaced.rate))
        << "the device played " << travel << " bytes";
    EXPECT_EQ(CheckSoundHandlePlaying(sound), 1);
    EXPECT_EQ(DeleteSoundHandle(sound), 0);
  }
}

}  // namespace

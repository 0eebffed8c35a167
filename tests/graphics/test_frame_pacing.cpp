// Holding frames to the display's refresh on a recorded clock: a present that returned
// at once is held to one interval after the previous frame, one that the display held
// that long is not held again, a late frame is let go at once, and oversleeping does
// not slow the game down over many frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/graphics/frame_pacing.h"

namespace {

constexpr int64_t kInterval = 16667;  // 60 Hz

// A clock that moves only when the test or a sleep moves it; each sleep lasts what it
// asked for plus `oversleep` microseconds.
struct RecordedClock {
  int64_t now = 1000000;
  int64_t oversleep = 0;
  std::vector<uint32_t> sleeps;

  PacingClock Clock() { return PacingClock{this, &Now, &Sleep}; }
  static int64_t Now(void* self) { return static_cast<RecordedClock*>(self)->now; }
  static void Sleep(void* self, uint32_t milliseconds) {
    auto* clock = static_cast<RecordedClock*>(self);
    clock->sleeps.push_back(milliseconds);
    clock->now += int64_t{milliseconds} * 1000 + clock->oversleep;
  }
};

TEST(FramePacing, RefreshIntervalFromTheReportedRate) {
  const struct {
    int hertz;
    int64_t interval;
  } cases[] = {{60, 16667}, {75, 13333}, {144, 6944}, {23, 43478}, {500, 2000},
               // none reported, or a rate no display has: 60 Hz
               {0, 16667}, {1, 16667}, {22, 16667}, {501, 16667}, {-60, 16667}};
  for (const auto& c : cases) EXPECT_EQ(RefreshIntervalOf(c.hertz), c.interval) << c.hertz << " Hz";
}

TEST(FramePacing, APresentThatReturnedAtOnceIsHeldToTheInterval) {
  RecordedClock clock;
  FramePacer pacer;
  EXPECT_EQ(HoldFrameToInterval(pacer, kInterval, clock.Clock()), 0);  // the first frame: nothing to hold to
  const int64_t first = clock.now;
  clock.now += 2500;  // the next frame drawn and presented 2.5 ms later
  const int64_t held = HoldFrameToInterval(pacer, kInterval, clock.Clock());
  EXPECT_GE(clock.now, first + kInterval);
  EXPECT_LT(clock.now, first + kInterval + 1000);  // sleeps of whole milliseconds
  EXPECT_EQ(held, clock.now - first - 2500);
  EXPECT_FALSE(clock.sleeps.empty());
}

TEST(FramePacing, APresentThatTookTheIntervalIsNotHeldAgain) {
  const struct {
    const char* what;
    int64_t presentTook;  // from the previous frame's release to this present's return
  } cases[] = {
      {"the display's blank, on time", kInterval},
      {"a blank a little sooner than the reported rate", kInterval - 800},
      {"a blank a little later", kInterval + 300},
      {"a frame that came after the program stood still", 10 * kInterval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedClock clock;
    FramePacer pacer;
    HoldFrameToInterval(pacer, kInterval, clock.Clock());
    clock.now += c.presentTook;
    EXPECT_EQ(HoldFrameToInterval(pacer, kInterval, clock.Clock()), 0);
    EXPECT_TRUE(clock.sleeps.empty());
    // The next frame counts from this one's release.
    const int64_t released = clock.now;
    clock.now += 1000;
    HoldFrameToInterval(pacer, kInterval, clock.Clock());
    EXPECT_GE(clock.now, released + kInterval);
  }
}

// A frame that came late keeps the grid: the next ones are held only to the grid's next
// points, so the lateness is made up instead of adding up.
TEST(FramePacing, AFrameALittleLateIsMadeUpByTheNext) {
  RecordedClock clock;
  FramePacer pacer;
  HoldFrameToInterval(pacer, kInterval, clock.Clock());
  const int64_t first = clock.now;
  clock.now += kInterval + kInterval / 2;
  EXPECT_EQ(HoldFrameToInterval(pacer, kInterval, clock.Clock()), 0);
  clock.now += 1000;
  const int64_t presented = clock.now;
  HoldFrameToInterval(pacer, kInterval, clock.Clock());
  EXPECT_GE(clock.now, first + 2 * kInterval);
  EXPECT_LT(clock.now, first + 2 * kInterval + 1000);
  EXPECT_EQ(pacer.frames, 3);
  EXPECT_EQ(pacer.heldFrames, 1);
  EXPECT_EQ(pacer.heldMicroseconds, clock.now - presented);
}

TEST(FramePacing, FramesAfterAStallOfAFewIntervalsGoUnheldUntilTheTimeIsMadeUp) {
  RecordedClock clock;
  FramePacer pacer;
  HoldFrameToInterval(pacer, kInterval, clock.Clock());
  const int64_t first = clock.now;
  clock.now += 3 * kInterval;  // the program stood still for three refreshes
  HoldFrameToInterval(pacer, kInterval, clock.Clock());
  int unheld = 0;
  for (int frame = 0; frame < 10; ++frame) {
    clock.now += 2000;
    if (HoldFrameToInterval(pacer, kInterval, clock.Clock()) == 0) ++unheld;
  }
  EXPECT_EQ(unheld, 2);
  EXPECT_GE(clock.now, first + 11 * kInterval);
  EXPECT_LT(clock.now, first + 11 * kInterval + 1000);
}

// A sleep that oversleeps by 1.5 ms each time, and frames that take 3 ms of work:
// 600 frames still take 600 intervals (the grid, not the wake-up, sets the next frame).
TEST(FramePacing, OversleepingDoesNotAddUp) {
  RecordedClock clock;
  clock.oversleep = 1500;
  FramePacer pacer;
  HoldFrameToInterval(pacer, kInterval, clock.Clock());
  const int64_t start = clock.now;
  for (int frame = 0; frame < 600; ++frame) {
    clock.now += 3000;
    HoldFrameToInterval(pacer, kInterval, clock.Clock());
  }
  const int64_t elapsed = clock.now - start;
  EXPECT_GE(elapsed, 600 * kInterval);
  EXPECT_LE(elapsed, 600 * kInterval + 3000);
  EXPECT_EQ(clock.sleeps.size(), 600u);
}

}  // namespace

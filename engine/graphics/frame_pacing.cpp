#include "engine/graphics/frame_pacing.h"

namespace {

constexpr int kLowestRefresh = 23;  // film rate displays report 23 or 24
constexpr int kHighestRefresh = 500;
constexpr int kDefaultRefresh = 60;
// A frame up to this many intervals late keeps the grid: the frames after it go unheld
// until the lost time is made up. Later than that (the program stood still), the grid
// starts again from it.
constexpr int64_t kCatchUpIntervals = 4;

}  // namespace

int64_t RefreshIntervalOf(int hertz) {
  if (hertz < kLowestRefresh || hertz > kHighestRefresh) hertz = kDefaultRefresh;
  return (int64_t{1000000} + hertz / 2) / hertz;
}

int64_t HoldFrameToInterval(FramePacer& pacer, int64_t interval, const PacingClock& clock) {
  const int64_t start = clock.now(clock.context);
  ++pacer.frames;
  if (pacer.mark < 0 || interval <= 0) {
    pacer.mark = start;
    return 0;
  }
  const int64_t due = pacer.mark + interval;
  const int64_t slack = interval / 16;
  // Within a sixteenth of the interval the present waited for a blank of its own
  // (whose time differs a little from the rate the display reports): the next frame
  // counts from it, and holding it to the reported grid would only miss that blank.
  if (start >= due - slack && start <= due + slack) {
    pacer.mark = start;
    return 0;
  }
  if (start > due) {
    pacer.mark = start - due < kCatchUpIntervals * interval ? due : start;
    return 0;
  }
  for (int64_t now = start; now < due; now = clock.now(clock.context))
    clock.sleep(clock.context, static_cast<uint32_t>((due - now + 999) / 1000));
  pacer.mark = due;
  const int64_t held = clock.now(clock.context) - start;
  ++pacer.heldFrames;
  pacer.heldMicroseconds += held;
  return held;
}

// Holding presented frames to the display's refresh where the vertical-blank wait does
// not hold them (a display without a vertical blank, some drivers, remote desktops):
// the game's speed follows the display, never the machine. Pure: the clock and the
// sleep are the caller's.
#pragma once
#include <cstdint>

// Microseconds of one refresh at `hertz`; 60 Hz where the display reports no rate or
// one no display has.
int64_t RefreshIntervalOf(int hertz);

struct PacingClock {
  void* context;
  int64_t (*now)(void* context);                       // microseconds
  void (*sleep)(void* context, uint32_t milliseconds);  // at least that long
};

struct FramePacer {
  int64_t mark = -1;  // when the last frame was let go; -1 before the first
  // Frames seen, of them held, and the microseconds they were held in all.
  int64_t frames = 0, heldFrames = 0, heldMicroseconds = 0;
};

// Called after each present made with the vertical-blank wait on. A frame let go
// sooner than one interval after the previous one is held, by the clock, to that
// moment; a frame the present itself held that long (a real vertical blank) is let go
// at once. Held frames keep to the interval's grid, and so does a frame up to a few
// intervals late, so neither a coarse sleep's oversleeping nor a frame that came late
// slows the game down. Returns the microseconds held.
int64_t HoldFrameToInterval(FramePacer& pacer, int64_t interval, const PacingClock& clock);

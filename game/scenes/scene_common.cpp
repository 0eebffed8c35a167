/*
 * Gives the scenes shared helpers for input, drawing and animation. Input comes from the first
 * input set alone, and the animation values are computed from a frame count or fade passed in, so
 * nothing is remembered here between frames.
 */
#include "game/scenes/scene_common.h"

#include <algorithm>
#include <cstdlib>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/bitmap_text.h"
#include "game/framework/resource_tables.h"

namespace Scene {

const Framework::ButtonState& Button(int slot) { return TheApplication->inputs[0].buttons[slot]; }

bool Pressed(int slot) { return Button(slot).edgeState == Framework::kEdgePressed; }

int32_t StepFade(int32_t fade, bool leaving, int32_t down, int32_t up) {
  // Adding 8 per frame takes 0 to 255 in 32 frames, the last step being cut from 256.
  return std::clamp(leaving ? fade - down : fade + up, 0, 255);
}

void DrawCell(const Framework::Rc::ImageCell& cell, int x, int y, double scale, double angle, bool transparent) {
  DrawGraphicRotated(x, y, scale, angle, cell.graphic, transparent ? 1 : 0, 0);
}

// Falls from 192 at frame 0 to 64 at frame 32, then climbs back by frame 64.
int HighlightPulse(int32_t frameCount) { return std::abs(frameCount % 64 - 32) * 4 + 64; }

int RowSlide(int32_t frameCount, int row) {
  // Row 0 goes from 0 to 256 in 16 frames; row 2 starts at -320 and arrives at frame 36. The
  // 64-bit product cannot overflow at high frame counts.
  return static_cast<int>(std::min<int64_t>(256, 16 * (int64_t{frameCount} - 10 * row)));
}

int HeaderSlide(int32_t frameCount) { return static_cast<int>(std::min<int64_t>(256, 8 * int64_t{frameCount})); }

// Multiplying first keeps precision: size 16 gives 21, where dividing first would give 20.
int FontLineHeight() { return GetDefaultFontSize() * 4 / 3; }

void DrawHighScore() {
  const int best = TheApplication->highScore;
  if (best <= 0) return;
  Framework::DrawBitmapTextFormat(8, 4, 11, 0, 2.0, Framework::Rc::Ascii8Image, "HIGH SCORE:");
  Framework::DrawBitmapTextFormat(8, 24, 11, 0, 2.0, Framework::Rc::Ascii8Image, "%d", best);
}

}  // namespace Scene

// A known 8 x 8 picture for tests on a running engine: loaded as a graphic, drawn on a
// black back screen, presented and compared texel for texel with what is read back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/graphics/graphic_fixtures.h"
#include "tests/system/running_engine.h"

inline uint32_t PatternTexel(int x, int y) {
  return 0xFF000000u | uint32_t(30 + x * 25) << 16 | uint32_t(220 - y * 25) << 8 | uint32_t(x * y * 3);
}

// The pattern as a new graphic; -1 when it cannot be loaded.
inline int LoadPatternGraphic() {
  Bytes png = MakePng(8, 8, PatternTexel);
  int handle = -1;
  if (LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &handle, 0, 0, nullptr, 0) != 0) return -1;
  return handle;
}

// Draws the graphic at (x, y) of a black back screen, presents, and compares every
// texel read back.
inline void ExpectPatternOnScreen(int graphic, int x, int y, const std::string& when) {
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0) << when;
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(DrawGraphicAt(x, y, graphic, 0), 0) << when;
  PresentScreen();
  const auto px = ReadScreenPixels(x, y, x + 8, y + 8);
  ASSERT_EQ(px.size(), 64u) << when;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(px[size_t(j) * 8 + i], PatternTexel(i, j) & 0xFFFFFF) << when << " " << i << "," << j;
}

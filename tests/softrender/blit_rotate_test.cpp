// Rotated kernel geometry and the software screen's entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "tests/softrender/blit_test_util.h"

namespace {

// Source pixel (c, r) holds c + 1 in byte 2 and r + 1 in byte 0.
void Number(TestImage& src) {
  for (int r = 0; r < src.m.height; ++r)
    for (int c = 0; c < src.m.width; ++c) src.Set(c, r, uint32_t((c + 1) << 16 | (r + 1)));
}
struct Shown {
  int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
};
Shown Extent(TestImage& dst) {
  Shown s;
  for (int y = 0; y < dst.m.height; ++y)
    for (int x = 0; x < dst.m.width; ++x)
      if (dst.Get(x, y)) {
        s.minX = std::min(s.minX, x), s.maxX = std::max(s.maxX, x);
        s.minY = std::min(s.minY, y), s.maxY = std::max(s.maxY, y);
      }
  return s;
}
int Col(uint32_t v) { return int(v >> 16 & 0xFF) - 1; }
int Row(uint32_t v) { return int(v & 0xFF) - 1; }

struct RotCase {
  int w, h, cx, cy;
  float scale;
  int minX, maxX, minY, maxY;
};

TEST(RotatedKernel, CoverageAtAngleZero) {
  const RotCase cases[] = {
      {4, 2, 10, 10, 1.0f, 8, 11, 9, 10},   {5, 3, 10, 10, 1.0f, 8, 12, 9, 11},
      {4, 2, 10, 10, 2.0f, 6, 13, 8, 11},   {4, 2, 10, 10, -1.0f, 9, 12, 10, 11},
      // Scaled up, an odd size is centred on the centre pixel's top-left corner as on
      // Direct3D: 5 x 3 at scale 2 spans 10 x 6 pixels from (5, 7); at scale 3 its edges
      // (2.5 to 17.5, 5.5 to 14.5) run through pixel centres: as the device's fill rule
      // has it, those on the left and top edges show, those on the right and bottom do not.
      {5, 3, 10, 10, 2.0f, 5, 14, 7, 12},   {5, 3, 10, 10, 3.0f, 2, 16, 5, 13},
      {3, 3, 30, 30, 10.0f, 15, 44, 15, 44},
      // A negative scale other than -1 is the same picture turned by a half turn about
      // the same point: the box of the positive scale.
      {4, 2, 10, 10, -2.0f, 6, 13, 8, 11},  {5, 3, 10, 10, -3.0f, 2, 16, 5, 13},
      {5, 3, 10, 10, -2.0f, 5, 14, 7, 12},
      // One odd and one even side: the integer halves on the centre pixel.
      {17, 12, 32, 30, 1.0f, 24, 40, 24, 35}, {12, 17, 32, 30, 1.0f, 26, 37, 22, 38},
  };
  for (const RotCase& c : cases) {
    TestImage dst(64, 64, 1), src(c.w, c.h, 1);
    Number(src);
    SetDraw(0, 0, 0xFFFFFF, Whole(dst));
    RenderMemImgRotated(&dst.m, &src.m, c.cx, c.cy, 0.0f, c.scale, 0, 0, nullptr);
    const Shown s = Extent(dst);
    EXPECT_EQ(s.minX, c.minX) << c.w << "x" << c.h << " scale " << c.scale;
    EXPECT_EQ(s.maxX, c.maxX) << c.w << "x" << c.h << " scale " << c.scale;
    EXPECT_EQ(s.minY, c.minY) << c.w << "x" << c.h << " scale " << c.scale;
    EXPECT_EQ(s.maxY, c.maxY) << c.w << "x" << c.h << " scale " << c.scale;
    if (c.scale == 1.0f && c.w == 4) {
      EXPECT_EQ(dst.Get(10, 10), uint32_t(3 << 16 | 2));
    }
    if (c.scale == -2.0f && c.w == 4) {
      for (int y = 8; y <= 11; ++y)
        for (int x = 6; x <= 13; ++x) {
          EXPECT_EQ(Col(dst.Get(x, y)), 3 - (x - 6) / 2) << x << "," << y;
          EXPECT_EQ(Row(dst.Get(x, y)), 1 - (y - 8) / 2) << x << "," << y;
        }
    }
    if (c.scale != -1.0f) continue;
    for (int r = 0; r < 2; ++r)
      for (int col = 0; col < 4; ++col) {
        EXPECT_EQ(Col(dst.Get(12 - col, 11 - r)), col);
        EXPECT_EQ(Row(dst.Get(12 - col, 11 - r)), r);
      }
  }
}

// Turned, an odd-sized source covers the pixels the unturned one does, mirrored.
TEST(RotatedKernel, TurnedOddSizeCoversTheUnturnedPixels) {
  TestImage dst(32, 32, 1), src(5, 3, 1);
  Number(src);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  RenderMemImgRotated(&dst.m, &src.m, 10, 10, 0.0f, 1.0f, 0, 1, nullptr);
  const Shown s = Extent(dst);
  EXPECT_EQ(s.minX, 8);
  EXPECT_EQ(s.maxX, 12);
  EXPECT_EQ(s.minY, 9);
  EXPECT_EQ(s.maxY, 11);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(Col(dst.Get(12 - c, 9 + r)), c) << c << "," << r;
      EXPECT_EQ(Row(dst.Get(12 - c, 9 + r)), r) << c << "," << r;
    }
}

TEST(RotatedKernel, QuarterTurn) {
  TestImage dst(40, 40, 1), src(6, 4, 1);
  Number(src);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  const float quarter = float(3.14159265358979323846 / 2);
  RenderMemImgRotated(&dst.m, &src.m, 20, 20, quarter, 1.0f, 0, 0, nullptr);
  for (int j = -3; j <= 2; ++j)
    for (int i = -1; i <= 2; ++i) {
      const uint32_t v = dst.Get(20 + i, 20 + j);
      EXPECT_EQ(Col(v), 3 + j) << i << "," << j;
      EXPECT_EQ(Row(v), 2 - i) << i << "," << j;
    }
}

TEST(RotatedKernel, TurnCornersAndRefusals) {
  RotatedBlitGeometry g;
  ASSERT_EQ(ComputeRotatedBlitGeometry(4, 2, 16, 18, 0.0f, 1.0f, 1, &g), 0);
  const int order[4] = {3, 0, 2, 1};
  const int want[8] = {18, 17, 14, 17, 18, 19, 14, 19};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g.corners[order[i]][0] / 262144, want[2 * i]);
    EXPECT_EQ(g.corners[order[i]][1] / 262144, want[2 * i + 1]);
  }
  TestImage dst(16, 16, 1), src(2, 2, 1), tall(1, 5000, 1), blendTall(1, 5000, 2);
  src.Fill(0x00FFFFFF);
  tall.Fill(0x00FFFFFF);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (float scale : {0.0f, -0.0f, inf, nan}) RenderMemImgRotated(&dst.m, &src.m, 8, 8, 0.3f, scale, 0, 0, nullptr);
  for (float angle : {inf, nan}) RenderMemImgRotated(&dst.m, &src.m, 8, 8, angle, 1.0f, 0, 0, nullptr);
  RenderMemImgRotated(&dst.m, &tall.m, 8, 8, 0.0f, 1.0f, 0, 0, nullptr);
  RenderMemImgRotated(&dst.m, &src.m, 8, 8, 0.0f, 1.0f, 0, 0, &blendTall.m);
  RenderMemImgRotated(&dst.m, &src.m, INT32_MAX, INT32_MIN, 1.0f, 3.0f, 0, 0, nullptr);
  EXPECT_EQ(Extent(dst).maxX, -1) << "nothing drawn";
}

// A sprite zoomed until its corners pass the 14.18 span (+-8192 pixels) still covers the
// screen: every pixel is drawn, with the texel under it, turned or not, with a centre on
// the screen or far off it.
TEST(RotatedKernel, ZoomedPastTheFixedPointSpanDrawsTheVisiblePart) {
  struct Case {
    int cx, cy;
    float angle, scale;
    int turn;
    int col, row;  // texel at the screen's top-left pixel, -1 where not checked
  } cases[] = {
      {32, 24, 0.0f, 300.0f, 0, 31, 31},    {32, 24, 0.0f, 300.0f, 1, 32, 31},
      {32, 24, 0.3f, 300.0f, 0, -1, -1},    {32, 24, 2.0f, 1000.0f, 1, -1, -1},
      {20000, 24, 0.0f, 1000.0f, 0, 12, 31}, {-3000000, -3000000, 0.0f, 100000.0f, 0, 62, 62},
  };
  for (const Case& c : cases) {
    TestImage dst(64, 48, 1), src(64, 64, 1);
    Number(src);
    SetDraw(0, 0, 0xFFFFFF, Whole(dst));
    RenderMemImgRotated(&dst.m, &src.m, c.cx, c.cy, c.angle, c.scale, 0, c.turn, nullptr);
    int drawn = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) drawn += dst.Get(x, y) != 0;
    EXPECT_EQ(drawn, 64 * 48) << "centre " << c.cx << "," << c.cy << " angle " << c.angle << " scale " << c.scale;
    if (c.col < 0) continue;
    EXPECT_EQ(Col(dst.Get(0, 0)), c.col) << "centre " << c.cx << " scale " << c.scale;
    EXPECT_EQ(Row(dst.Get(0, 0)), c.row) << "centre " << c.cx << " scale " << c.scale;
  }
}

TEST(RotatedKernel, ModeZeroAlphaBlendsEvenAtFullAlpha) {
  TestImage dst(8, 8, 1), src(1, 1, 1, 1);
  src.Set(0, 0, 0xFFFBFBFB);
  dst.Fill(0x66373737);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  RenderMemImgRotated(&dst.m, &src.m, 4, 4, 0.0f, 1.0f, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(4, 4), 0x66FAFAFAu);
  dst.Fill(0x55F5F5F5);
  TestImage plain(1, 1, 1);
  plain.Set(0, 0, 0x00787878);
  SetDraw(1, 128, 0xFFFFFF, Whole(dst));
  RenderMemImgRotated(&dst.m, &plain.m, 4, 4, 0.0f, 1.0f, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(4, 4), 0x55B6B6B6u) << "no halving shortcut; X byte kept";
}

class SoftScreenEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    SoftSettings.screenWidth = 32;
    SoftSettings.screenHeight = 24;
    SoftSettings.screenColorBits = 32;
    SoftSettings.backgroundRed = SoftSettings.backgroundGreen = SoftSettings.backgroundBlue = 0;
    ASSERT_EQ(SetupPrimarySurfaceMemImg(), 0);
    SetDraw(0, 0, 0xFFFFFF, RECT{0, 0, 32, 24});
    SoftBlendImage = nullptr;
  }
  void TearDown() override { ReleasePrimarySurfaceMemImg(); }
  uint32_t Screen(int x, int y) {
    uint32_t v;
    std::memcpy(&v, PrimarySurfaceMemImg.pixels + y * PrimarySurfaceMemImg.base->pitch + 4 * x, 4);
    return v;
  }
};

TEST_F(SoftScreenEntry, RotatedCentreTruncatesTowardZero) {
  TestImage src(1, 1, 1);
  src.Set(0, 0, 0x00ABCDEF);
  RenderGraphicRotatedToSoftTarget(&src.m, 10.9f, -0.7f, 1.0, 0.0, 0, 0);
  EXPECT_EQ(Screen(10, 0), 0x00ABCDEFu);
  EXPECT_EQ(Screen(11, 0), 0xFF000000u);
}

// Positions beyond the 14.18 span: a sprite there is wholly off the screen, and must not
// wrap back onto it (16400 is 16 past 16384; 3.0e9 converts to the int range's end).
TEST_F(SoftScreenEntry, RotatedFarOffScreenDrawsNothing) {
  struct Case {
    float x, y, angle;
    double scale;
    bool drawn;
  } cases[] = {
      {16.0f, 12.0f, 0.3f, 1.0, true},         {8000.0f, 12.0f, 0.3f, 1.0, false},
      {16400.0f, 12.0f, 0.0f, 1.0, false},     {16400.0f, 12.0f, 0.3f, 2.0, false},
      {16.0f, 16396.0f, 0.3f, 1.0, false},     {-16368.0f, 12.0f, 0.0f, 1.0, false},
      {3.0e9f, 12.0f, 0.3f, 1.0, false},       {-3.0e9f, 12.0f, 0.0f, 1.0, false},
      {16.0f, 3.0e9f, 0.0f, 1.0, false},       {8191.0f, 12.0f, 0.0f, 4.0, false},
  };
  TestImage src(3, 3, 1);
  src.Fill(0x00FFFFFF);
  for (const Case& c : cases) {
    ASSERT_EQ(SetupPrimarySurfaceMemImg(), 0);
    RenderGraphicRotatedToSoftTarget(&src.m, c.x, c.y, c.scale, c.angle, 0, 0);
    int lit = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) lit += Screen(x, y) == 0x00FFFFFFu;
    EXPECT_EQ(lit > 0, c.drawn) << "at " << c.x << "," << c.y << " lit " << lit;
    ReleasePrimarySurfaceMemImg();
  }
}

// A float corner past the int range keeps its side: the quad still covers the screen.
TEST_F(SoftScreenEntry, QuadWithCornersPastTheIntRangeCoversTheScreen) {
  TestImage src(2, 2, 1);
  src.Fill(0x00FFFFFF);
  RenderGraphicQuadFToSoftTarget(&src.m, -10.0f, -10.0f, 3.0e9f, -10.0f, -10.0f, 3.0e9f, 3.0e9f,
                                 3.0e9f, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(Screen(x, y), 0x00FFFFFFu) << x << "," << y;
}

TEST_F(SoftScreenEntry, PlainStretchedAndBox) {
  TestImage src(2, 1, 1);
  src.Set(0, 0, 0x00000001);
  src.Set(1, 0, 0x00000002);
  RenderGraphicToSoftTarget(&src.m, 3, 4, 0);
  EXPECT_EQ(Screen(3, 4), 1u);
  EXPECT_EQ(Screen(4, 4), 2u);
  SetDraw(0, 0, 0xFEFFFF, RECT{0, 0, 32, 24});  // tinted: inclusive stretch rule
  RenderGraphicStretchedToSoftTarget(&src.m, 14, 6, 10, 7, 0);  // x2 < x1: mirrored
  EXPECT_EQ(Screen(10, 6) & 0xFF, 2u);
  EXPECT_EQ(Screen(13, 6) & 0xFF, 1u);
  SetDraw(0, 0, 0xFFFFFF, RECT{0, 0, 32, 24});
  FillBoxOnSoftTarget(20, 10, 17, 12, 0xFF123456u);
  EXPECT_EQ(Screen(17, 10), 0xFF123456u);
  EXPECT_EQ(Screen(19, 11), 0xFF123456u);
  EXPECT_EQ(Screen(20, 10), 0xFF000000u);
}

TEST_F(SoftScreenEntry, QuadOfOwnRectangleMapsTexelsToThemselves) {
  TestImage src(6, 5, 1);
  Number(src);
  RenderGraphicQuadToSoftTarget(&src.m, 0, 0, 6, 0, 0, 5, 6, 5, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(Screen(x, y), src.Get(x, y)) << x << "," << y;
}

}  // namespace

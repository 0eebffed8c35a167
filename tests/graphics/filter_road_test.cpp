// Image filters on each road a tree has: every filter and blend type read back against
// its per-pixel formula (exact on the processor, within rounding on the device), hue
// turns, down-scaling, gauss, clipping and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "tests/graphics/filter_road.h"

namespace {

using namespace filtertest;

TEST_P(FilterDevice, EveryTypeFollowsItsFormula) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int blend = MakeGraphic(kSize, kSize, BlendPixel);
  const int gradient = MakeGraphic(256, 1, [](int x, int) { return Px{x, 255 - x, x / 2, 255}; });
  for (const FilterCase& fc : Cases(gradient)) {
    const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
    ASSERT_EQ(0, RunImageFilterArgs(fc.blend, src, blend, dst, fc.ratio, fc.type, 0, 0, kSize, kSize, 0, 0, 0, 0,
                                    fc.params.data(), static_cast<int>(fc.params.size())))
        << fc.name;
    std::vector<Px> want;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) want.push_back(fc.expected(SourcePixel(x, y), BlendPixel(x, y)));
    ExpectNear(Read(dst, kSize, kSize), want, Tolerance(fc.deviceTolerance), fc.name);
    DeleteGraphicHandle(dst);
  }
}

// Hue, saturation and brightness on three known colours: red, grey and (200, 100, 50)
// (hue 20 degrees, lightness 125, saturation 0.6).
TEST_P(FilterDevice, HsbTurnsLocksAndScales) {
  const Px colors[3] = {{255, 0, 0, 255}, {128, 128, 128, 255}, {200, 100, 50, 255}};
  const int src = MakeGraphic(3, 1, [&](int x, int) { return colors[x]; });
  struct Case {
    const char* name;
    int params[4];
    Px want[3];
  } cases[] = {
      {"turn by 120", {0, 120, 0, 0}, {{0, 255, 0, 255}, {128, 128, 128, 255}, {50, 200, 100, 255}}},
      {"lock at 240", {1, 240, 0, 0}, {{0, 0, 255, 255}, {128, 128, 128, 255}, {50, 50, 200, 255}}},
      {"brightest", {0, 0, 0, 255}, {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}}},
      {"half as bright", {0, 0, 0, -128}, {{128, 0, 0, 255}, {64, 64, 64, 255}, {100, 50, 25, 255}}},
      {"no saturation", {0, 0, -255, 0}, {{127, 127, 127, 255}, {128, 128, 128, 255}, {125, 125, 125, 255}}},
  };
  for (const Case& k : cases) {
    const int dst = MakeGraphic(3, 1, [](int, int) { return Px{0, 0, 0, 0}; });
    ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterHsb, 0, 0, 3, 1, 0, 0, 0, 0, k.params, 4)) << k.name;
    ExpectNear(Read(dst, 3, 1), std::vector<Px>(k.want, k.want + 3), OnDevice() ? 6 : 4, k.name);
    DeleteGraphicHandle(dst);
  }
}

TEST_P(FilterDevice, InvertKnownPixelBothWays) {
  const int g = MakeGraphic(4, 4, [](int, int) { return Px{204, 168, 80, 255}; });
  ASSERT_EQ(0, ApplyImageFilter(g, FilterInvert));
  const auto px = Read(g, 4, 4);
  ASSERT_EQ(16u, px.size());
  EXPECT_NEAR(51, px[5].r, 1);
  EXPECT_NEAR(87, px[5].g, 1);
  EXPECT_NEAR(175, px[5].b, 1);
  EXPECT_EQ(255, px[5].a);
}

// Down-scale by 2 (the ratio 3 runs as 4): block averages into the destination corner.
TEST_P(FilterDevice, DownScaleAveragesBlocks) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  for (int ratio : {2, 3}) {
    const int factor = ratio == 2 ? 2 : 4, shift = ratio == 2 ? 2 : 4;
    const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{9, 9, 9, 9}; });
    const int params[1] = {ratio};
    ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterDownScale, 0, 0, kSize, kSize, 0, 0, 0, 0, params, 1));
    const auto got = Read(dst, kSize, kSize);
    std::vector<Px> want;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        if (x >= kSize / factor || y >= kSize / factor) {
          want.push_back(got[y * kSize + x]);  // outside the scaled block: not this test's concern
          continue;
        }
        int sum[4] = {0, 0, 0, 0};
        for (int j = 0; j < factor; ++j)
          for (int i = 0; i < factor; ++i) {
            const Px p = SourcePixel(x * factor + i, y * factor + j);
            sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
          }
        want.push_back(Px{sum[0] >> shift, sum[1] >> shift, sum[2] >> shift, sum[3] >> shift});
      }
    ExpectNear(got, want, Tolerance(2), ratio == 2 ? "down-scale 2" : "down-scale 3");
    DeleteGraphicHandle(dst);
  }
}

// A gauss blur of a flat area keeps it flat; near a hard edge it mixes both sides.
TEST_P(FilterDevice, GaussBlursAnEdgeAndKeepsFlatAreas) {
  const int src = MakeGraphic(kSize, kSize, [](int x, int) { return x < 8 ? Px{0, 0, 0, 255} : Px{240, 240, 240, 255}; });
  const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{0, 0, 0, 0}; });
  const int params[2] = {8, 200};
  ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterGauss, 0, 0, kSize, kSize, 0, 0, 0, 0, params, 2));
  const auto px = Read(dst, kSize, kSize);
  ASSERT_EQ(size_t(kSize * kSize), px.size());
  const Px left = px[8 * kSize + 0], right = px[8 * kSize + 15], edgeL = px[8 * kSize + 7], edgeR = px[8 * kSize + 8];
  EXPECT_NEAR(0, left.r, 2);
  EXPECT_NEAR(240, right.r, 3);
  EXPECT_GT(edgeL.r, 20);
  EXPECT_LT(edgeR.r, 220);
  EXPECT_LT(edgeL.r, edgeR.r);
  EXPECT_NEAR(255, edgeL.a, 3);
}

TEST_P(FilterDevice, ClippingMovesTheRectangleAndRefusalsChangeNothing) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
  // Source corner (-5, 3) into (4, 4): filtered from (0, 3) into (9, 4).
  ASSERT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterInvert, -5, 3, 10, 8, 0, 0, 4, 4));
  auto px = Read(dst, kSize, kSize);
  const Px at = px[4 * kSize + 9], before = px[4 * kSize + 8];
  const Px s = SourcePixel(0, 3);
  EXPECT_NEAR(255 - s.r, at.r, Tolerance(1));
  EXPECT_EQ(1, before.r);
  // Destination (-4, 0) with source corner (2, 0): filtered from (6, 0) into (0, 0).
  ASSERT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterInvert, 2, 0, 12, 2, 0, 0, -4, 0));
  px = Read(dst, kSize, kSize);
  EXPECT_NEAR(255 - SourcePixel(6, 0).r, px[0].r, Tolerance(1));
  // Nothing left after clipping: 0, nothing done; refused calls: -1.
  EXPECT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterInvert, 0, 0, 4, 4, 0, 0, kSize, 0));
  EXPECT_EQ(-1, RunImageFilter(0, src, -1, dst, 0, FilterInvert, 4, 0, 4, 4, 0, 0, 0, 0));
  EXPECT_EQ(-1, RunImageFilter(0, src, -1, dst, 0, 10, 0, 0, 4, 4, 0, 0, 0, 0));
  EXPECT_EQ(-1, RunImageFilter(0, src, -1, dst, 0, -1, 0, 0, 4, 4, 0, 0, 0, 0));
  EXPECT_EQ(-1, RunImageFilter(1, src, 12345, dst, 0, BlendNormal, 0, 0, 4, 4, 0, 0, 0, 0));
  EXPECT_EQ(-1, RunImageFilter(0, 12345, -1, dst, 0, FilterInvert, 0, 0, 4, 4, 0, 0, 0, 0));
  EXPECT_EQ(-1, ApplyImageFilter(12345, FilterInvert));
  const int small = MakeGraphic(4, 4, SourcePixel);
  EXPECT_EQ(-1, RunImageFilter(1, src, small, dst, 0, BlendNormal, 0, 0, 8, 8, 0, 0, 0, 0));
  // A down-scale ratio of 0 clips as the factor 2 it runs at instead of dividing by zero.
  const int zeroRatio[1] = {0};
  EXPECT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterDownScale, 0, 0, 8, 8, 0, 0, 0, 0, zeroRatio, 1));
  px = Read(dst, kSize, kSize);
  const Px a = SourcePixel(0, 0), b = SourcePixel(1, 0), c = SourcePixel(0, 1), d = SourcePixel(1, 1);
  EXPECT_NEAR((a.r + b.r + c.r + d.r) >> 2, px[0].r, Tolerance(2));
  // Bright clip with another comparison fails in its pass.
  EXPECT_EQ(-1, RunImageFilter(0, src, -1, dst, 0, FilterBrightClip, 0, 0, 4, 4, 0, 0, 0, 0, 3, 100, 0));
}

}  // namespace

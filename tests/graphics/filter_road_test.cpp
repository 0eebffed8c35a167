// Image filters on each road a tree has: every filter and blend type read back against
// its per-pixel formula (exact on the processor, within rounding on the device), hue
// turns, down-scaling, gauss, clipping and refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/format_table.h"
#include "engine/korvex.h"
#include "tests/graphics/filter_road.h"

namespace {

using namespace filtertest;

void ExpectExact(const std::vector<Px>& got, const std::vector<Px>& want, const char* name) {
  ASSERT_EQ(want.size(), got.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    const Px g = got[i], w = want[i];
    if (g.r != w.r || g.g != w.g || g.b != w.b || g.a != w.a) {
      ADD_FAILURE() << name << " changed at pixel " << i << ": " << g.r << " " << g.g << " " << g.b << " " << g.a;
      return;
    }
  }
}

TEST_P(FilterRoadTest, EveryTypeFollowsItsFormula) {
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
    Discard(dst);
  }
}

// Hue, saturation and brightness on three known colours: red, grey and (200, 100, 50)
// (hue 20 degrees, lightness 125, saturation 0.6).
TEST_P(FilterRoadTest, HsbTurnsLocksAndScales) {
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
    Discard(dst);
  }
}

TEST_P(FilterRoadTest, InvertKnownPixelBothWays) {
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
TEST_P(FilterRoadTest, DownScaleAveragesBlocks) {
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
    Discard(dst);
  }
}

// A gauss blur of a flat area keeps it flat; near a hard edge it mixes both sides.
TEST_P(FilterRoadTest, GaussBlursAnEdgeAndKeepsFlatAreas) {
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

TEST_P(FilterRoadTest, ClippingMovesTheRectangleAndRefusalsChangeNothing) {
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

// Where a filter's result lands: in place or into another graphic, at the source's
// position or another one (once beyond the source's texture side), while the screen or a
// graphic smaller than the rectangle is the draw target. The rectangle holds the formula's
// result; every other pixel of the destination, the source and the target keeps its
// value. Two-pass types (gauss, HSB turn) are included: their second pass reads what the
// first wrote.
TEST_P(FilterRoadTest, ResultsLandInsideTheirRectangle) {
  constexpr int kW = 40, kH = 36;
  struct Placement {
    const char* name;
    bool inPlace;
    int x1, y1, w, h, destX, destY, destW, destH;
  };
  const Placement placements[] = {
      {"in place", true, 6, 5, 24, 20, 6, 5, kW, kH},
      {"in place, moved", true, 2, 3, 16, 14, 20, 18, kW, kH},
      {"other graphic", false, 6, 5, 24, 20, 6, 5, kW, kH},
      {"other graphic, moved beyond the source's texture", false, 4, 6, 24, 20, 60, 10, 96, 40},
  };
  struct Filter {
    const char* name;
    int type;
    std::vector<int> params;
    int cpuTolerance, deviceTolerance;
    std::function<std::vector<Px>(const std::vector<Px>&, int w, int h)> expected;
  };
  auto perPixel = [](Px (*f)(Px)) {
    return [f](const std::vector<Px>& in, int, int) {
      std::vector<Px> out;
      for (const Px& p : in) out.push_back(f(p));
      return out;
    };
  };
  const Filter filters[] = {
      {"invert", FilterInvert, {}, 0, 1, perPixel([](Px p) { return Px{255 - p.r, 255 - p.g, 255 - p.b, p.a}; })},
      {"gauss", FilterGauss, {8, 100}, 0, 3,
       [](const std::vector<Px>& in, int w, int h) { return GaussImage(in, w, h, 8, 100); }},
      {"hsb turn", FilterHsb, {0, 120, 0, 0}, 4, 8, perPixel([](Px p) { return TurnHue(p, 120); })},
  };
  auto backdrop = [](int x, int y) { return Px{(x * 7) & 255, (y * 5) & 255, 77, 200}; };
  // Without alpha: the software renderer draws only into such graphics.
  const int small = MakeGraphic(16, 16, [](int, int) { return Px{10, 20, 30, 255}; }, false);
  const std::vector<Px> smallBefore = Read(small, 16, 16);
  for (const int target : {BackScreen, small}) {
    ASSERT_EQ(0, SelectDrawTarget(target));
    for (const Placement& at : placements)
      for (const Filter& f : filters) {
        const std::string name = std::string(f.name) + ", " + at.name + (target == small ? ", graphic target" : ", screen target");
        const int src = MakeGraphic(kW, kH, SourcePixel);
        const int dst = at.inPlace ? src : MakeGraphic(at.destW, at.destH, backdrop);
        const std::vector<Px> srcBefore = Read(src, kW, kH), before = Read(dst, at.destW, at.destH);
        ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, f.type, at.x1, at.y1, at.x1 + at.w, at.y1 + at.h, 0, 0,
                                        at.destX, at.destY, f.params.data(), static_cast<int>(f.params.size())))
            << name;
        std::vector<Px> rect;
        for (int y = 0; y < at.h; ++y)
          for (int x = 0; x < at.w; ++x) rect.push_back(srcBefore[static_cast<size_t>((at.y1 + y) * kW + at.x1 + x)]);
        const std::vector<Px> result = f.expected(rect, at.w, at.h);
        const std::vector<Px> after = Read(dst, at.destW, at.destH);
        ASSERT_EQ(before.size(), after.size()) << name;
        const int tolerance = OnDevice() ? f.deviceTolerance : f.cpuTolerance;
        int bad = 0;
        for (int y = 0; y < at.destH && bad < 4; ++y)
          for (int x = 0; x < at.destW && bad < 4; ++x) {
            const int rx = x - at.destX, ry = y - at.destY;
            const bool inside = rx >= 0 && rx < at.w && ry >= 0 && ry < at.h;
            const Px want = inside ? result[static_cast<size_t>(ry * at.w + rx)] : before[static_cast<size_t>(y * at.destW + x)];
            const Px got = after[static_cast<size_t>(y * at.destW + x)];
            const int tol = inside ? tolerance : 0;
            if (std::abs(got.r - want.r) > tol || std::abs(got.g - want.g) > tol || std::abs(got.b - want.b) > tol ||
                std::abs(got.a - want.a) > tol) {
              ++bad;
              ADD_FAILURE() << name << (inside ? " inside" : " outside") << " at " << x << "," << y << ": got " << got.r
                            << " " << got.g << " " << got.b << " " << got.a << ", want " << want.r << " " << want.g
                            << " " << want.b << " " << want.a;
            }
          }
        if (!at.inPlace) ExpectExact(Read(src, kW, kH), srcBefore, (name + ": source").c_str());
        ExpectExact(Read(small, 16, 16), smallBefore, (name + ": draw target graphic").c_str());
        if (dst != src) Discard(dst);
        Discard(src);
      }
  }
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
}

// Parameters beyond what a formula takes run as the nearest value it takes: the same
// pixels as that value on every road, and no trap (a brightness above 255 once pushed
// channels past 255 and divided the saturation by zero on the processor).
TEST_P(FilterRoadTest, ExtremeParametersRunAsTheirClampedValues) {
  auto source = [](int x, int y) { return x == 0 && y == 0 ? Px{253, 255, 255, 255} : SourcePixel(x, y); };
  auto backdrop = [](int x, int y) { return Px{(x * 7) & 255, (y * 5) & 255, 77, 200}; };
  const int src = MakeGraphic(kSize, kSize, source);
  const int blend = MakeGraphic(kSize, kSize, BlendPixel);
  constexpr int kMax = INT_MAX, kMin = INT_MIN;
  const int red = static_cast<int>(MakeScreenColor(255, 0, 0)), blue = static_cast<int>(MakeScreenColor(0, 0, 255));
  struct Case {
    const char* name;
    int blend, type, ratio;
    std::vector<int> params;
    int clampedRatio;
    std::vector<int> clamped;
  };
  const Case cases[] = {
      {"hsb brightness 510", 0, FilterHsb, 0, {0, 0, 0, 510}, 0, {0, 0, 0, 255}},
      {"hsb brightness max, lock", 0, FilterHsb, 0, {1, 30, 0, kMax}, 0, {1, 30, 0, 255}},
      {"hsb brightness min", 0, FilterHsb, 0, {0, 0, 0, kMin}, 0, {0, 0, 0, -255}},
      {"hsb saturation max", 0, FilterHsb, 0, {0, 0, kMax, 0}, 0, {0, 0, 255, 0}},
      {"hsb saturation min", 0, FilterHsb, 0, {0, 0, kMin, 0}, 0, {0, 0, -255, 0}},
      {"hsb hue max, turn", 0, FilterHsb, 0, {0, kMax, 0, 0}, 0, {0, 180, 0, 0}},
      {"hsb hue min, turn", 0, FilterHsb, 0, {0, kMin, 0, 0}, 0, {0, -180, 0, 0}},
      {"hsb hue max, lock", 0, FilterHsb, 0, {1, kMax, 0, 0}, 0, {1, 360, 0, 0}},
      {"hsb hue min, lock", 0, FilterHsb, 0, {1, kMin, 0, 0}, 0, {1, 0, 0, 0}},
      {"hsb mode max", 0, FilterHsb, 0, {kMax, 60, 0, 0}, 0, {0, 60, 0, 0}},
      {"mono", 0, FilterMono, 0, {kMax, kMin}, 0, {255, -255}},
      {"two colour", 0, FilterTwoColor, 0, {kMax, red, kMax, blue, kMin}, 0, {256, red, 255, blue, 0}},
      {"two colour threshold min", 0, FilterTwoColor, 0, {kMin, red, 255, blue, kMax}, 0, {0, red, 255, blue, 255}},
      {"bright clip greater", 0, FilterBrightClip, 0, {5, kMin, 1, red, kMax}, 0, {5, 0, 1, red, 255}},
      {"bright clip less", 0, FilterBrightClip, 0, {2, kMax, 1, red, kMin}, 0, {2, 255, 1, red, 0}},
      {"bright clip fill flag max", 0, FilterBrightClip, 0, {2, 128, kMax, red, 90}, 0, {2, 128, 1, red, 90}},
      {"level", 0, FilterLevel, 0, {kMin, kMax, kMin, kMin, kMax}, 0, {0, 255, 0, 0, 255}},
      {"gauss", 0, FilterGauss, 0, {kMax, kMin}, 0, {32, 0}},
      {"down-scale ratio max", 0, FilterDownScale, 0, {kMax}, 0, {8}},
      {"down-scale ratio min", 0, FilterDownScale, 0, {kMin}, 0, {2}},
      {"blend ratio max", 1, BlendNormal, kMax, {}, 255, {}},
      {"blend ratio min", 1, BlendAdd, kMin, {}, 0, {}},
      {"rgba mix selectors", 1, BlendRgbaMix, 100, {kMax, kMin, kMax, kMin}, 100, {7, 0, 7, 0}},
  };
  for (const Case& k : cases) {
    const int extreme = MakeGraphic(kSize, kSize, backdrop), clamped = MakeGraphic(kSize, kSize, backdrop);
    ASSERT_EQ(0, RunImageFilterArgs(k.blend, src, blend, extreme, k.ratio, k.type, 0, 0, kSize, kSize, 0, 0, 0, 0,
                                    k.params.data(), static_cast<int>(k.params.size())))
        << k.name;
    ASSERT_EQ(0, RunImageFilterArgs(k.blend, src, blend, clamped, k.clampedRatio, k.type, 0, 0, kSize, kSize, 0, 0, 0, 0,
                                    k.clamped.data(), static_cast<int>(k.clamped.size())))
        << k.name;
    ExpectExact(Read(extreme, kSize, kSize), Read(clamped, kSize, kSize), k.name);
    Discard(extreme);
    Discard(clamped);
  }
  // The brightest and the darkest brightness: white and black whatever the colour.
  for (const int brightness : {510, kMax, kMin}) {
    const int dst = MakeGraphic(kSize, kSize, backdrop);
    ASSERT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterHsb, 0, 0, kSize, kSize, 0, 0, 0, 0, 0, 0, 0, brightness));
    const int v = brightness > 0 ? 255 : 0;
    std::vector<Px> want;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) want.push_back(Px{v, v, v, source(x, y).a});
    ExpectNear(Read(dst, kSize, kSize), want, Tolerance(1), brightness > 0 ? "brightest" : "darkest");
    Discard(dst);
  }
}

// The gradient map looks each luminance up in the gradient's first row, whatever the
// gradient's width and place: three entries (red, green, blue, their alphas falling) in a
// wider texture, the same as a cell of a divided load, and twenty entries in two
// textures. The 256 greys map by their luminance i to entry (i x width) >> 8 (counted
// from the right with the reverse flag).
TEST_P(FilterRoadTest, GradientMapReadsGradientsOfAnyWidthAndPlace) {
  auto grey = [](int x, int y) { const int v = y * kSize + x; return Px{v, v, v, 255}; };
  auto entry = [](int x, int) {
    static const Px kThree[3] = {{255, 0, 0, 255}, {0, 255, 0, 190}, {0, 0, 255, 120}};
    return x < 3 ? kThree[x] : Px{(x * 53) & 255, (x * 97 + 40) & 255, (x * 31 + 200) & 255, 255 - x * 5};
  };
  const int src = MakeGraphic(kSize, kSize, grey);
  std::vector<int> made;
  const struct {
    GraphicKind kind;
    int width;
  } gradients[] = {{GraphicKind::Plain, 3}, {GraphicKind::Cell, 3}, {GraphicKind::SeveralTextures, 20}};
  for (const auto& g : gradients) {
    const int gradient = MakeGraphicOfKind(g.kind, g.width, 1, entry, &made);
    for (int reverse : {0, 1}) {
      const std::string name = std::string(KindName(g.kind)) + " gradient " + std::to_string(g.width) + (reverse ? ", reversed" : "");
      const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
      ASSERT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterGradientMap, 0, 0, kSize, kSize, 0, 0, 0, 0, gradient, reverse))
          << name;
      std::vector<Px> want;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const int i = Luma(grey(x, y)) >> 12;
          want.push_back(entry(((reverse ? 255 - i : i) * g.width) >> 8, 0));
        }
      ExpectNear(Read(dst, kSize, kSize), want, 0, name.c_str());
      Discard(dst);
    }
  }
}

// A blend graphic is read at the blend position of the graphic itself, wherever the
// graphic lies in its textures: a cell of a divided load (not at its texture's origin),
// and a graphic in two textures with the blend rectangle across both. Every blend type,
// the RGBA mixes included, against its formula.
TEST_P(FilterRoadTest, BlendGraphicsAreReadWhereverTheyLie) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int gradient = MakeGraphic(256, 1, [](int x, int) { return Px{x, 255 - x, x / 2, 255}; });
  std::vector<int> made;
  const struct {
    GraphicKind kind;
    int width, height, blendX, blendY;
  } blends[] = {{GraphicKind::Cell, kSize, kSize, 0, 0}, {GraphicKind::SeveralTextures, 48, 32, 20, 3}};
  for (const auto& b : blends) {
    const int blend = MakeGraphicOfKind(b.kind, b.width, b.height, BlendPixel, &made);
    for (const FilterCase& fc : Cases(gradient)) {
      if (!fc.blend) continue;
      const std::string name = std::string(fc.name) + ", " + KindName(b.kind) + " blend graphic";
      const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
      ASSERT_EQ(0, RunImageFilterArgs(1, src, blend, dst, fc.ratio, fc.type, 0, 0, kSize, kSize, b.blendX, b.blendY, 0, 0,
                                      fc.params.data(), static_cast<int>(fc.params.size())))
          << name;
      std::vector<Px> want;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) want.push_back(fc.expected(SourcePixel(x, y), BlendPixel(b.blendX + x, b.blendY + y)));
      ExpectNear(Read(dst, kSize, kSize), want, Tolerance(fc.deviceTolerance), name.c_str());
      Discard(dst);
    }
  }
}

// The gauss takes the end pixel beyond each end of its rectangle on every road: a flat
// 12 x 4 grey stays flat but for the weights' truncation, and rectangles whose sides are
// not powers of two, and one inside a larger graphic whose other pixels differ, blur as
// the processor's formula does, out to their edges; with 8 taps and with 32.
TEST_P(FilterRoadTest, GaussTakesTheEndPixelBeyondItsRectangle) {
  auto flat = [](int, int) { return Px{200, 200, 200, 255}; };
  const struct {
    const char* name;
    int graphicW, graphicH;
    bool flat;
    int x1, y1, w, h;
  } shapes[] = {{"flat 12 x 4", 12, 4, true, 0, 0, 12, 4},
                {"3 x 1", 3, 1, false, 0, 0, 3, 1},
                {"37 x 29", 37, 29, false, 0, 0, 37, 29},
                {"20 x 11 inside 40 x 36", 40, 36, false, 7, 9, 20, 11}};
  const int kernels[][2] = {{8, 150}, {24, 900}};
  for (const auto& s : shapes)
    for (const auto& k : kernels) {
      const std::string name = std::string(s.name) + ", width " + std::to_string(k[0]);
      const filtertest::PixelFn f = s.flat ? filtertest::PixelFn(flat) : filtertest::PixelFn(SourcePixel);
      const int src = MakeGraphic(s.graphicW, s.graphicH, f);
      const int dst = MakeGraphic(s.w, s.h, [](int, int) { return Px{1, 2, 3, 4}; });
      ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterGauss, s.x1, s.y1, s.x1 + s.w, s.y1 + s.h, 0, 0, 0, 0, k, 2))
          << name;
      std::vector<Px> rect;
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) rect.push_back(f(s.x1 + x, s.y1 + y));
      ExpectNear(Read(dst, s.w, s.h), GaussImage(rect, s.w, s.h, k[0], k[1]), Tolerance(3), name.c_str());
      Discard(dst);
      Discard(src);
    }
}

// Positions at the ends of the int range: a clip that moves the rectangle past them
// leaves nothing to do, and a blend whose rectangle at the blend position leaves the blend
// graphic is refused; the destination keeps its pixels and nothing overflows.
TEST_P(FilterRoadTest, PositionsAtTheIntEndsClipOrAreRefused) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int blend = MakeGraphic(kSize, kSize, BlendPixel);
  const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
  const std::vector<Px> before = Read(dst, kSize, kSize);
  constexpr int kMin = INT_MIN, kMax = INT_MAX;
  const struct {
    const char* name;
    int blend, x1, y1, x2, y2, blendX, blendY, destX, destY, result;
  } cases[] = {
      {"source x at INT_MIN", 0, kMin, 0, 4, 4, 0, 0, 0, 0, 0},
      {"source y at INT_MIN", 0, 0, kMin, 4, 4, 0, 0, 0, 0, 0},
      {"destination x at INT_MIN", 0, 0, 0, 4, 4, 0, 0, kMin, 0, 0},
      {"destination y at INT_MIN", 0, 0, 0, 4, 4, 0, 0, 0, kMin, 0},
      {"source x -1, destination x at INT_MAX", 0, -1, 0, 4, 4, 0, 0, kMax, 0, 0},
      {"blend x near INT_MAX", 1, 0, 0, 4, 4, kMax - 2, 0, 0, 0, -1},
      {"blend y at INT_MAX", 1, 0, 0, 4, 4, 0, kMax, 0, 0, -1},
      {"blend x pushed past INT_MAX by the source clip", 1, -1, 0, 4, 4, kMax, 0, 0, 0, -1},
      {"blend y pushed past INT_MAX by the destination clip", 1, 0, 0, 4, 4, 0, kMax, 0, -1, -1},
      {"blend x at INT_MIN", 1, 0, 0, 4, 4, kMin, 0, 0, 0, -1},
      {"blend x below 0", 1, 0, 0, 4, 4, -3, 0, 0, 0, -1},
      {"blend rectangle past the blend graphic's right", 1, 0, 0, 4, 4, 14, 0, 0, 0, -1},
      {"blend rectangle past the blend graphic's bottom", 1, 0, 0, 4, 4, 0, 13, 0, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, RunImageFilter(c.blend, src, blend, dst, 255, c.blend ? int{BlendNormal} : int{FilterInvert}, c.x1, c.y1,
                                       c.x2, c.y2, c.blendX, c.blendY, c.destX, c.destY))
        << c.name;
    ExpectExact(Read(dst, kSize, kSize), before, c.name);
  }
  // Source and destination both at INT_MIN: the clip's shifts cancel, and (0, 0)-(4, 4)
  // is filtered into (0, 0).
  ASSERT_EQ(0, RunImageFilter(0, src, -1, dst, 0, FilterInvert, kMin, kMin, 4, 4, 0, 0, kMin, kMin));
  const std::vector<Px> after = Read(dst, kSize, kSize);
  const Px s = SourcePixel(3, 3), got = after[3 * kSize + 3];
  EXPECT_NEAR(255 - s.r, got.r, Tolerance(1));
  ExpectExact({after[4 * kSize + 4]}, {before[4 * kSize + 4]}, "beyond the rectangle");
  // The blend graphic's far corner is still read.
  EXPECT_EQ(0, RunImageFilter(1, src, blend, dst, 255, BlendNormal, 0, 0, 4, 4, 12, 12, 0, 0));
}

// Pixels a pass leaves alone keep the destination's pixel on every road: bright clip
// without fill where it hits, and the alpha-channel blends where both alphas are 0 (a
// fully transparent source pixel under a fully transparent blend pixel). The pass
// writes the destination itself, or a work texture whose rectangle the final copy
// takes over whole (a moved rectangle, in place and moved, a destination that cannot be
// drawn into); outside the rectangle nothing changes.
TEST_P(FilterRoadTest, PixelsAPassLeavesAloneKeepTheDestination) {
  constexpr int kW = 12, kH = 10, kRectW = 7, kRectH = 6;
  const filtertest::PixelFn source = [](int x, int y) {
    Px p = SourcePixel(x, y);
    if ((x + y) % 3 == 0) p.a = 0;
    return p;
  };
  const filtertest::PixelFn blendPixels = [](int x, int y) {
    Px p = BlendPixel(x, y);
    if (x % 2 == 0) p.a = 0;
    return p;
  };
  const filtertest::PixelFn backdrop = [](int x, int y) { return Px{(x * 19) & 255, (y * 23 + 5) & 255, 140, 90 + x + y}; };
  struct Filter {
    const char* name;
    int blend, type, ratio;
    std::vector<int> params;
    int tolerance;
    // False where the pass leaves the pixel alone.
    std::function<bool(Px s, Px b, Px* out)> formula;
  };
  auto blendCase = [](int type) {
    for (const FilterCase& fc : Cases(0))
      if (fc.blend && fc.type == type) return fc;
    return FilterCase{};
  };
  const FilterCase normal = blendCase(BlendNormalAlphaCh), add = blendCase(BlendAddAlphaCh);
  auto alphaBlend = [](const FilterCase& fc) {
    return [fc](Px s, Px b, Px* out) {
      if (s.a == 0 && b.a == 0) return false;
      *out = fc.expected(s, b);
      return true;
    };
  };
  const int lessT = static_cast<int>(128 / 255.0f * 255.0f * 4096.0f), greaterT = static_cast<int>(100 / 255.0f * 255.0f * 4096.0f);
  const Filter filters[] = {
      {"normal alpha", 1, BlendNormalAlphaCh, normal.ratio, {}, normal.deviceTolerance, alphaBlend(normal)},
      {"add alpha", 1, BlendAddAlphaCh, add.ratio, {}, add.deviceTolerance, alphaBlend(add)},
      {"bright clip less", 0, FilterBrightClip, 0, {2, 128, 0}, 1,
       [lessT](Px s, Px, Px* out) { return Luma(s) < lessT ? false : (*out = s, true); }},
      {"bright clip greater", 0, FilterBrightClip, 0, {5, 100, 0}, 1,
       [greaterT](Px s, Px, Px* out) { return Luma(s) > greaterT ? false : (*out = s, true); }},
  };
  struct Placement {
    const char* name;
    bool inPlace, plainDestination;
    int x1, y1, destX, destY;
  };
  const Placement placements[] = {
      {"same place", false, false, 0, 0, 0, 0},
      {"moved", false, false, 1, 2, 4, 3},
      {"into a graphic that cannot be drawn into", false, true, 2, 1, 3, 2},
      {"in place, moved", true, false, 0, 0, 5, 4},
  };
  std::vector<int> made;
  const int blend = MakeGraphic(kW, kH, blendPixels);
  for (const Placement& at : placements)
    for (const Filter& f : filters) {
      const std::string name = std::string(f.name) + ", " + at.name;
      int src = -1, dst = -1;
      if (at.inPlace) {
        // The backdrop, with the transparent pixels of the source.
        src = dst = MakeGraphic(kW, kH, [&](int x, int y) { return (x + y) % 3 == 0 ? Px{0, 0, 0, 0} : backdrop(x, y); });
      } else {
        src = MakeGraphic(kW, kH, source);
        dst = at.plainDestination ? MakeGraphicOfKind(GraphicKind::Plain, kW, kH, backdrop, &made) : MakeGraphic(kW, kH, backdrop);
      }
      const std::vector<Px> srcBefore = Read(src, kW, kH), before = Read(dst, kW, kH);
      ASSERT_EQ(0, RunImageFilterArgs(f.blend, src, blend, dst, f.ratio, f.type, at.x1, at.y1, at.x1 + kRectW,
                                      at.y1 + kRectH, 1, 0, at.destX, at.destY, f.params.data(),
                                      static_cast<int>(f.params.size())))
          << name;
      const std::vector<Px> after = Read(dst, kW, kH);
      ASSERT_EQ(before.size(), after.size()) << name;
      int bad = 0;
      for (int y = 0; y < kH && bad < 4; ++y)
        for (int x = 0; x < kW && bad < 4; ++x) {
          const int rx = x - at.destX, ry = y - at.destY;
          const size_t i = static_cast<size_t>(y * kW + x);
          Px want = before[i];
          int tolerance = 0;
          if (rx >= 0 && rx < kRectW && ry >= 0 && ry < kRectH) {
            const Px s = srcBefore[static_cast<size_t>((at.y1 + ry) * kW + at.x1 + rx)];
            Px out{};
            if (f.formula(s, blendPixels(1 + rx, ry), &out)) want = out, tolerance = Tolerance(f.tolerance);
          }
          const Px got = after[i];
          if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
              std::abs(got.b - want.b) > tolerance || std::abs(got.a - want.a) > tolerance) {
            ++bad;
            ADD_FAILURE() << name << " at " << x << "," << y << ": got " << got.r << " " << got.g << " " << got.b << " "
                          << got.a << ", want " << want.r << " " << want.g << " " << want.b << " " << want.a;
          }
        }
      if (dst != src) Discard(src);
      Discard(dst);
    }
  for (int g : made) Discard(g);
  Discard(blend);
}

// A down-scale whose reduced rectangle is empty (1 x 1 or 3 x 1 by 2, 7 x 7 by 8) has
// nothing to write: it succeeds on every road and changes nothing, also where the result
// would go through a work texture.
TEST_P(FilterRoadTest, AnEmptyDownScaleSucceedsAndWritesNothing) {
  std::vector<int> made;
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const filtertest::PixelFn backdrop = [](int x, int y) { return Px{x * 9, y * 11, 77, 200}; };
  const int drawable = MakeGraphic(kSize, kSize, backdrop);
  const int plain = MakeGraphicOfKind(GraphicKind::Plain, kSize, kSize, backdrop, &made);
  const struct {
    const char* name;
    int w, h, ratio, destX;
    int dst;
  } cases[] = {
      {"1 x 1 by 2", 1, 1, 2, 0, drawable},       {"3 x 1 by 2, moved", 3, 1, 2, 5, drawable},
      {"1 x 1 by 2, plain", 1, 1, 2, 0, plain},   {"3 x 1 by 2, plain", 3, 1, 2, 0, plain},
      {"7 x 7 by 8, moved", 7, 7, 8, 3, drawable},
  };
  for (const auto& c : cases) {
    const std::vector<Px> before = Read(c.dst, kSize, kSize);
    EXPECT_EQ(0, RunImageFilter(0, src, -1, c.dst, 0, FilterDownScale, 0, 0, c.w, c.h, 0, 0, c.destX, 0, c.ratio))
        << c.name;
    ExpectExact(Read(c.dst, kSize, kSize), before, c.name);
  }
  for (int g : made) Discard(g);
  Discard(drawable);
  Discard(src);
}

}  // namespace

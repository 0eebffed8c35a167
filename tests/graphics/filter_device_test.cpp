// Image filters on the real device (pixel shaders) and on the processor path of the same
// device's graphics: each filter and blend type read back against its per-pixel formula,
// exact on the processor and within rounding on the device; clipping, refusals and the
// in-place start-up self-test.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "engine/graphics/filter/filter_pass.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/texture_upload.h"
#include "tests/graphics/started_device_fixture.h"

namespace {

struct Px {
  int r, g, b, a;
};
using PixelFn = std::function<Px(int x, int y)>;
using Formula = std::function<Px(Px s, Px b)>;

constexpr int kSize = 16;

Px SourcePixel(int x, int y) { return {(x * 37 + y * 11) & 255, (x * 13 + y * 53 + 90) & 255, (x * 71 + y * 29 + 30) & 255, 128 + ((x + y) * 9 & 127)}; }
Px BlendPixel(int x, int y) { return {(x * 23 + 200) & 255, (y * 41 + 7) & 255, ((x ^ y) * 17) & 255, 64 + ((x * 3 + y * 5) & 191)}; }
int Luma(Px p) { return 1224 * p.r + 2404 * p.g + 466 * p.b; }
int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int MakeGraphic(int w, int h, const PixelFn& f) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  s.drawableAlpha = 1;
  const int g = MakeEmptyGraphic(&s, w, h, 0, 0);
  PixelImage img{};
  CreateArgb8PixelImage(w, h, &img);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Px p = f(x, y);
      SetPixelImagePixel(&img, x, y, p.r, p.g, p.b, p.a);
    }
  EXPECT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, g, 0, 0));
  FreePixelImage(&img);
  return g;
}

std::vector<Px> Read(int g, int w, int h) {
  PixelImage img{};
  std::vector<Px> out;
  const RECT r{0, 0, w, h};
  if (ReadGraphicIntoPixelImage(g, &img, &r) != 0) return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Px p{};
      GetPixelImagePixel(&img, x, y, &p.r, &p.g, &p.b, &p.a);
      out.push_back(p);
    }
  FreePixelImage(&img);
  return out;
}

// Blends of the processor path: s + (f - s) x m >> 16 with m = blend alpha x R.
Formula Mix(int ratio, int (*f)(int s, int b)) {
  return [ratio, f](Px s, Px b) {
    const int m = b.a * static_cast<int>(ratio / 255.0f * 256.0f);
    auto ch = [&](int sc, int bc) { return sc + ((f(sc, bc) - sc) * m >> 16); };
    return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), s.a};
  };
}

struct FilterCase {
  const char* name;
  int blend, type, ratio;
  std::vector<int> params;
  int deviceTolerance;
  Formula expected;
};

uint8_t GammaEntry(int i, float g) { return static_cast<uint8_t>(std::min(255, static_cast<int>(std::pow(i / 255.0, 1.0 / g) * 255.0))); }

std::vector<FilterCase> Cases(int gradient) {
  std::vector<FilterCase> cases;
  cases.push_back({"invert", 0, FilterInvert, 0, {}, 1, [](Px s, Px) { return Px{255 - s.r, 255 - s.g, 255 - s.b, s.a}; }});
  cases.push_back({"premultiplied", 0, FilterPremultipliedAlpha, 0, {}, 2,
                   [](Px s, Px) { return Px{s.r * s.a >> 8, s.g * s.a >> 8, s.b * s.a >> 8, s.a}; }});
  cases.push_back({"mono", 0, FilterMono, 0, {40, -30}, 2, [](Px s, Px) {
                     const float cb = std::max(-0.5f, std::min(0.5f, 40 * 100 / 255.0f / 200.0f));
                     const float cr = std::max(-0.5f, std::min(0.5f, -30 * 100 / 255.0f / 200.0f));
                     const int k[3] = {int(1.402f * cr * 255 * 4096), int((0.34414f * cb - 0.71414f * cr) * 255 * 4096),
                                       int(1.772f * cb * 255 * 4096)};
                     int o[3];
                     for (int i = 0; i < 3; ++i) {
                       const int v = Luma(s) + k[i];
                       o[i] = v < 0 ? 0 : v >= (1 << 20) ? 255 : v >> 12;
                     }
                     return Px{o[0], o[1], o[2], s.a};
                   }});
  const int red = static_cast<int>(MakeScreenColor(255, 0, 0)), blue = static_cast<int>(MakeScreenColor(0, 0, 255));
  cases.push_back({"two colour", 0, FilterTwoColor, 0, {100, red, 255, blue, 128}, 1,
                   [](Px s, Px) { return Luma(s) < 100 * 4096 ? Px{255, 0, 0, 255} : Px{0, 0, 255, 128}; }});
  const int green = static_cast<int>(MakeScreenColor(0, 255, 0));
  cases.push_back({"bright clip fill less", 0, FilterBrightClip, 0, {2, 128, 1, green, 200}, 1, [](Px s, Px) {
                     return Luma(s) < int(128 / 255.0f * 255 * 4096) ? Px{0, 255, 0, 200} : s;
                   }});
  cases.push_back({"level", 0, FilterLevel, 0, {20, 230, 150, 10, 240}, 4, [](Px s, Px) {
                     auto ch = [](int c) {
                       const int i = Clamp((c - 20) * 256 / (230 - 20), 0, 255);
                       return ((10 << 8) + (240 - 10) * GammaEntry(i, 1.5f)) >> 8;
                     };
                     return Px{ch(s.r), ch(s.g), ch(s.b), s.a};
                   }});
  cases.push_back({"gradient map", 0, FilterGradientMap, 0, {gradient, 0}, 3, [](Px s, Px) {
                     const int i = Luma(s) >> 12;
                     return Px{i, 255 - i, i / 2, 255};
                   }});
  cases.push_back({"blend normal", 1, BlendNormal, 128, {}, 2, Mix(128, [](int, int b) { return b; })});
  cases.push_back({"blend multiple", 1, BlendMultiple, 255, {}, 2, Mix(255, [](int s, int b) { return b * s >> 8; })});
  cases.push_back({"blend add", 1, BlendAdd, 200, {}, 2, Mix(200, [](int s, int b) { return std::min(255, s + b); })});
  cases.push_back({"blend screen", 1, BlendScreen, 255, {}, 2,
                   Mix(255, [](int s, int b) { return 255 - ((255 - b) * (255 - s) >> 8); })});
  cases.push_back({"blend difference", 1, BlendDifference, 255, {}, 2, Mix(255, [](int s, int b) { return std::max(0, s - b); })});
  cases.push_back({"blend darken", 1, BlendDarken, 255, {}, 2, Mix(255, [](int s, int b) { return std::min(s, b); })});
  cases.push_back({"blend exclusion", 1, BlendExclusion, 255, {}, 2,
                   Mix(255, [](int s, int b) { return std::min(255, (((128 - s) * b + s * 128) * 2) >> 8); })});
  cases.push_back({"blend lighten", 1, BlendLighten, 255, {}, 2, Mix(255, [](int s, int b) { return std::max(s, b); })});
  cases.push_back({"blend overlay", 1, BlendOverlay, 255, {}, 3, Mix(255, [](int s, int b) {
                     return std::min(255, s < 128 ? b * s / 128 : ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
                   })});
  cases.push_back({"blend hard light", 1, BlendHardLight, 255, {}, 3, Mix(255, [](int s, int b) {
                     return std::min(255, b < 128 ? b * s / 128 : ((((256 - s) * b + s * 256) * 2) >> 8) - 255);
                   })});
  cases.push_back({"blend soft light", 1, BlendSoftLight, 255, {}, 3, Mix(255, [](int s, int b) {
                     const double e = b >= 128 ? 0.5 / (b / 255.0) : (1.0 - b / 255.0) * 2.0;
                     return Clamp(static_cast<int>(255.0 * std::pow(s / 255.0, e)), 0, 255);
                   })});
  cases.push_back({"blend dodge", 1, BlendDodge, 255, {}, 3,
                   Mix(255, [](int s, int b) { return b == 255 ? 255 : std::min(255, s * 256 / (255 - b)); })});
  cases.push_back({"blend burn", 1, BlendBurn, 255, {}, 3,
                   Mix(255, [](int s, int b) { return std::max(0, 255 + ((s - 255) * 256) / (b + 1)); })});
  cases.push_back({"blend normal alpha", 1, BlendNormalAlphaCh, 200, {}, 3, [](Px s, Px b) {
                     const int m = b.a * static_cast<int>(200 / 255.0f * 256.0f), a = m >> 8;
                     const int A = s.a * (256 - a) + (m & ~0xFF);
                     auto ch = [&](int sc, int bc) { return (s.a * sc * (256 - a) + a * bc * 256) / A; };
                     return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), A >> 8};
                   }});
  cases.push_back({"blend add alpha", 1, BlendAddAlphaCh, 200, {}, 3, [](Px s, Px b) {
                     const int m = b.a * static_cast<int>(200 / 255.0f * 256.0f), a = m >> 8;
                     const int A = ((256 - a) * s.a + (m & ~0xFF)) >> 8;
                     auto ch = [&](int sc, int bc) { return std::min(255, (a * bc + sc * s.a) / A); };
                     return Px{ch(s.r, b.r), ch(s.g, b.g), ch(s.b, b.b), A};
                   }});
  cases.push_back({"blend multiple alpha only", 1, BlendMultipleAOnly, 180, {}, 2, [](Px s, Px b) {
                     const int R = static_cast<int>(180 / 255.0f * 256.0f);
                     return Px{s.r, s.g, s.b, s.a + ((((b.a * s.a) >> 8) - s.a) * (R * 255) >> 16)};
                   }});
  cases.push_back({"gradient map reversed", 0, FilterGradientMap, 0, {gradient, 1}, 3, [](Px s, Px) {
                     const int i = 255 - (Luma(s) >> 12);
                     return Px{i, 255 - i, i / 2, 255};
                   }});
  cases.push_back({"level gamma 0, maximum below minimum", 0, FilterLevel, 0, {200, 100, 0, 0, 255}, 3, [](Px s, Px) {
                     // minimum lowered to 100: a step above 100 through a gamma of 0.001
                     auto ch = [](int c) { return (255 * GammaEntry(c > 100 ? 255 : 0, 0.001f)) >> 8; };
                     return Px{ch(s.r), ch(s.g), ch(s.b), s.a};
                   }});
  cases.push_back({"rgba mix", 1, BlendRgbaMix, 77, {2, 0, 5, 7}, 0, [](Px s, Px b) { return Px{s.b, s.r, b.g, b.a}; }});
  cases.push_back({"rgba mix source", 1, BlendRgbaMix, 0, {0, 1, 2, 3}, 0, [](Px s, Px) { return s; }});
  cases.push_back({"rgba mix blend", 1, BlendRgbaMix, 255, {4, 5, 6, 7}, 0, [](Px, Px b) { return b; }});
  cases.push_back({"gauss strength 0 copies", 0, FilterGauss, 0, {8, 0}, 0, [](Px s, Px) { return s; }});
  return cases;
}

// The three roads a filter takes: pixel shaders on the device, the processor on the
// device's graphics, and the processor on the software renderer's graphics.
enum class FilterRoad { Device, Processor, Software };

class FilterDevice : public StartedDeviceTest<::testing::TestWithParam<FilterRoad>> {
 protected:
  void SetUp() override {
    if (GetParam() == FilterRoad::Software) {
      UseTestWindow(window_, 0);
      leaks_.Restart();
      ASSERT_EQ(0, StartGraphicsSystem());
      ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
    } else {
      StartDevice();
      ASSERT_EQ(1, D3DLayer().shadersOn);
    }
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    if (GetParam() == FilterRoad::Processor) D3DLayer().shadersOn = 0;  // the processor on the same graphics
  }
  void TearDown() override {
    if (GetParam() == FilterRoad::Processor) D3DLayer().shadersOn = 1;
    StopDevice();
    UseTestWindow(window_);
  }
  bool OnDevice() const { return GetParam() == FilterRoad::Device; }
  int Tolerance(int deviceTolerance) const { return OnDevice() ? deviceTolerance : 0; }
};

void ExpectNear(const std::vector<Px>& got, const std::vector<Px>& want, int tolerance, const char* name) {
  ASSERT_EQ(want.size(), got.size()) << name;
  int bad = 0;
  for (size_t i = 0; i < want.size() && bad < 4; ++i) {
    const Px g = got[i], w = want[i];
    if (std::abs(g.r - w.r) > tolerance || std::abs(g.g - w.g) > tolerance || std::abs(g.b - w.b) > tolerance ||
        std::abs(g.a - w.a) > tolerance) {
      ++bad;
      ADD_FAILURE() << name << " pixel " << i % kSize << "," << i / kSize << ": got " << g.r << " " << g.g << " " << g.b
                    << " " << g.a << ", want " << w.r << " " << w.g << " " << w.b << " " << w.a;
    }
  }
}

// What only the shader road does: the gauss strip fill and the in-place route.
class FilterShaderRoad : public FilterDevice {};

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

// On the device, the vertical gauss pass writing into the destination fills the rest of
// its texture below the rectangle with the rectangle's last row (its colours: the plain
// triangle draw without transparency writes the strip opaque).
TEST_P(FilterShaderRoad, GaussFillsTheStripBelowTheRectangle) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
  const int params[2] = {8, 150};
  ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dst, 0, FilterGauss, 0, 0, kSize, 8, 0, 0, 0, 0, params, 2));
  const auto px = Read(dst, kSize, kSize);
  ASSERT_EQ(size_t(kSize * kSize), px.size());
  std::vector<Px> want(px.begin(), px.begin() + 8 * kSize);
  for (int y = 8; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) want.push_back(Px{px[7 * kSize + x].r, px[7 * kSize + x].g, px[7 * kSize + x].b, 255});
  ExpectNear(px, want, 1, "strip below the gauss rectangle");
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

// In place: straight into the source and through the work texture, the same result; a
// gauss in place equals the gauss into another graphic.
TEST_P(FilterShaderRoad, InPlaceFiltersMatchEitherWay) {
  const int verdict = D3DLayer().inPlaceFiltering;
  const int gaussParams[2] = {8, 150};
  const int reference = MakeGraphic(kSize, kSize, [](int, int) { return Px{0, 0, 0, 0}; });
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, reference, 0, FilterGauss, 0, 0, kSize, kSize, 0, 0, 0, 0, gaussParams, 2));
  const auto want = Read(reference, kSize, kSize);
  for (int flag : {1, 0}) {
    D3DLayer().inPlaceFiltering = flag;
    const int g = MakeGraphic(kSize, kSize, SourcePixel);
    ASSERT_EQ(0, ApplyImageFilter(g, FilterInvert));
    std::vector<Px> inverted;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const Px s = SourcePixel(x, y);
        inverted.push_back(Px{255 - s.r, 255 - s.g, 255 - s.b, s.a});
      }
    ExpectNear(Read(g, kSize, kSize), inverted, 1, flag ? "invert in place" : "invert through a work texture");
    const int h = MakeGraphic(kSize, kSize, SourcePixel);
    ASSERT_EQ(0, ApplyImageFilter(h, FilterGauss, 8, 150));
    ExpectNear(Read(h, kSize, kSize), want, 1, "gauss in place");
  }
  D3DLayer().inPlaceFiltering = verdict;
}

std::string RoadName(const ::testing::TestParamInfo<FilterRoad>& info) {
  return info.param == FilterRoad::Device ? "Device" : info.param == FilterRoad::Processor ? "Processor" : "Software";
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterDevice,
                         ::testing::Values(FilterRoad::Device, FilterRoad::Processor, FilterRoad::Software), RoadName);
INSTANTIATE_TEST_SUITE_P(Paths, FilterShaderRoad, ::testing::Values(FilterRoad::Device), RoadName);

}  // namespace

namespace {

// Whether an invert that reads and writes one graphic gives the inverted colours: what
// the start-up self-test must conclude, found here through the graphic read-back rather
// than the screen pixel access the self-test uses.
int InPlaceInvertWorks() {
  static const int kColors[4][3] = {{204, 168, 80}, {128, 100, 245}, {66, 222, 143}, {34, 255, 78}};
  const int saved = D3DLayer().inPlaceFiltering;
  D3DLayer().inPlaceFiltering = 1;
  const int g = MakeGraphic(8, 8, [](int x, int y) {
    return x == y && x < 4 ? Px{kColors[x][0], kColors[x][1], kColors[x][2], 255} : Px{0, 0, 0, 255};
  });
  const int applied = ApplyImageFilter(g, FilterInvert);
  const auto px = Read(g, 8, 8);
  D3DLayer().inPlaceFiltering = saved;
  DeleteGraphicHandle(g);
  if (applied != 0 || px.size() != 64u) return 0;
  for (int i = 0; i < 4; ++i) {
    const Px p = px[static_cast<size_t>(i) * 9];
    if (std::abs(kColors[i][0] + p.r - 255) > 1 || std::abs(kColors[i][1] + p.g - 255) > 1 ||
        std::abs(kColors[i][2] + p.b - 255) > 1)
      return 0;
  }
  return 1;
}

// Graphics start-up: the self-test leaves no graphic behind; without hardware drawing it
// does not run, and filters work on the software renderer's graphics on the processor.
class FilterStartUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = OpenTestWindow("KorvexFilterStartTest", "filter start"); }
  static void TearDownTestSuite() { CloseTestWindow(window_); }
  void TearDown() override {
    StopGraphicsSystem();
    UseTestWindow(window_);
  }
  static HWND window_;
};
HWND FilterStartUp::window_ = nullptr;

TEST_F(FilterStartUp, SelfTestRunsWithShadersAndLeavesNoGraphic) {
  UseTestWindow(window_);
  LeakWatch leaks;
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(1, D3DLayer().shadersOn);
  // The 8 x 8 test graphic is gone (the font cache's texture stays).
  for (int i = 0; i < GetGraphicTableInfo().areaEnd; ++i) {
    const GraphicRecord* r = GetGraphicSlot(i);
    EXPECT_FALSE(r != nullptr && r->width == 8 && r->height == 8) << i;
  }
  // The verdict is what the device does with an in-place invert.
  const int verdict = D3DLayer().inPlaceFiltering;
  EXPECT_EQ(InPlaceInvertWorks(), verdict);
  // The software renderer filters in place on the processor and reads its graphics
  // directly: the same self-test, run there, comes to the same verdict.
  StopGraphicsSystem();
  UseTestWindow(window_, 0);
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(0, D3DLayer().inPlaceFiltering);  // not run at a software start
  RunInPlaceFilterSelfTest();
  const int softwareVerdict = D3DLayer().inPlaceFiltering;
  EXPECT_EQ(InPlaceInvertWorks(), softwareVerdict);
  EXPECT_EQ(verdict, softwareVerdict);
  StopGraphicsSystem();
}

TEST_F(FilterStartUp, SoftwareRendererFiltersOnTheProcessor) {
  UseTestWindow(window_);
  EngineSystemState& e = SystemState();
  e.initialised = 0;
  SetUseHardwareRendering(0);
  e.initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(0, D3DLayer().inPlaceFiltering);
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  const int g = MakeEmptyGraphic(&s, 4, 4, 0, 0);
  ASSERT_NE(-1, g);
  PixelImage img{};
  CreateXrgb8PixelImage(4, 4, &img);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixelImagePixel(&img, x, y, 204, 168, 80, 255);
  ASSERT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &img, nullptr, 0, 0, g, 0, 0));
  FreePixelImage(&img);
  ASSERT_EQ(0, ApplyImageFilter(g, FilterInvert));
  const auto px = Read(g, 4, 4);
  ASSERT_EQ(16u, px.size());
  EXPECT_EQ(51, px[5].r);
  EXPECT_EQ(87, px[5].g);
  EXPECT_EQ(175, px[5].b);
}

}  // namespace

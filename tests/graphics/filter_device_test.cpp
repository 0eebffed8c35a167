// Image filters on the real device (pixel shaders) and on the processor path of the same
// device's graphics: each filter and blend type read back against its per-pixel formula,
// exact on the processor and within rounding on the device; clipping, refusals and the
// in-place start-up self-test.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/graphics/filter/filter_pass.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/texture_calls.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "tests/graphics/filter_road.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/started_device_fixture.h"

namespace {

using namespace filtertest;

HWND g_window = nullptr;

}  // namespace

void FilterDevice::SetUpTestSuite() {
  g_window = OpenTestWindow("KorvexStartedDeviceTest", "device");
  UseTestWindow(g_window);
}

void FilterDevice::TearDownTestSuite() { CloseTestWindow(g_window); }

void FilterDevice::SetUp() {
  const bool software = GetParam() == FilterRoad::Software;
  if (software) UseTestWindow(g_window, 0);
  leaks_.Restart();
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(software ? 0 : 1, GraphicsSystem().direct3DInUse);
  if (!software) {
    ASSERT_EQ(1, D3DLayer().shadersOn);
  }
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  if (GetParam() == FilterRoad::Processor) D3DLayer().shadersOn = 0;  // the processor on the same graphics
}

void FilterDevice::TearDown() {
  if (GetParam() == FilterRoad::Processor) D3DLayer().shadersOn = 1;
  StopGraphicsSystem();
  leaks_.Check();
  UseTestWindow(g_window);
}

namespace {

// The source pixels inverted, alpha kept.
std::vector<Px> InvertedSource() {
  std::vector<Px> out;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Px p = SourcePixel(x, y);
      out.push_back(Px{255 - p.r, 255 - p.g, 255 - p.b, p.a});
    }
  return out;
}

// What only the shader road does: the in-place route.
class FilterShaderRoad : public FilterDevice {};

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
    ExpectNear(Read(g, kSize, kSize), InvertedSource(), 1, flag ? "invert in place" : "invert through a work texture");
    const int h = MakeGraphic(kSize, kSize, SourcePixel);
    ASSERT_EQ(0, ApplyImageFilter(h, FilterGauss, 8, 150));
    ExpectNear(Read(h, kSize, kSize), want, 1, "gauss in place");
  }
  D3DLayer().inPlaceFiltering = verdict;
}

// A drawable 48 x 32 graphic in two textures side by side (32 and 16 wide), holding f's
// pixels.
int MakeTwoTextureGraphic(const filtertest::PixelFn& f = [](int, int) { return Px{0, 0, 0, 0}; }) {
  const int g = MakeGraphic(48, 32, f, true, 32);
  EXPECT_NE(-1, g);
  if (GraphicsSystem().direct3DInUse) { EXPECT_EQ(2, g == -1 ? 0 : GetGraphicRecord(g)->storage->tileCount); }
  return g;
}

// A source that is not one texture starting at its origin is first copied into a work
// texture on the shader road. The copy carries the alpha, so an invert keeps it on every
// road: from a cell of a divided load (a part of a larger texture) and from a graphic in
// two textures.
TEST_P(FilterDevice, InvertKeepsTheAlphaOfACellAndOfAGraphicInSeveralTextures) {
  auto pixel = [](int x, int y) { return Px{(x * 29 + 7) & 255, (y * 31 + 60) & 255, (x * y * 3) & 255, 80}; };
  const Bytes png = MakePng(16, 16, [&](int x, int y) {
    const Px p = pixel(x, y);
    return uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | uint32_t(p.b);
  }, true);
  int cells[4];
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 4, 2, 2, 8, 8, cells, 0, 0, nullptr, 0));
  const int several = MakeTwoTextureGraphic(pixel);
  ASSERT_NE(-1, several);
  const struct {
    const char* name;
    int source, left, top, width, height;
  } cases[] = {{"cell of a divided load", cells[3], 8, 8, 8, 8}, {"graphic in two textures", several, 0, 0, 48, 32}};
  for (const auto& c : cases) {
    const int dst = MakeGraphic(c.width, c.height, [](int, int) { return Px{1, 2, 3, 4}; });
    ASSERT_EQ(0, RunImageFilter(0, c.source, -1, dst, 0, FilterInvert, 0, 0, c.width, c.height, 0, 0, 0, 0)) << c.name;
    std::vector<Px> want;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const Px p = pixel(c.left + x, c.top + y);
        want.push_back(Px{255 - p.r, 255 - p.g, 255 - p.b, p.a});
      }
    ExpectNear(Read(dst, c.width, c.height), want, Tolerance(1), c.name);
    DeleteGraphicHandle(dst);
  }
}

// A destination in two textures side by side: the pass cannot render into both, so the
// result goes through the final copy, which writes each texture its part. A rectangle
// inside the first texture, one across both, and a gauss over the whole graphic in
// place all land whole, as on the processor road.
TEST_P(FilterShaderRoad, ADestinationInSeveralTexturesGetsEveryTexture) {
  const int src = MakeGraphic(48, 32, SourcePixel);
  const int dest = MakeTwoTextureGraphic();
  ASSERT_NE(-1, dest);
  for (const int width : {20, 48}) {
    ASSERT_EQ(0, RunImageFilterArgs(0, src, -1, dest, 0, FilterInvert, 0, 0, width, 32, 0, 0, 0, 0, nullptr, 0));
    const auto got = Read(dest, 48, 32);
    std::vector<Px> inside, want;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < width; ++x) {
        const Px p = SourcePixel(x, y);
        inside.push_back(got[size_t(y) * 48 + x]);
        want.push_back(Px{255 - p.r, 255 - p.g, 255 - p.b, p.a});
      }
    ExpectNear(inside, want, 1, width == 48 ? "inverted across both textures" : "inverted into the first texture");
  }
  const std::vector<Px> before = Read(dest, 48, 32);
  ASSERT_EQ(0, ApplyImageFilter(dest, FilterGauss, 8, 100));
  ExpectNear(Read(dest, 48, 32), GaussImage(before, 48, 32, 8, 100), 3, "blurred in place");
}

// The engine's own graphics (the filters' work textures and table graphics) are
// forgotten when they are deleted: after DeleteAllGraphics a caller's graphic that takes
// the value one of them had keeps its pixels through the same filters, and the filters
// give the same results as before.
TEST_P(FilterShaderRoad, CallersGraphicsOnTheValuesOfDeletedFilterGraphicsAreLeftAlone) {
  const int gradientValues[3] = {0, 128, 255};
  auto runFilters = [&](std::vector<int>* own) {
    std::vector<std::vector<Px>> results;
    const int src = MakeGraphic(kSize, kSize, SourcePixel);
    const int gradient = MakeGraphic(3, 1, [&](int x, int) { return Px{gradientValues[x], 255 - gradientValues[x], 9, 255}; });
    const int blend = MakeGraphic(kSize, kSize, BlendPixel);
    own->insert(own->end(), {src, gradient, blend});
    const struct {
      int blend, type;
      std::vector<int> params;
      int destX;
    } runs[] = {{0, FilterInvert, {}, 3},                         // a moved rectangle: a work texture
                {0, FilterGauss, {8, 100}, 0},                    // two passes through work textures
                {0, FilterLevel, {20, 230, 150, 10, 240}, 0},     // the gamma graphic
                {0, FilterGradientMap, {gradient, 0}, 0},         // the gradient table graphic
                {1, BlendNormalAlphaCh, {}, 2}};
    for (const auto& r : runs) {
      const int dst = MakeGraphic(kSize, kSize, [](int x, int y) { return Px{x * 5, y * 7, 40, 255}; });
      own->push_back(dst);
      EXPECT_EQ(0, RunImageFilterArgs(r.blend, src, blend, dst, 200, r.type, 0, 0, 10, 10, 0, 0, r.destX, 1,
                                      r.params.data(), static_cast<int>(r.params.size())));
      results.push_back(Read(dst, kSize, kSize));
    }
    return results;
  };
  std::vector<int> own;
  const std::vector<std::vector<Px>> first = runFilters(&own);
  // Every other live graphic is the engine's.
  std::vector<int> engines;
  {
    const GraphicTableLockScope lock;
    for (int slot = 0; slot < GetGraphicTableInfo().areaEnd; ++slot) {
      const GraphicRecord* r = GetGraphicSlot(slot);
      if (r != nullptr && std::find(own.begin(), own.end(), r->handle) == own.end()) engines.push_back(r->handle);
    }
  }
  ASSERT_LE(3u, engines.size());  // work textures, the gamma and the gradient table graphics
  ASSERT_EQ(0, DeleteAllGraphics());
  const filtertest::PixelFn marker = [](int x, int y) { return Px{(x * 3) & 255, 200, (y * 3) & 255, 255}; };
  std::vector<int> fillers, callers;
  for (const int value : engines) {
    const int g = MakeGraphicWithValue(value, marker, &fillers);
    ASSERT_EQ(value, g);
    callers.push_back(g);
  }
  std::vector<int> again;
  const std::vector<std::vector<Px>> second = runFilters(&again);
  for (size_t i = 0; i < first.size(); ++i) ExpectNear(second[i], first[i], 0, "a filter after DeleteAllGraphics");
  std::vector<Px> want;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) want.push_back(marker(x, y));
  for (const int g : callers) ExpectNear(Read(g, 64, 64), want, 0, "a caller's graphic on a deleted filter graphic's value");
}

// What only the processor road on the device's graphics does: writing the result back.
class FilterProcessorRoad : public FilterDevice {};

// A write-back the device refuses (its system-memory surface cannot be locked) leaves
// the destination as it was, and the call says so, for each way a pass stores: the
// per-pixel passes, the down-scale and the gauss.
TEST_P(FilterProcessorRoad, AWriteBackThatFailsFailsTheCall) {
  const int src = MakeGraphic(kSize, kSize, SourcePixel);
  const int dst = MakeGraphic(kSize, kSize, [](int, int) { return Px{1, 2, 3, 4}; });
  const std::vector<Px> before = Read(dst, kSize, kSize);
  const struct {
    const char* name;
    int type;
    std::vector<int> params;
  } cases[] = {{"invert", FilterInvert, {}}, {"down-scale", FilterDownScale, {2}}, {"gauss", FilterGauss, {8, 100}}};
  TextureCallTable refusing = *G_D3D_TextureCalls();
  refusing.lockSurface = [](void*, void*, const RECT*, uint32_t, void**, int*) { return -1; };
  for (const auto& c : cases) {
    G_D3D_InstallTextureCalls(&refusing);
    const int result = RunImageFilterArgs(0, src, -1, dst, 0, c.type, 0, 0, kSize, kSize, 0, 0, 0, 0, c.params.data(),
                                          static_cast<int>(c.params.size()));
    G_D3D_InstallTextureCalls(nullptr);
    EXPECT_EQ(-1, result) << c.name;
    ExpectNear(Read(dst, kSize, kSize), before, 0, c.name);
  }
}

// A filter run while a derived graphic is the draw target leaves the target's draw area
// where it was: a box drawn after it lands at the derived graphic's place in its parent.
TEST_P(FilterDevice, ADerivedDrawTargetKeepsItsPlaceAcrossAFilter) {
  std::vector<int> made;
  const int parent =
      MakeGraphicOfKind(GraphicKind::Drawable, 100, 90, [](int, int) { return Px{0, 0, 0, 255}; }, &made);
  ASSERT_NE(-1, parent);
  const int derived = CreateDerivedGraphic(29, 13, 64, 64, parent);
  ASSERT_NE(-1, derived);
  ASSERT_EQ(0, SelectDrawTarget(derived));
  const int g = MakeGraphic(kSize, kSize, SourcePixel);
  ASSERT_EQ(0, ApplyImageFilter(g, FilterInvert));
  ExpectNear(Read(g, kSize, kSize), InvertedSource(), Tolerance(1), "the filtered graphic");
  SetBlendingMode(0, 255);
  ASSERT_EQ(0, DrawBoxFilled(40, 40, 50, 50, MakeScreenColor(255, 255, 255)));
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  const std::vector<Px> got = Read(parent, 100, 90);
  ASSERT_EQ(size_t(100 * 90), got.size());
  int bad = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x) {
      const Px p = got[size_t(y) * 100 + x];
      const int want = x >= 29 + 40 && x < 29 + 50 && y >= 13 + 40 && y < 13 + 50 ? 255 : 0;
      if ((p.r != want || p.g != want || p.b != want) && bad++ == 0)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << p.r << "," << p.g << "," << p.b;
    }
  EXPECT_EQ(0, bad);
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterDevice,
                         ::testing::Values(FilterRoad::Device, FilterRoad::Processor, FilterRoad::Software), RoadName);
INSTANTIATE_TEST_SUITE_P(Paths, FilterRoadTest,
                         ::testing::Values(FilterRoad::Device, FilterRoad::Processor, FilterRoad::Software), RoadName);
INSTANTIATE_TEST_SUITE_P(Paths, FilterShaderRoad, ::testing::Values(FilterRoad::Device), RoadName);
INSTANTIATE_TEST_SUITE_P(Paths, FilterProcessorRoad, ::testing::Values(FilterRoad::Processor), RoadName);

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
    const GraphicTableLockScope lock;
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

// Depth surfaces and multisampled draw graphics on the real Direct3D 9 device under
// Wine: which depth surface the device holds for each draw target and depth graphic,
// the depth graphic setter, and what is drawn into a multisampled graphic reaching its
// texture before the graphic is read or drawn.
#include <gtest/gtest.h>

#include "engine/graphics/depth_targets.h"
#include "engine/system/engine_state.h"

#include <windows.h>

#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/korvex.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

class DepthTargets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = StartDeviceSuite(&window_, "KorvexDepthTest", "depth"); }
  static void TearDownTestSuite() { EndDeviceSuite(window_); }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(0, ResetDrawCase(255));
    ASSERT_EQ(0, SetDepthBufferGraphic(-2));
  }
  void TearDown() override {
    SelectDrawTarget(BackScreen);
    SetDepthBufferGraphic(-2);
    DeleteAllGraphics();
  }
  // A drawable graphic; with a multisample count it gets its own render target and
  // depth surface.
  static int Drawable(int width, int height, int multiSamples) {
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    s.multiSampleCount = multiSamples;
    return MakeEmptyGraphic(&s, width, height, 0, 0);
  }
  static const OrigTextureTile& FirstTile(int graphic) { return *GraphicDrawTiles(GetGraphicRecord(graphic))[0].tile; }
  // The depth surface the device holds now.
  static void* BoundDepth() {
    FlushDrawBatch();
    IDirect3DSurface9* s = nullptr;
    D3DObj().device->GetDepthStencilSurface(&s);
    if (s != nullptr) s->Release();
    return s;
  }
  static HWND window_;
  static bool started_;
};
HWND DepthTargets::window_ = nullptr;
bool DepthTargets::started_ = false;

TEST_F(DepthTargets, OnlyDirect3DGraphicsWithMultisamplingCarryTheOption) {
  const int plain = Drawable(32, 32, 0);
  const int multi = Drawable(32, 32, 4);
  ASSERT_NE(plain, -1);
  ASSERT_NE(multi, -1);
  EXPECT_EQ(HasGraphicOptionFlag(multi), 1);
  EXPECT_EQ(HasGraphicOptionFlag(plain), 0);
  EXPECT_EQ(HasGraphicOptionFlag(-1), 0);
  EXPECT_EQ(HasGraphicOptionFlag(BackScreen), 0);
  EXPECT_NE(FirstTile(multi).renderTarget, nullptr);
  EXPECT_NE(FirstTile(multi).depthSurface, nullptr);
  DeleteGraphicHandle(multi);
  EXPECT_EQ(HasGraphicOptionFlag(multi), 0);
}

TEST_F(DepthTargets, TheSetterTakesOnlyGraphicsWithADepthSurface) {
  const int plain = Drawable(32, 32, 0);
  const int multi = Drawable(32, 32, 4);
  GraphicCreateSettings plainTexture;
  InitGraphicCreateSettings(&plainTexture);
  const int loaded = MakeEmptyGraphic(&plainTexture, 32, 32, 0, 0);  // not drawable
  ASSERT_NE(loaded, -1);
  EXPECT_EQ(SetDepthBufferGraphic(loaded), -1);
  EXPECT_EQ(SetDepthBufferGraphic(plain), -1);
  EXPECT_EQ(Settings().depthGraphic, -2);
  EXPECT_EQ(SetDepthBufferGraphic(multi), 0);
  EXPECT_EQ(Settings().depthGraphic, multi);
  EXPECT_EQ(SetDepthBufferGraphic(12345), 0);  // no graphic: stored, the screen's Z buffer serves
  EXPECT_EQ(Settings().depthGraphic, 12345);
  EXPECT_EQ(BoundDepth(), D3DObj().zBuffer);
}

// Each draw target and depth graphic against the depth surface the device then holds.
TEST_F(DepthTargets, TheDeviceHoldsTheChosenDepthSurface) {
  const int screenSized = Drawable(640, 480, 4);
  const int small = Drawable(64, 64, 4);
  const int plain = Drawable(64, 64, 0);
  const int wide = Drawable(D3DLayer().zBufferWidth * 2, 16, 0);  // wider than the screen's Z buffer
  ASSERT_NE(screenSized, -1);
  ASSERT_NE(small, -1);
  ASSERT_NE(plain, -1);
  ASSERT_NE(wide, -1);
  void* const screenZ = D3DObj().zBuffer;
  ASSERT_NE(screenZ, nullptr);
  struct Case {
    const char* name;
    int target, depth;
    void* expected;
  } cases[] = {
      {"screen alone", BackScreen, -2, screenZ},
      {"screen, covering depth graphic", BackScreen, screenSized, FirstTile(screenSized).depthSurface},
      {"screen, too small a depth graphic", BackScreen, small, screenZ},
      {"multisampled graphic: its own", small, -2, FirstTile(small).depthSurface},
      {"plain graphic: the screen's", plain, -2, screenZ},
      {"plain graphic wider than the screen's", wide, -2, nullptr},
      {"plain graphic, covering depth graphic", plain, small, FirstTile(small).depthSurface},
      {"multisampled graphic, covering depth graphic", small, screenSized, FirstTile(screenSized).depthSurface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, SelectDrawTarget(c.target));
    ASSERT_EQ(0, SetDepthBufferGraphic(c.depth));
    EXPECT_EQ(BoundDepth(), c.expected);
    // The target changes with the depth graphic kept: chosen again.
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    ASSERT_EQ(0, SelectDrawTarget(c.target));
    EXPECT_EQ(BoundDepth(), c.expected);
  }
}

TEST_F(DepthTargets, DeletingTheDepthGraphicGivesTheScreenItsZBufferBack) {
  const int depth = Drawable(640, 480, 4);
  ASSERT_EQ(0, SetDepthBufferGraphic(depth));
  ASSERT_EQ(BoundDepth(), FirstTile(depth).depthSurface);
  EXPECT_EQ(DeleteGraphicHandle(depth), 0);
  EXPECT_EQ(Settings().depthGraphic, -2);
  EXPECT_EQ(BoundDepth(), D3DObj().zBuffer);
}

// Drawn into a multisampled graphic, a box reaches the graphic's texture when another
// target is chosen, and when the graphic is read while it is still the target.
TEST_F(DepthTargets, AMultisampledGraphicIsResolvedBeforeItIsDrawnOrRead) {
  const int g = Drawable(64, 64, 4);
  ASSERT_NE(g, -1);
  ASSERT_EQ(0, SelectDrawTarget(g));
  DrawBoxFilled(8, 8, 40, 40, MakeScreenColor(200, 60, 20));
  std::vector<uint32_t> read;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(g, &read, &w, &h));
  ASSERT_EQ(w, 64);
  EXPECT_EQ(read[20 * 64 + 20] & 0xFFFFFFu, 0xC83C14u);
  EXPECT_EQ(read[50 * 64 + 50] & 0xFFFFFFu, 0u);

  DrawBoxFilled(40, 40, 56, 56, MakeScreenColor(20, 90, 220));  // after the read: only the selection resolves it
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  ClearDrawTarget(nullptr);
  DrawGraphicAt(100, 100, g, 0);
  const std::vector<uint32_t> px = ReadBackBuffer(100, 100, 164, 164);
  ASSERT_EQ(px.size(), 64u * 64u);
  EXPECT_EQ(px[20 * 64 + 20], 0xC83C14u);
  EXPECT_EQ(px[48 * 64 + 48], 0x145ADCu);
  EXPECT_EQ(px[2 * 64 + 2], 0u);
}

}  // namespace

// Mask screens on the real Direct3D 9 device under Wine: the draw goes into the mask
// screen texture and comes back to the back buffer only where the mask byte is 0,
// read back from the back buffer. Nothing in the engine turns the mask screen on, so
// the test sets the created flag and writes the mask bytes itself.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_access.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

class MaskDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started_ = StartDeviceSuite(&window_, "KorvexMaskTest", "mask") && GraphicsSystem().direct3DInUse;
  }
  static void TearDownTestSuite() {
    EndDeviceSuite(window_);
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
  }
  void TearDown() override {
    EndMaskScreen();
    MaskScreen().reverse = 0;
    DeleteAllGraphics();
  }
  // Turns the mask on with the bytes of (x1, y1)-(x2, y2) set.
  static void UseMask(int x1, int y1, int x2, int y2) {
    MaskScreen().created = 1;
    ASSERT_EQ(0, CreateMaskScreenResources(1));
    MaskScreenState& m = MaskScreen();
    ASSERT_NE(nullptr, m.buffer);
    ASSERT_NE(nullptr, m.screenSurface);
    ASSERT_EQ(1024, m.textureWidth);
    ASSERT_EQ(512, m.textureHeight);
    for (int y = y1; y < y2; ++y) std::memset(m.buffer + static_cast<size_t>(y) * m.pitch + x1, 1, static_cast<size_t>(x2 - x1));
    ASSERT_EQ(0, UpdateMaskImageTexture(nullptr));
    ASSERT_EQ(0, SetMaskScreenUse(1));
    ASSERT_EQ(1, IsMaskScreenActive());
  }
  static HWND window_;
  static bool started_;
};
HWND MaskDevice::window_ = nullptr;
bool MaskDevice::started_ = false;

TEST_F(MaskDevice, BracketsWithoutMaskUseLeaveTheDrawAlone) {
  EXPECT_EQ(-1, SetMaskScreenUse(1));
  ASSERT_EQ(0, DrawBoxFilled(10, 10, 20, 20, MakeScreenColor(255, 0, 0)));
  EXPECT_EQ(0, MaskScreen().nesting);
  const auto px = ReadBackBuffer(8, 8, 22, 22);
  ASSERT_EQ(196u, px.size());
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(in ? 0xFF0000u : 0u, px[size_t(y - 8) * 14 + (x - 8)]) << x << "," << y;
    }
}

// The left half of the box is masked: red only on the right half; with the reverse
// flag a green box shows on the left half only. The whole cycle leaves no block.
TEST_F(MaskDevice, DrawReachesTheBackBufferWhereTheMaskIsZero) {
  LeakWatch leaks;
  UseMask(100, 100, 120, 120);
  ASSERT_EQ(0, DrawBoxFilled(100, 100, 140, 120, MakeScreenColor(255, 0, 0)));
  EXPECT_EQ(0, MaskScreen().nesting);
  ASSERT_EQ(0, SetMaskScreenUse(0));
  auto px = ReadBackBuffer(96, 96, 144, 124);
  ASSERT_EQ(48u * 28u, px.size());
  for (int y = 96; y < 124; ++y)
    for (int x = 96; x < 144; ++x) {
      const bool red = y >= 100 && y < 120 && x >= 120 && x < 140;
      ASSERT_EQ(red ? 0xFF0000u : 0u, px[size_t(y - 96) * 48 + (x - 96)]) << x << "," << y;
    }

  MaskScreen().reverse = 1;
  ASSERT_EQ(0, SetMaskScreenUse(1));
  ASSERT_EQ(0, DrawBoxFilled(100, 100, 140, 120, MakeScreenColor(0, 255, 0)));
  ASSERT_EQ(0, SetMaskScreenUse(0));
  px = ReadBackBuffer(100, 100, 140, 120);
  ASSERT_EQ(800u, px.size());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(x < 20 ? 0x00FF00u : 0xFF0000u, px[size_t(y) * 40 + x]) << x << "," << y;

  EndMaskScreen();
  EXPECT_EQ(nullptr, MaskScreen().buffer);
  EXPECT_EQ(nullptr, MaskScreen().screenTexture);
  leaks.Check();
}

// A derived graphic as draw target lies away from its surface's origin: with the mask on,
// the clear and the masked draw are taken in the target's own pixels (as the mask's bytes
// are) and land at the target's place in its parent, whose other pixels stay as they were.
TEST_F(MaskDevice, ADerivedTargetGetsTheMaskedDrawAtItsOwnPlace) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  const int parent = MakeEmptyGraphic(&s, 100, 90, 0, 0);
  ASSERT_NE(-1, parent);
  ASSERT_EQ(0, SelectDrawTarget(parent));
  ClearDrawTarget(nullptr);
  const int derived = CreateDerivedGraphic(29, 13, 64, 64, parent);
  ASSERT_NE(-1, derived);
  ASSERT_EQ(0, SelectDrawTarget(derived));
  UseMask(10, 10, 15, 20);
  SystemState().backgroundB = 255;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawBoxFilled(10, 10, 20, 20, MakeScreenColor(255, 0, 0)));
  ASSERT_EQ(0, SetMaskScreenUse(0));

  ASSERT_EQ(0, SelectDrawTarget(parent));
  FlushDrawBatch();
  RECT whole{0, 0, 100, 90};
  PixelImage img{};
  ASSERT_EQ(0, BeginScreenPixelAccess(&whole, &img, parent, 1, 0));
  int bad = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint32_t px = reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF;
      const bool red = x >= 29 + 15 && x < 29 + 20 && y >= 13 + 10 && y < 13 + 20;
      const bool cleared = x >= 29 && x < 29 + 64 && y >= 13 && y < 13 + 64;
      const uint32_t want = red ? 0xFF0000u : cleared ? 0x0000FFu : 0u;
      if (px != want && bad++ == 0) ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px;
    }
  EndScreenPixelAccess();
  EXPECT_EQ(0, bad);
}


// A multisampled graphic as draw target is drawn through its own render target: the mask
// takes the target's pixels from there and puts the masked draw back there, so the draw
// reaches the graphic's texture when the graphic is resolved (another target chosen).
TEST_F(MaskDevice, AMultisampledTargetGetsTheMaskedDraw) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  s.multiSampleCount = 4;
  const int g = MakeEmptyGraphic(&s, 64, 64, 0, 0);
  ASSERT_NE(-1, g);
  if (GetGraphicRecord(g)->storage->tiles[0].renderTarget == nullptr) GTEST_SKIP() << "the device does not multisample";
  ASSERT_EQ(0, SelectDrawTarget(g));
  SystemState().backgroundB = 255;
  ClearDrawTarget(nullptr);
  UseMask(10, 10, 15, 20);
  ASSERT_EQ(0, DrawBoxFilled(10, 10, 20, 20, MakeScreenColor(255, 0, 0)));
  ASSERT_EQ(0, SetMaskScreenUse(0));
  ASSERT_EQ(0, DrawBoxFilled(30, 30, 40, 40, MakeScreenColor(0, 255, 0)));  // after the mask: the target again
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  ASSERT_EQ(64 * 64, w * h);
  int bad = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Multisampled, the device covers the pixels on either side of the green box's edges in
      // part.
      if (x >= 29 && x <= 40 && y >= 29 && y <= 40 && !(x >= 31 && x < 39 && y >= 31 && y < 39)) continue;
      const bool red = x >= 15 && x < 20 && y >= 10 && y < 20, green = x >= 30 && x < 40 && y >= 30 && y < 40;
      const uint32_t want = red ? 0xFF0000u : green ? 0x00FF00u : 0x0000FFu;
      const uint32_t got = px[size_t(y) * 64 + x] & 0xFFFFFF;
      if (got != want && bad++ == 0) ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
    }
  EXPECT_EQ(0, bad);
}

}  // namespace

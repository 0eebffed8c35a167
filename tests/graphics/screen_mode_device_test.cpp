// Screen sizes on a real Direct3D 9 device under Xvfb: a side the device cannot hold is
// refused before the device is asked for it, so a mode change to it returns -1 at once
// through its fall-backs and the mode before keeps drawing; the Z buffer's power-of-two
// size is worked out in 64 bits; and 8 colour bits in a window draw on the software
// screen.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/screen_targets.h"
#include "engine/korvex.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/started_device_fixture.h"
#include "tests/support/call_deadline.h"
#include "tests/support/leak_watch.h"

namespace {

constexpr std::chrono::seconds kCallLimit{60};

class ScreenModeDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = OpenTestWindow("KorvexScreenModeDevice", "screen mode"); }
  static void TearDownTestSuite() { CloseTestWindow(window_); }
  void SetUp() override {
    UseTestWindow(window_);
    SystemState().quit = 0;
    leaks_.Restart();
  }
  void TearDown() override {
    StopGraphicsSystem();
    SystemState().initialised = 0;
    SetUseHardwareRendering(1);
    SetScreenMode(640, 480, 32, 0);
    leaks_.Check();
  }
  // The 640 x 480 back buffer draws.
  static void ExpectDrawing() {
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    ExpectCornerBoxDrawn(640, 480);
  }
  static inline HWND window_ = nullptr;
  LeakWatch leaks_;
};

// Sides past 2^30 (whose power of two an int cannot hold), past the device and past any
// software screen: each change returns -1 within the limit through the fall-back to the
// mode before, which still draws on the device.
TEST_F(ScreenModeDevice, SidesNoDeviceHoldsFallBackAtOnceAndTheModeDraws) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  const struct {
    int width, height;
  } sides[] = {{640, 2000000000}, {INT_MAX, INT_MAX}, {2000000000, 480}};
  for (const auto& s : sides) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    {
      const CallDeadline deadline("SetScreenMode with a side no device holds", kCallLimit);
      EXPECT_EQ(-1, SetScreenMode(s.width, s.height, 32, 0));
    }
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
    ASSERT_EQ(1, GraphicsSystem().running);
    ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
    ExpectDrawing();
  }
}

// The screen's Z buffer is a power of two at least the screen's size: for a side past
// 2^30 there is none an int holds, and the creation is refused at once instead.
TEST_F(ScreenModeDevice, ZBufferPastTheIntRangeIsRefusedAtOnce) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  for (int side : {(1 << 30) + 1, 2000000000, INT_MAX}) {
    SCOPED_TRACE(side);
    GraphicsSystem().screenHeight = side;
    {
      const CallDeadline deadline("the Z buffer of a side past 2^30", kCallLimit);
      EXPECT_EQ(-1, G_D3D_CreateZBuffer());
    }
    GraphicsSystem().screenHeight = 480;
  }
  ASSERT_EQ(0, G_D3D_CreateZBuffer());
  EXPECT_EQ(512, D3DLayer().zBufferHeight);
  ExpectDrawing();
}

// The largest side the device takes is asked for and runs; one more is refused before
// the device is asked and graphics start on the software screen instead.
TEST_F(ScreenModeDevice, TheDeviceLimitIsTheLargestSideAskedFor) {
  ASSERT_EQ(0, StartGraphicsSystem());
  const int limit = std::min(D3DLayer().maxTextureWidth, 16384);
  StopGraphicsSystem();
  SystemState().initialised = 0;
  ASSERT_EQ(0, SetScreenMode(limit, 16, 32, 0));
  SystemState().initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse) << "a " << limit << " x 16 screen";
  StopGraphicsSystem();
  SystemState().initialised = 0;
  ASSERT_EQ(0, SetScreenMode(limit + 1, 16, 32, 0));
  SystemState().initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(0, GraphicsSystem().direct3DInUse) << "a " << limit + 1 << " x 16 screen";
}

// 8 colour bits in a window with the software renderer: the screen runs at 32 bits and
// says so, and a graphic drawn on it shows its pixels.
TEST_F(ScreenModeDevice, EightBitsInAWindowDrawOnTheSoftwareScreen) {
  SystemState().initialised = 0;
  SetUseHardwareRendering(0);
  ASSERT_EQ(0, SetScreenMode(640, 480, 8, 0));
  SystemState().initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(32, GetScreenColorBits());
  const PixelFn texel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 20 + 10) << 16 | uint32_t(y * 30 + 5) << 8 | 0x40u; };
  const Bytes png = MakePng(4, 4, texel);
  int graphic = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 4, 4, &graphic, 0, 0, nullptr, 0));
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicAt(20, 30, graphic, 0));
  const auto px = ReadBackBuffer(20, 30, 24, 34);
  ASSERT_EQ(size_t(16), px.size());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(texel(x, y) & 0xFFFFFF, px[size_t(y) * 4 + x]) << x << "," << y;
}

}  // namespace

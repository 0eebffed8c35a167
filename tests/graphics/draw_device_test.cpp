// The public drawing operations on the real Direct3D 9 device under Wine: draws into
// the back buffer, read back through screen pixel access.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/d3d/d3d_screen.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x + y) & 0xFF));
}

class DrawDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KorvexDrawTest";
    RegisterClassA(&wc);
    window_ = CreateWindowA("KorvexDrawTest", "draw", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 660, 520, nullptr,
                            nullptr, wc.hInstance, nullptr);
    EngineSystemState& e = SystemState();
    e.window = window_;
    e.windowed = 1;
    e.initialised = 0;
    SetUseHardwareRendering(1);
    e.initialised = 1;
    e.active = 1;
    e.quit = 0;
    e.osCode = OsWin7;
    e.scaleX = e.scaleY = 1.0;
    SetScreenMode(640, 480, 32, 0);
    SetFlipVBlankWait(0);
    started_ = StartGraphicsSystem() == 0;
  }
  static void TearDownTestSuite() {
    StopGraphicsSystem();
    DestroyWindow(window_);
    CoUninitialize();
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    SetColorKey(255, 0, 255);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    SetDrawFilterMode(0);
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
  }
  void TearDown() override { DeleteAllGraphics(); }
  // The back buffer's pixels in a rectangle, 0x00RRGGBB.
  static std::vector<uint32_t> Read(int x1, int y1, int x2, int y2) {
    FlushDrawBatch();
    RECT r{x1, y1, x2, y2};
    PixelImage img{};
    std::vector<uint32_t> out;
    if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return out;
    for (int y = 0; y < y2 - y1; ++y)
      for (int x = 0; x < x2 - x1; ++x)
        out.push_back(reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF);
    EndScreenPixelAccess();
    return out;
  }
  static HWND window_;
  static bool started_;
};
HWND DrawDevice::window_ = nullptr;
bool DrawDevice::started_ = false;

// A graphic over several textures, drawn at a position, stretched twice and rotated by
// a quarter turn: every pixel from its texel, no seams.
TEST_F(DrawDevice, MultiTileGraphicAtStretchedAndRotated) {
  const int savedW = D3DLayer().maxTextureWidth, savedH = D3DLayer().maxTextureHeight;
  D3DLayer().maxTextureWidth = D3DLayer().maxTextureHeight = 64;
  const std::string name = TempPath("kvx_draw_big.png");
  ASSERT_TRUE(WriteFileBytes(name, MakePng(100, 60, Pattern)));
  int g = -1;
  ASSERT_EQ(0, LoadDivGraphicFromFile(name.c_str(), 1, 1, 1, 100, 60, &g, 1));
  D3DLayer().maxTextureWidth = savedW;
  D3DLayer().maxTextureHeight = savedH;
  std::remove(name.c_str());
  ASSERT_GT(GetGraphicRecord(g)->drawTileCount, 1);

  ASSERT_EQ(0, DrawGraphicAt(20, 30, g, 0));
  auto px = Read(20, 30, 120, 90);
  ASSERT_EQ(6000u, px.size());
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(Pattern(x, y) & 0xFFFFFF, px[size_t(y) * 100 + x]) << x << "," << y;

  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicStretched(200, 10, 400, 130, g, 0));
  px = Read(200, 10, 400, 130);
  ASSERT_EQ(24000u, px.size());
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(Pattern(x / 2, y / 2) & 0xFFFFFF, px[size_t(y) * 200 + x]) << x << "," << y;

  // A quarter turn clockwise about (300, 300): graphic pixel (gx, gy) lands at
  // (300 + 30 - 1 - gy, 300 - 50 + gx) for these even sizes.
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicRotated(300, 300, 1.0, 1.5707963267948966, g, 0, 0));
  px = Read(270, 250, 330, 350);
  ASSERT_EQ(6000u, px.size());
  for (int gy = 0; gy < 60; ++gy)
    for (int gx = 0; gx < 100; ++gx) {
      const int sx = 59 - gy, sy = gx;
      ASSERT_EQ(Pattern(gx, gy) & 0xFFFFFF, px[size_t(sy) * 60 + sx]) << gx << "," << gy;
    }
}

TEST_F(DrawDevice, BoxesLinesAndCircles) {
  const uint32_t red = MakeScreenColor(255, 0, 0);
  ASSERT_EQ(0, DrawRectangle(20, 20, 10, 10, red, 1));
  auto px = Read(8, 8, 22, 22);
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(in ? 0xFF0000u : 0u, px[size_t(y - 8) * 14 + (x - 8)]) << x << "," << y;
    }
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawRectangle(10, 10, 20, 20, red, 0));
  px = Read(8, 8, 22, 22);
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      const bool frame = in && (x == 10 || x == 19 || y == 10 || y == 19);
      ASSERT_EQ(frame ? 0xFF0000u : 0u, px[size_t(y - 8) * 14 + (x - 8)]) << x << "," << y;
    }
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawLineSegment(30, 50, 40, 50, red, 1));
  px = Read(28, 49, 43, 52);
  for (int x = 31; x < 39; ++x) EXPECT_EQ(0xFF0000u, px[size_t(1) * 15 + (x - 28)]) << x;
  EXPECT_EQ(0u, px[size_t(1) * 15 + (41 - 28)]);
  EXPECT_EQ(0u, px[size_t(0) * 15 + (35 - 28)]);
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawCircleAt(100, 100, 5, red, 1));
  px = Read(90, 90, 111, 111);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 10]);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 5]);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 15]);
  EXPECT_EQ(0u, px[size_t(10) * 21 + 4]);
  EXPECT_EQ(0u, px[size_t(10) * 21 + 16]);
  EXPECT_EQ(0u, px[size_t(0) * 21 + 0]);
}

TEST_F(DrawDevice, NonFiniteAnglesAndScalesReturnMinusOne) {
  Bytes png = MakePng(8, 8, Pattern);
  int g = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &g, 0, 0, nullptr, 0));
  const double nan = std::nan(""), inf = HUGE_VAL;
  const double cases[][2] = {{nan, 0.0}, {1.0, nan}, {inf, 0.0}, {1.0, inf}, {-inf, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(-1, DrawGraphicRotated(50, 50, c[0], c[1], g, 1, 0));
  const auto px = Read(30, 30, 70, 70);
  for (uint32_t v : px) ASSERT_EQ(0u, v);
}

}  // namespace

// The public drawing operations on the real Direct3D 9 device under Wine: draws into
// the back buffer, read back through screen pixel access.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x + y) & 0xFF));
}

class DrawDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = StartDeviceSuite(&window_, "KorvexDrawTest", "draw"); }
  static void TearDownTestSuite() { EndDeviceSuite(window_); }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(0, ResetDrawCase(255));
  }
  void TearDown() override { DeleteAllGraphics(); }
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
  auto px = ReadBackBuffer(20, 30, 120, 90);
  ASSERT_EQ(6000u, px.size());
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_EQ(Pattern(x, y) & 0xFFFFFF, px[size_t(y) * 100 + x]) << x << "," << y;

  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicStretched(200, 10, 400, 130, g, 0));
  px = ReadBackBuffer(200, 10, 400, 130);
  ASSERT_EQ(24000u, px.size());
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(Pattern(x / 2, y / 2) & 0xFFFFFF, px[size_t(y) * 200 + x]) << x << "," << y;

  // A quarter turn clockwise about (300, 300): graphic pixel (gx, gy) lands at
  // (300 + 30 - 1 - gy, 300 - 50 + gx) for these even sizes.
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicRotated(300, 300, 1.0, 1.5707963267948966, g, 0, 0));
  px = ReadBackBuffer(270, 250, 330, 350);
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
  auto px = ReadBackBuffer(8, 8, 22, 22);
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      ASSERT_EQ(in ? 0xFF0000u : 0u, px[size_t(y - 8) * 14 + (x - 8)]) << x << "," << y;
    }
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawRectangle(10, 10, 20, 20, red, 0));
  px = ReadBackBuffer(8, 8, 22, 22);
  for (int y = 8; y < 22; ++y)
    for (int x = 8; x < 22; ++x) {
      const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
      const bool frame = in && (x == 10 || x == 19 || y == 10 || y == 19);
      ASSERT_EQ(frame ? 0xFF0000u : 0u, px[size_t(y - 8) * 14 + (x - 8)]) << x << "," << y;
    }
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawLineSegment(30, 50, 40, 50, red, 1));
  px = ReadBackBuffer(28, 49, 43, 52);
  for (int x = 31; x < 39; ++x) EXPECT_EQ(0xFF0000u, px[size_t(1) * 15 + (x - 28)]) << x;
  EXPECT_EQ(0u, px[size_t(1) * 15 + (41 - 28)]);
  EXPECT_EQ(0u, px[size_t(0) * 15 + (35 - 28)]);
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawCircleAt(100, 100, 5, red, 1));
  px = ReadBackBuffer(90, 90, 111, 111);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 10]);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 5]);
  EXPECT_EQ(0xFF0000u, px[size_t(10) * 21 + 15]);
  EXPECT_EQ(0u, px[size_t(10) * 21 + 4]);
  EXPECT_EQ(0u, px[size_t(10) * 21 + 16]);
  EXPECT_EQ(0u, px[size_t(0) * 21 + 0]);
}

// One table of draws run on both paths and compared within 2 per channel: unrotated,
// mirrored and whole-factor stretched graphic draws with and without the colour key,
// boxes, outlines, axis-aligned lines, circles and discs, modes 0 to 4, nearest filter,
// 32-bit screen. Rotations, other stretches, quads, thick and diagonal lines, blend
// graphics and vertex triangles are sampled differently by the two paths and are not
// compared here; their kernels are tested against their own formulas.
struct CrossCase {
  const char* name;
  int mode;
  void (*draw)(int graphic);
};

const uint32_t kBlue = 0x3080F0;
uint32_t Col(uint32_t rgb) { return MakeScreenColor(int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)); }

const CrossCase kCrossCases[] = {
    {"at", 0, [](int g) { DrawGraphicAt(10, 12, g, 0); }},
    {"region", 0, [](int g) { DrawGraphicRegion(30, 30, 4, 6, 10, 9, g, 1, 0); }},
    {"box", 0, [](int) { DrawRectangle(5, 7, 40, 33, Col(kBlue), 1); }},
    {"outline", 0, [](int) { DrawRectangle(5, 7, 40, 33, Col(kBlue), 0); }},
    {"horizontal line", 0, [](int) { DrawLineSegment(6, 20, 50, 20, Col(kBlue), 1); }},
    {"vertical line", 0, [](int) { DrawLineSegment(30, 5, 30, 50, Col(kBlue), 1); }},
    {"circle", 0, [](int) { DrawCircleAt(32, 32, 12, Col(kBlue), 0); }},
    {"disc", 0, [](int) { DrawCircleAt(32, 32, 12, Col(kBlue), 1); }},
    {"at alpha blend", 1, [](int g) { DrawGraphicAt(10, 12, g, 0); }},
    {"box add", 2, [](int) { DrawRectangle(5, 7, 40, 33, Col(kBlue), 1); }},
    {"stretch x2", 0, [](int g) { DrawGraphicStretched(3, 4, 51, 44, g, 1); }},
    {"stretch x2 blend", 1, [](int g) { DrawGraphicStretched(3, 4, 51, 44, g, 1); }},
    {"mirrored", 0, [](int g) { DrawGraphicMirrored(10, 12, g, 1); }},
    {"mirrored stretch", 0, [](int g) { DrawGraphicStretched(51, 4, 3, 44, g, 1); }},
    {"keyed at", 0, [](int g) { DrawGraphicAt(10, 12, g, 1); }},
    {"box subtract", 3, [](int) { DrawRectangle(5, 7, 40, 33, Col(kBlue), 1); }},
    {"box multiply", 4, [](int) { DrawRectangle(5, 7, 40, 33, Col(kBlue), 1); }},
};

// Runs every case on a grey screen and keeps the 64 x 64 corner.
std::vector<std::vector<uint32_t>> RunCrossCases(int graphic) {
  std::vector<std::vector<uint32_t>> out;
  for (const CrossCase& c : kCrossCases) {
    SetBlendingMode(0, 255);
    SystemState().backgroundR = 0x60, SystemState().backgroundG = 0x90, SystemState().backgroundB = 0xC0;
    ClearDrawTarget(nullptr);
    SetBlendingMode(c.mode, 160);
    c.draw(graphic);
    SetBlendingMode(0, 255);
    FlushDrawBatch();
    out.push_back(ReadBackBuffer(0, 0, 64, 64));
  }
  return out;
}

int LoadCrossGraphic() {
  Bytes png = MakePng(24, 20, [](int x, int y) {
    if (x == 5 && y == 5) return 0xFFFF00FFu;  // colour key
    return 0xFF000000u | uint32_t(x * 10 + 15) << 16 | uint32_t(y * 12 + 7) << 8 | uint32_t((x ^ y) * 9);
  });
  int g = -1;
  LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 24, 20, &g, 0, 0, nullptr, 0);
  return g;
}

void RestartGraphics(int hardware) {
  StopGraphicsSystem();
  // Screen settings made while the engine is down are only recorded; made while it is up,
  // they would ask for a mode change instead.
  SystemState().initialised = 0;
  SetUseHardwareRendering(hardware);
  SetScreenMode(640, 480, 32, 0);
  SystemState().initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  SetColorKey(255, 0, 255);
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  SetDrawFilterMode(0);
}

TEST_F(DrawDevice, SoftwareAndDirect3DAgreeOnTheCommonCases) {
  const int g3d = LoadCrossGraphic();
  ASSERT_GE(g3d, 0);
  const auto d3d = RunCrossCases(g3d);
  RestartGraphics(0);
  ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
  ASSERT_NE(nullptr, SoftDrawTarget);
  // Both screens are 32-bit: on a 16-bit software screen the packed subtract drops the
  // low bit of green and red, so a parameter below 255 would not agree there.
  ASSERT_EQ(4, SoftDrawTarget->base->pixelBytes);
  const int gsw = LoadCrossGraphic();
  ASSERT_GE(gsw, 0);
  const auto soft = RunCrossCases(gsw);
  DeleteAllGraphics();
  RestartGraphics(1);
  ASSERT_EQ(d3d.size(), soft.size());
  for (size_t i = 0; i < d3d.size(); ++i) {
    SCOPED_TRACE(kCrossCases[i].name);
    ASSERT_EQ(4096u, d3d[i].size());
    ASSERT_EQ(4096u, soft[i].size());
    int bad = 0;
    for (size_t k = 0; k < 4096; ++k) {
      for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(d3d[i][k] >> shift & 0xFF), b = int(soft[i][k] >> shift & 0xFF);
        if (std::abs(a - b) > 2) {
          if (bad++ < 3) ADD_FAILURE() << "pixel " << k % 64 << "," << k / 64 << std::hex << " d3d " << d3d[i][k] << " soft " << soft[i][k];
          break;
        }
      }
    }
    EXPECT_EQ(0, bad);
  }
}

// Non-finite positions, scales and angles through every public draw that takes them: each
// is refused with -1 and leaves the screen as it was, on both paths.
TEST_F(DrawDevice, NonFiniteArgumentsDrawNothingOnBothPaths) {
  const float fnan = std::nanf(""), finf = HUGE_VALF;
  const double nan = std::nan(""), inf = HUGE_VAL;
  using Draw = std::function<int(int)>;
  const std::vector<std::pair<const char*, Draw>> cases = {
      {"rotated angle NaN", [&](int g) { return DrawGraphicRotated(50, 50, 1.0, nan, g, 1, 0); }},
      {"rotated scale NaN", [&](int g) { return DrawGraphicRotated(50, 50, nan, 0.0, g, 1, 0); }},
      {"rotated angle infinite", [&](int g) { return DrawGraphicRotated(50, 50, 1.0, inf, g, 1, 0); }},
      {"rotated scale infinite", [&](int g) { return DrawGraphicRotated(50, 50, inf, 0.0, g, 1, 0); }},
      {"rotated scale -infinite", [&](int g) { return DrawGraphicRotated(50, 50, -inf, 1.0, g, 1, 1); }},
      {"rotated scale beyond float", [&](int g) { return DrawGraphicRotated(50, 50, 1e300, 0.0, g, 1, 0); }},
      {"rotated float x NaN", [&](int g) { return DrawGraphicRotatedFloat(fnan, 50, 1.0, 0.5, g, 1, 0); }},
      {"rotated float y infinite", [&](int g) { return DrawGraphicRotatedFloat(50, finf, 1.0, 0.5, g, 1, 0); }},
      {"stretched float NaN", [&](int g) { return DrawGraphicStretchedFloat(40, 40, fnan, 60, g, 1); }},
      {"stretched float infinite", [&](int g) { return DrawGraphicStretchedFloat(40, -finf, 60, 60, g, 1); }},
      {"quad NaN corner", [&](int g) { return DrawGraphicQuad(40, 40, 60, 40, 60, fnan, 40, 60, g, 1); }},
      {"quad infinite corner", [&](int g) { return DrawGraphicQuad(finf, 40, 60, 40, 60, 60, 40, 60, g, 1); }},
      {"part stretched NaN", [&](int g) { return DrawGraphicPartStretched(40, fnan, 60, 60, 0, 0, 4, 4, g, 1); }},
      {"part stretched infinite", [&](int g) { return DrawGraphicPartStretched(40, 40, finf, 60, 0, 0, 4, 4, g, 1); }},
  };
  // Caller vertices are taken as they come; non-finite ones must still leave the screen
  // untouched (the device drops them, and nothing on the way overflows).
  const UserVertex2D badVertices[3] = {{fnan, 40, 0, 0, 255, 255, 255, 255},
                                       {60, finf, 1, 0, 255, 255, 255, 255},
                                       {-finf, 60, 0, 1, 255, 255, 255, 255}};
  for (int hardware : {1, 0}) {
    SCOPED_TRACE(hardware ? "Direct3D" : "software");
    RestartGraphics(hardware);
    Bytes png = MakePng(8, 8, Pattern);
    int g = -1;
    ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &g, 0, 0, nullptr, 0));
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
    for (const auto& c : cases) EXPECT_EQ(-1, c.second(g)) << c.first;
    DrawVertexTriangles(badVertices, 3, 4, g, 1, 1);
    DrawVertexTriangles(badVertices, 3, 4, NoGraphic, 0, 0);
    const auto px = ReadBackBuffer(30, 30, 70, 70);
    ASSERT_EQ(1600u, px.size());
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(0u, px[i]) << 30 + i % 40 << "," << 30 + i / 40;
    DeleteAllGraphics();
  }
  RestartGraphics(1);
}

}  // namespace

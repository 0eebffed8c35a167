// Draw targets, screen pixel access, screen copies and the blend graphic on the software
// renderer: a graphic smaller than the screen as target (drawn into within its own
// pixels, cleared by itself), direct access to the software screen and graphics, copies
// into graphics of exactly the needed size, and the blend image the kernels read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/screen_targets.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

constexpr uint32_t kScreenFill = 0x00203040;

void SetBackground(int r, int g, int b) {
  SystemState().backgroundR = r, SystemState().backgroundG = g, SystemState().backgroundB = b;
}

uint32_t ImagePixel(const MEMIMG& image, int x, int y) {
  uint32_t v;
  std::memcpy(&v, image.pixels + static_cast<size_t>(y) * image.base->pitch + static_cast<size_t>(x) * 4, 4);
  return v & 0xFFFFFF;
}

class ScreenTargetSoft : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, StartSoftwareScreenGraphics());
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    FillMemImgRect(&PrimarySurfaceMemImg, nullptr, kScreenFill);
    SetBackground(0, 0, 0);
    leaks_.Restart();
  }
  void TearDown() override {
    EndScreenPixelAccess();
    SelectBlendImage(-1, 0, 0);
    SelectDrawTarget(BackScreen);
    DeleteAllGraphics();
    leaks_.Check();
    StopSoftwareScreenGraphics();
    SetBackground(0, 0, 0);
  }
  // A drawable software graphic of the screen's format, without alpha.
  static int DrawableGraphic(int width, int height) {
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    s.drawableAlpha = 0;
    return MakeEmptyGraphic(&s, width, height, 0, 0);
  }
  static int LoadPattern(int width, int height) {
    Bytes png = MakePng(width, height, [](int x, int y) { return 0xFF000000u | uint32_t(x * 9 + 3) << 16 | uint32_t(y * 7 + 5); });
    int g = -1;
    EXPECT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, width, height, &g, 0, 0, nullptr, 0));
    return g;
  }
  static bool ScreenUntouched() {
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (ImagePixel(PrimarySurfaceMemImg, x, y) != kScreenFill) return false;
    return true;
  }
  LeakWatch leaks_;
};

// Every draw into a 16 x 12 graphic lands inside its pixels (AddressSanitizer sees any
// write past its block) and leaves the screen alone; each covers the whole graphic.
TEST_F(ScreenTargetSoft, DrawsIntoASmallerGraphicStayInsideIt) {
  const int pattern = LoadPattern(40, 30);
  const uint32_t white = MakeScreenColor(255, 255, 255) & 0xFFFFFF;
  struct Case {
    const char* name;
    std::function<int()> draw;
  } cases[] = {
      {"box", [&] { return DrawRectangle(-50, -50, 600, 400, white, 1); }},
      {"graphic", [&] { return DrawGraphicAt(-3, -4, pattern, 0); }},
      {"stretched", [&] { return DrawGraphicStretched(-20, -20, 500, 400, pattern, 0); }},
      {"rotated", [&] { return DrawGraphicRotated(8, 6, 9.0, 0.3, pattern, 0, 0); }},
      {"turned", [&] { return DrawGraphicRotated(8, 6, 9.0, 0.3, pattern, 0, 1); }},
      {"quad", [&] { return DrawGraphicQuad(-30, -30, 300, -30, 300, 300, -30, 300, pattern, 0); }},
      {"disc", [&] { return DrawCircleAt(8, 6, 300, white, 1); }},
  };
  const int g = DrawableGraphic(16, 12);
  ASSERT_NE(-1, g);
  ASSERT_EQ(0, SelectDrawTarget(g));
  EXPECT_EQ(&GetGraphicRecord(g)->view, SoftDrawTarget);
  const RECT area = Settings().drawArea;
  EXPECT_EQ(0, area.left);
  EXPECT_EQ(0, area.top);
  EXPECT_EQ(16, area.right);
  EXPECT_EQ(12, area.bottom);
  EXPECT_EQ(16, SoftSettings.drawArea.right);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetBackground(1, 2, 3);
    ASSERT_EQ(0, ClearDrawTarget(nullptr));
    ASSERT_EQ(0, c.draw());
    const MEMIMG& view = GetGraphicRecord(g)->view;
    int cleared = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) cleared += ImagePixel(view, x, y) == 0x010203u ? 1 : 0;
    EXPECT_EQ(0, cleared);
  }
  EXPECT_TRUE(ScreenUntouched());
  // Back on the screen, the whole screen is the draw area again.
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  EXPECT_EQ(640, Settings().drawArea.right);
  EXPECT_EQ(480, Settings().drawArea.bottom);
  EXPECT_EQ(&PrimarySurfaceMemImg, SoftDrawTarget);
}

// The draw area of a graphic target is clipped to that graphic; while the graphic has a
// pending load the area is refused and stays as it was.
TEST_F(ScreenTargetSoft, ClipAreaOfAGraphicTargetWaitsForItsLoad) {
  const int g = DrawableGraphic(16, 12);
  ASSERT_EQ(0, SelectDrawTarget(g));
  ASSERT_EQ(0, SetDrawClipArea(1, 2, 10, 11));
  ASSERT_EQ(0, MarkGraphicLoading(g, 3));
  EXPECT_EQ(-1, SetDrawClipArea(0, 0, 100, 100));
  const RECT kept = Settings().drawArea;
  EXPECT_EQ(1, kept.left);
  EXPECT_EQ(2, kept.top);
  EXPECT_EQ(10, kept.right);
  EXPECT_EQ(11, kept.bottom);
  ASSERT_EQ(0, UnmarkGraphicLoading(g));
  EXPECT_EQ(0, SetDrawClipArea(0, 0, 100, 100));
  EXPECT_EQ(16, Settings().drawArea.right);
  EXPECT_EQ(12, Settings().drawArea.bottom);
  // A deleted target is refused as well.
  ASSERT_EQ(0, DeleteGraphicHandle(g));
  Settings().drawTarget = g;
  EXPECT_EQ(-1, SetDrawClipArea(0, 0, 8, 8));
  Settings().drawTarget = BackScreen;
}

// A part of a graphic drawn stretched: the part is clipped to the graphic and what is
// left of it fills the whole rectangle; a part that starts outside the graphic draws
// nothing.
TEST_F(ScreenTargetSoft, PartStretchedDrawsTheClippedPartIntoTheWholeRectangle) {
  const int pattern = LoadPattern(40, 30);
  ASSERT_NE(-1, pattern);
  auto texel = [](int x, int y) { return uint32_t((x * 9 + 3) & 0xFF) << 16 | uint32_t((y * 7 + 5) & 0xFF); };
  // Part (30, 20) of 20 x 20 runs past the 40 x 30 graphic: 10 x 10 remain, drawn at
  // twice their size into (100, 50)-(120, 70).
  ASSERT_EQ(0, DrawGraphicPartStretched(100.0f, 50.0f, 120.0f, 70.0f, 30, 20, 20, 20, pattern, 0));
  for (int y = 40; y < 80; ++y)
    for (int x = 90; x < 130; ++x) {
      const bool inside = x >= 100 && x < 120 && y >= 50 && y < 70;
      const uint32_t want = inside ? texel(30 + (x - 100) / 2, 20 + (y - 50) / 2) : kScreenFill;
      ASSERT_EQ(want, ImagePixel(PrimarySurfaceMemImg, x, y)) << x << "," << y;
    }
  const int live = GetGraphicTableInfo().liveCount;
  struct {
    const char* name;
    int sourceX, sourceY;
  } refused[] = {{"negative x", -1, 0}, {"negative y", 0, -3}, {"right of the graphic", 40, 0}, {"below it", 0, 30}};
  FillMemImgRect(&PrimarySurfaceMemImg, nullptr, kScreenFill);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, DrawGraphicPartStretched(200.0f, 200.0f, 240.0f, 240.0f, c.sourceX, c.sourceY, 10, 10, pattern, 0));
    EXPECT_EQ(live, GetGraphicTableInfo().liveCount);  // no part graphic left behind
  }
  EXPECT_TRUE(ScreenUntouched());
}

// The clear of a graphic target fills that graphic (all of it, or a rectangle of it) with
// the background colour, never the screen.
TEST_F(ScreenTargetSoft, ClearFillsTheSelectedGraphic) {
  const int g = DrawableGraphic(16, 12);
  ASSERT_EQ(0, SelectDrawTarget(g));
  SetBackground(0x11, 0x22, 0x33);
  ASSERT_EQ(0, ClearDrawTarget(nullptr));
  SetBackground(0x44, 0x55, 0x66);
  const RECT part{2, 3, 6, 5};
  ASSERT_EQ(0, ClearDrawTarget(&part));
  const MEMIMG& view = GetGraphicRecord(g)->view;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 2 && x < 6 && y >= 3 && y < 5;
      ASSERT_EQ(in ? 0x445566u : 0x112233u, ImagePixel(view, x, y)) << x << "," << y;
    }
  EXPECT_TRUE(ScreenUntouched());
}

// Pixel access views the software screen or a graphic in place: the first pixel of the
// rectangle, the image's pitch and format; bad rectangles and a second access fail.
TEST_F(ScreenTargetSoft, PixelAccessViewsTheImageInPlace) {
  const RECT r{5, 7, 25, 17};
  PixelImage view{};
  ASSERT_EQ(0, BeginScreenPixelAccess(&r, &view, -1, 1, 0));
  EXPECT_EQ(20, view.width);
  EXPECT_EQ(10, view.height);
  EXPECT_EQ(PrimarySurfaceMemImg.base->pitch, view.pitch);
  EXPECT_EQ(PrimarySurfaceMemImg.pixels + 7 * PrimarySurfaceMemImg.base->pitch + 5 * 4, view.pixels);
  EXPECT_EQ(32, view.format.bitDepth);
  PixelImage second{};
  EXPECT_EQ(-1, BeginScreenPixelAccess(&r, &second, -1, 1, 0));
  EXPECT_EQ(0, EndScreenPixelAccess());

  const int g = LoadPattern(40, 30);
  const RECT inGraphic{3, 4, 10, 9};
  ASSERT_EQ(0, BeginScreenPixelAccess(&inGraphic, &view, g, 1, 0));
  uint32_t first;
  std::memcpy(&first, view.pixels, 4);
  EXPECT_EQ((uint32_t(3 * 9 + 3) << 16) | uint32_t(4 * 7 + 5), first & 0xFFFFFF);
  EXPECT_EQ(0, EndScreenPixelAccess());

  const struct {
    const char* name;
    RECT rect;
    int target;
  } refused[] = {{"right beyond the target", {0, 0, 641, 10}, -1},
                 {"empty", {5, 5, 5, 10}, -1},
                 {"negative left", {-1, 0, 10, 10}, -1},
                 {"beyond the graphic", {30, 20, 41, 30}, g},
                 {"bottom beyond the graphic", {0, 0, 10, 31}, g}};
  for (const auto& c : refused) EXPECT_EQ(-1, BeginScreenPixelAccess(&c.rect, &view, c.target, 1, 0)) << c.name;
  // Nothing stays open after a refusal.
  ASSERT_EQ(0, BeginScreenPixelAccess(&r, &view, -1, 1, 0));
}

// A copy of the screen into a graphic of exactly the size it needs lands there; one pixel
// less refuses it, and so does a capture into a graphic of another size.
TEST_F(ScreenTargetSoft, ScreenCopiesIntoGraphicsOfTheNeededSize) {
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t v = uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x5A;
      std::memcpy(PrimarySurfaceMemImg.pixels + y * PrimarySurfaceMemImg.base->pitch + x * 4, &v, 4);
    }
  const int exact = DrawableGraphic(12, 9), small = DrawableGraphic(11, 9);
  ASSERT_EQ(0, CopyScreenRectToGraphic(BackScreen, 20, 30, 30, 36, 2, 3, exact));
  const MEMIMG& view = GetGraphicRecord(exact)->view;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(uint32_t(20 + x) << 16 | uint32_t(30 + y) << 8 | 0x5A, ImagePixel(view, x + 2, y + 3)) << x << "," << y;
  EXPECT_EQ(-1, CopyScreenRectToGraphic(BackScreen, 20, 30, 30, 36, 2, 3, small));
  EXPECT_EQ(-1, CopyScreenRectToGraphic(BackScreen, 20, 30, 30, 36, -1, 0, exact));
  EXPECT_EQ(-1, CaptureDrawScreenToGraphic(0, 0, 12, 10, exact));
  ASSERT_EQ(0, CaptureDrawScreenToGraphic(100, 200, 112, 209, exact));
  EXPECT_EQ(uint32_t(111) << 16 | uint32_t(208 & 0xFF) << 8 | 0x5A, ImagePixel(view, 11, 8));
  // From a graphic into another: its rectangle, not the screen's.
  const int pattern = LoadPattern(40, 30);
  ASSERT_EQ(0, CopyScreenRectToGraphic(pattern, 1, 2, 13, 11, 0, 0, exact));
  EXPECT_EQ((uint32_t(1 * 9 + 3) << 16) | uint32_t(2 * 7 + 5), ImagePixel(view, 0, 0));
  EXPECT_EQ(-1, CopyScreenRectToGraphic(pattern, 30, 20, 42, 29, 0, 0, exact));
}

// The blend graphic of the software renderer: its storage becomes the kernels' blend
// image with freshly built weights; none, a cell without pixels and a deleted graphic
// leave no blend image behind.
TEST_F(ScreenTargetSoft, BlendGraphicFeedsTheKernels) {
  const int blend = LoadPattern(40, 30);
  ASSERT_EQ(0, SelectBlendImage(blend, 100, 20));
  EXPECT_EQ(&GetGraphicRecord(blend)->view, SoftBlendImage);
  // Range 20: r = 21, a = 100 x (65536 / 21 + 256) / 256 = 1318; entry i = i x 256 / 21 - a + 256.
  std::vector<int> want(256);
  for (int i = 0; i < 256; ++i) {
    const int v = i * 256 / 21 - 1318 + 256;
    want[size_t(i)] = v < 0 ? 0 : v > 255 ? 255 : v;
  }
  for (int i = 0; i < 256; ++i) ASSERT_EQ(want[size_t(i)], int(BlendImageWeightTable[i])) << i;
  ASSERT_EQ(0, SelectBlendImage(-1, 0, 0));
  EXPECT_EQ(nullptr, SoftBlendImage);

  Bytes png = MakePng(16, 8, [](int, int) { return 0xFF808080u; });
  int cells[4] = {-1, -1, -1, -1};
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 4, 2, 1, 8, 8, cells, 0, 0, nullptr, 0));
  EXPECT_EQ(-1, SelectBlendImage(cells[3], 10, 10));
  EXPECT_EQ(nullptr, SoftBlendImage);
  EXPECT_EQ(-1, Settings().blendGraphic);

  ASSERT_EQ(0, SelectBlendImage(blend, 10, 10));
  ASSERT_EQ(0, DeleteGraphicHandle(blend));
  EXPECT_EQ(nullptr, SoftBlendImage);
  EXPECT_EQ(-1, Settings().blendGraphic);
}

}  // namespace

// Text on the real Direct3D 9 device under Wine with the system's fonts: the default
// font with the built-in face, ASCII and Japanese strings drawn into the back buffer
// and read back, the edge of an edged font, and the memory-mode path agreeing with the
// texture path pixel for pixel, across and down.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/memory.h"
#include "engine/system/screen_settings.h"
#include "engine/system/strings.h"
#include "tests/graphics/device_fixture.h"

namespace {

// Size of the area read back. Pixel vectors are stored row by row, so pixel (x, y) sits at index y
// * kW + x in every test that looks one up.
constexpr int kW = 640, kH = 480;
// "日本語の文字です" in the build's code page.
const char kJapanese[] = "日本語の文字です";
const char kAscii[] = "Korvex 0123";

// The device and its window live for the whole suite, while draw state and the memory baseline are
// renewed for each test. A test has to delete the fonts, graphics and images it creates, because
// TearDown compares the memory totals with those taken at the end of SetUp.
class FontDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetCurrentCharsetIndex(1);
    started_ = StartDeviceSuite(&window_, "KorvexFontTest", "font");
  }
  static void TearDownTestSuite() { EndDeviceSuite(window_); }
  void SetUp() override {
    // The suite start runs outside any test, so its result is kept in started_ and turned into a
    // failure here, before a test touches the device.
    ASSERT_TRUE(started_);
    ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    // Blend mode and tint outlast a test (the edge test leaves the tint at 128), so each test
    // starts again from opaque, untinted drawing.
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    // The tests take a pixel value of 0 to mean "nothing drawn here", which holds only on a black
    // background.
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
    GetMemTotals(&bytes_, &blocks_);
  }
  void TearDown() override {
    FontSettings().textureCacheOff = 0;
    // A failed ASSERT leaves a test before its deletes run, so a mismatch here can be a
    // consequence of an earlier failure rather than a leak of its own.
    int bytes = 0, blocks = 0;
    GetMemTotals(&bytes, &blocks);
    EXPECT_EQ(bytes_, bytes);
    EXPECT_EQ(blocks_, blocks);
  }
  // Returns the whole screen as 0xRRGGBB values, or an empty vector when pixel access is refused.
  static std::vector<uint32_t> Read() {
    // Queued draws have to reach the target before its pixels are read.
    FlushDrawBatch();
    RECT r{0, 0, kW, kH};
    PixelImage img{};
    std::vector<uint32_t> out;
    if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return out;
    // Rows are stepped by the pitch in bytes, which need not equal kW * 4. The mask drops the top
    // byte so that values compare directly with plain colours.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF);
    EndScreenPixelAccess();
    return out;
  }
  static HWND window_;
  static bool started_;

 private:
  int bytes_ = 0, blocks_ = 0;
};
HWND FontDevice::window_ = nullptr;
bool FontDevice::started_ = false;

struct Counts {
  int inside = 0, outside = 0;
};

// Lit pixels inside and outside the box a text's measurement gives.
Counts CountLit(const std::vector<uint32_t>& px, int left, int top, int right, int bottom) {
  Counts c;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (px[static_cast<size_t>(y) * kW + x] == 0) continue;
      // The box is half-open: with left 20 and an advance of 100, columns 20 to 119 are inside and
      // column 120 is already outside.
      if (x >= left && x < right && y >= top && y < bottom)
        ++c.inside;
      else
        ++c.outside;
    }
  return c;
}

TEST_F(FontDevice, DefaultFontDrawsAsciiAndJapaneseInsideTheMeasuredBox) {
  const int font = GetDefaultFont();
  const FontRecord* r = GetFontRecord(font);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("", r->face);  // the built-in face
  EXPECT_EQ(1, r->textureMode);
  EXPECT_EQ(16, GetDefaultFontSize());
  // Guards the encoding of the literal itself: the same eight characters in UTF-8 would take 24
  // bytes and would not test double-byte text.
  ASSERT_EQ(static_cast<int>(std::strlen(kJapanese)), 16);  // eight double-byte characters

  const uint32_t white = MakeScreenColor(255, 255, 255);
  // The glyph cell starts half of leadingGrowth above the requested y. With a growth of 4 and y =
  // 40, the measured box would run from 38 to 38 + height.
  const int g = r->leadingGrowth / 2;
  struct Line {
    const char* text;
    int x, y;
  } lines[] = {{kAscii, 20, 40}, {kJapanese, 30, 200}};
  for (const Line& line : lines) {
    // Each string gets a clean screen, otherwise the first one would be counted as lying outside
    // the second one's box.
    ClearDrawTarget(nullptr);
    const int advance = MeasureTextWithDefaultFont(line.text, -1, 0);
    ASSERT_GT(advance, 40);
    ASSERT_EQ(0, DrawTextWithDefaultFont(line.x, line.y, line.text, white, 0));
    const Counts c = CountLit(Read(), line.x, line.y - g, line.x + advance, line.y - g + r->height);
    // The lower bound keeps the next check meaningful, since a blank screen would also have
    // nothing outside the box.
    EXPECT_GT(c.inside, 60) << line.text;
    EXPECT_EQ(0, c.outside) << line.text;
  }
}

TEST_F(FontDevice, EdgedTextIsSurroundedByTheEdgeColour) {
  const int font = CreateFontToHandle(nullptr, 24, -1, 1, -1, -1, 0, -1, -1);
  ASSERT_TRUE(IsFontHandleValid(font));
  const uint32_t white = MakeScreenColor(255, 255, 255), red = MakeScreenColor(255, 0, 0);
  ASSERT_EQ(0, DrawTextWithFontHandle(50, 100, "Edge 字", white, font, red, 0));
  const std::vector<uint32_t> px = Read();
  int text = 0, edge = 0;
  // The outermost rows and columns are skipped so that the neighbour lookups at x ± 1 and y ± 1
  // stay inside the buffer.
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) {
      const uint32_t p = px[static_cast<size_t>(y) * kW + x];
      if (p == 0xFF0000) ++edge;
      if (p != 0xFFFFFF) continue;
      ++text;
      // An edge of size 1 covers the four neighbours of every glyph pixel.
      for (const int d : {-1, 1}) {
        // A glyph pixel may touch another glyph pixel or the edge colour; background directly
        // beside it means a gap in the edge.
        const uint32_t h = px[static_cast<size_t>(y) * kW + x + d], v = px[static_cast<size_t>(y + d) * kW + x];
        ASSERT_TRUE(h == 0xFFFFFF || h == 0xFF0000) << x << "," << y;
        ASSERT_TRUE(v == 0xFFFFFF || v == 0xFF0000) << x << "," << y;
      }
    }
  EXPECT_GT(text, 80);
  EXPECT_GT(edge, text / 2);
  // The draw tint multiplies both colours once.
  SetDrawTint(128, 128, 128);
  ClearDrawTarget(nullptr);
  DrawTextWithFontHandle(50, 100, "E", white, font, red, 0);
  bool tinted = false;
  for (uint32_t p : Read()) {
    // One multiplication by 128 turns 255 into 0x80, giving 0x808080 for the text and 0x800000 for
    // the edge. Tinting twice would give about 0x40 and fail here.
    ASSERT_TRUE(p == 0 || p == 0x808080 || p == 0x800000) << std::hex << p;
    tinted = tinted || p == 0x808080;
  }
  EXPECT_TRUE(tinted);
  EXPECT_EQ(0, DeleteFontHandle(font));
}

TEST_F(FontDevice, MemoryModeCoversTheSamePixelsAsTheTexturePath) {
  const uint32_t white = MakeScreenColor(255, 255, 255);
  for (int run = 0; run < 4; ++run) {
    // The two bits of run cover all combinations: 0 is plain across, 1 edged across, 2 plain down,
    // 3 edged down.
    const int type = run & 1, vertical = run >> 1;
    const int tex = CreateFontToHandle(nullptr, 20, -1, type, -1, -1, 0, -1, -1);
    // The switch takes effect when a font is created, as the two textureMode checks confirm. It is
    // set back at once so that the next run's first font gets textures again.
    FontSettings().textureCacheOff = 1;
    const int mem = CreateFontToHandle(nullptr, 20, -1, type, -1, -1, 0, -1, -1);
    FontSettings().textureCacheOff = 0;
    ASSERT_EQ(1, GetFontRecord(tex)->textureMode);
    ASSERT_EQ(0, GetFontRecord(mem)->textureMode);
    const char text[] = "Wgy 漢字かな";
    const uint32_t edge = MakeScreenColor(0, 0, 255);
    ClearDrawTarget(nullptr);
    ASSERT_EQ(0, DrawTextWithFontHandle(300, 60, text, white, tex, edge, vertical));
    const std::vector<uint32_t> screen = Read();

    // The bitmap has the screen's size and is filled with 0 like the cleared back buffer, so both
    // results can be compared at the same coordinates.
    MEMIMG image{};
    ASSERT_EQ(0, CreateMemImg(&image, kW, kH, -1, 0, MemImgFormat_XRGB8, 0, 0, 0, nullptr));
    RECT all{0, 0, kW, kH};
    FillMemImgRect(&image, &all, 0);
    const int advance =
        RenderFontText(1, 300, 60, 0, 1.0, 1.0, text, white, &image, &all, 1, mem, edge, -1, vertical, nullptr);
    // With a first argument of 0 and no image the call only measures. Its result has to equal the
    // advance returned by the real draw, although font mode, position and colours differ.
    EXPECT_EQ(RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, tex, 0, -1, vertical, nullptr), advance);
    int lit = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t m = reinterpret_cast<const uint32_t*>(image.pixels + y * image.base->pitch)[x] & 0xFFFFFF;
        ASSERT_EQ(screen[static_cast<size_t>(y) * kW + x], m)  << "type " << type << " vertical " << vertical << " at " << x << "," << y;
        lit += m != 0;
      }
    // Two blank images would also agree, so some text must have been drawn.
    EXPECT_GT(lit, 100);
    ReleaseMemImg(&image);
    DeleteFontHandle(tex);
    DeleteFontHandle(mem);
  }
}

// The game's edged texts: the default font at size 24 with anti-aliasing and an edge,
// then back to size 16 plain. Coverage stays inside the measured box and mixes the two
// colours in between.
TEST_F(FontDevice, AntialiasedEdgedDefaultFont) {
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
  // The record is fetched after both setters, so it describes the font with the new size and type.
  const FontRecord* r = GetFontRecord(GetDefaultFont());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3, r->type);
  const char text[] = "SCORE 得点 42";
  const int advance = MeasureTextWithDefaultFont(text, -1, 0);
  ASSERT_EQ(0, DrawTextWithDefaultFont(40, 120, text, MakeScreenColor(255, 255, 255), MakeScreenColor(255, 0, 0)));
  const std::vector<uint32_t> px = Read();
  const int g = r->leadingGrowth / 2;
  const Counts c = CountLit(px, 40, 120 - g, 40 + advance, 120 - g + r->height);
  EXPECT_GT(c.inside, 200);
  EXPECT_EQ(0, c.outside);
  int white = 0, red = 0, mixed = 0;
  for (uint32_t p : px) {
    if (p == 0) continue;
    // White over red over black keeps green equal to blue and red at least as large. A glyph pixel
    // half covering the edge is about 0xFF8080 and counts as mixed; a faint outer edge pixel such
    // as 0x800000 counts as red.
    const uint32_t cr = p >> 16, cg = (p >> 8) & 255, cb = p & 255;
    ASSERT_EQ(cg, cb) << std::hex << p;  // only white and red take part
    ASSERT_GE(cr, cg) << std::hex << p;
    white += p == 0xFFFFFF;
    red += cg == 0 && cr > 0;
    mixed += cg > 0 && cg < 255;
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(red, 20);
  EXPECT_GT(mixed, 20);
  // The default font is shared by the suite, and another test expects it at size 16 with the plain
  // type.
  SetDefaultFontSize(16);
  SetDefaultFontType(0);
  EXPECT_EQ(0, GetFontRecord(GetDefaultFont())->type);
}

// The part of a graphic stretched into a float rectangle (the scaled glyph draw): every
// pixel from its texel, nothing outside the rectangle.
TEST_F(FontDevice, PartOfAGraphicStretched) {
  // Red reaches at most 6 * 0x20 = 0xC0 and green 4 * 0x20 = 0x80, so no channel spills into the
  // next. The constant blue 0x40 keeps every texel different from the black background.
  auto pattern = [](int x, int y) { return 0x200000u * static_cast<uint32_t>(x % 7) + 0x2000u * static_cast<uint32_t>(y % 5) + 0x40u; };
  PixelImage image{};
  ASSERT_EQ(0, CreateXrgb8PixelImage(40, 30, &image));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t v = pattern(x, y);
      SetPixelImagePixel(&image, x, y, static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255), 255);
    }
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  const int g = MakeEmptyGraphic(&settings, 40, 30, 0, 0);
  ASSERT_NE(-1, g);
  ASSERT_EQ(0, TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, g, 0, 0));
  FreePixelImage(&image);
  // The comparison below expects exact texel values, with no blending between neighbours.
  SetDrawFilterMode(0);
  // Part (5, 4) of 12 x 10 at twice its size from (100, 50).
  ASSERT_EQ(0, DrawGraphicPartStretched(100.0f, 50.0f, 124.0f, 70.0f, 5, 4, 12, 10, g, 0));
  const std::vector<uint32_t> px = Read();
  for (int y = 40; y < 80; ++y)
    for (int x = 90; x < 134; ++x) {
      const bool inside = x >= 100 && x < 124 && y >= 50 && y < 70;
      // Each texel covers a 2 x 2 block: screen pixel (103, 69) comes from texel (5 + 1, 4 + 9) =
      // (6, 13).
      const uint32_t want = inside ? pattern(5 + (x - 100) / 2, 4 + (y - 50) / 2) : 0;
      ASSERT_EQ(want, px[static_cast<size_t>(y) * kW + x]) << x << "," << y;
    }
  // A source part of zero width is refused with -1.
  EXPECT_EQ(-1, DrawGraphicPartStretched(0, 0, 10, 10, 0, 0, 0, 5, g, 0));
  DeleteGraphicHandle(g);
}

// The same text through the Direct3D device and through the software renderer (the
// engine started with hardware drawing off): the same pixels, straight or blended.
class FontSoftware : public ::testing::Test {
 protected:
  // Only the window is shared here. The graphics system is started and stopped inside the test,
  // because one run needs it in both modes.
  static void SetUpTestSuite() { window_ = OpenTestWindow("KorvexFontSoftTest", "font"); }
  static void TearDownTestSuite() { CloseTestWindow(window_); }
  // The hardware choice has to be made before StartGraphicsSystem. Target, blending and tint are
  // then set identically for both modes, so that only the renderer differs.
  static bool Start(int hardware) {
    UseTestWindow(window_, hardware);
    EngineSystemState& e = SystemState();
    e.quit = 0;
    e.backgroundR = e.backgroundG = e.backgroundB = 0;
    SetCurrentCharsetIndex(1);
    if (StartGraphicsSystem() != 0) return false;
    SelectDrawTarget(BackScreen);
    SetBlendingMode(0, 255);
    SetDrawTint(255, 255, 255);
    return true;
  }
  static HWND window_;
};
HWND FontSoftware::window_ = nullptr;

// Draws one sample with a font of its own and returns the screen as 0xRRGGBB values. Blending is
// put back to opaque and the font deleted before returning, so samples do not influence each
// other.
std::vector<uint32_t> DrawSample(int type, int edgeSize, bool software, int blendMode, int blendParam) {
  const int font = CreateFontToHandle(nullptr, 20, -1, type, -1, edgeSize, 0, -1, -1);
  ClearDrawTarget(nullptr);
  SetBlendingMode(blendMode, blendParam);
  DrawTextWithFontHandle(12, 30, "Soft 描画", MakeScreenColor(255, 255, 255), font, MakeScreenColor(0, 255, 0), 0);
  SetBlendingMode(0, 255);
  DeleteFontHandle(font);
  std::vector<uint32_t> out;
  if (software) {
    // The software screen is ordinary memory and is read directly, without the batch flush and
    // pixel access the device path needs.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        out.push_back(reinterpret_cast<const uint32_t*>(PrimarySurfaceMemImg.pixels + y * PrimarySurfaceMemImg.base->pitch)[x] & 0xFFFFFF);
    return out;
  }
  FlushDrawBatch();
  RECT r{0, 0, kW, kH};
  PixelImage img{};
  if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return out;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out.push_back(reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF);
  EndScreenPixelAccess();
  return out;
}

TEST_F(FontSoftware, SoftwareScreenMatchesTheDevice) {
  // Taken before the first start and compared after the second stop, so the totals cover two
  // complete start and stop cycles.
  int bytes0 = 0, blocks0 = 0;
  GetMemTotals(&bytes0, &blocks0);
  ASSERT_TRUE(Start(1));
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  // The device samples are copies in vectors and remain usable after the graphics system has been
  // stopped.
  const std::vector<uint32_t> plain = DrawSample(0, -1, false, 0, 255);
  const std::vector<uint32_t> edged = DrawSample(1, 2, false, 0, 255);
  StopGraphicsSystem();

  ASSERT_TRUE(Start(0));
  ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
  ASSERT_EQ(0, GetFontRecord(GetDefaultFont())->textureMode);
  EXPECT_EQ(plain, DrawSample(0, -1, true, 0, 255));
  EXPECT_EQ(edged, DrawSample(1, 2, true, 0, 255));
  // Half-transparent text goes through the scratch image: the same pixels are touched,
  // each between the background and the text colour.
  const std::vector<uint32_t> half = DrawSample(0, -1, true, 1, 128);
  int lit = 0;
  for (size_t i = 0; i < half.size(); ++i) {
    ASSERT_EQ(plain[i] != 0, half[i] != 0) << i;
    if (half[i] == 0) continue;
    ++lit;
    // White at 128 of 255 over black gives a green of about 0x80; the limits leave 31 steps on
    // either side for rounding.
    const uint32_t g = (half[i] >> 8) & 0xFF;
    EXPECT_GT(g, 0x60u);
    EXPECT_LT(g, 0xA0u);
  }
  EXPECT_GT(lit, 60);
  StopGraphicsSystem();
  int bytes = 0, blocks = 0;
  GetMemTotals(&bytes, &blocks);
  EXPECT_EQ(bytes0, bytes);
  EXPECT_EQ(blocks0, blocks);
}

}  // namespace

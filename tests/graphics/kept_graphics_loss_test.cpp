// What the engine keeps for its own use, across a loss of the real Direct3D 9 device
// under Xvfb: a table of every graphic the engine makes for itself (the filters' work
// textures, the level filter's gamma graphic and the gradient map's table, the white
// stage graphic behind untextured blend modes, a font's glyph cache and edges, the mask
// screen), each used, then the device lost and recovered, then used again: the same
// pixels as before the loss. Each row runs after a recovery by the engine's default
// restore function and after one by a game's function that reloads nothing of its own.
// The software renderer's screens go through the same release and recovery (only its
// DirectDraw object and display mode go) and keep what was drawn on them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/mask_screen.h"
#include "engine/korvex.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

uint32_t Source(int x, int y) { return 0xFF000000u | uint32_t(x * 15 + 3) << 16 | uint32_t(y * 13 + 40) << 8 | uint32_t((x ^ y) * 11); }
uint32_t Gradient(int x, int) { return 0xFF000000u | uint32_t(x * 120) << 16 | uint32_t(250 - x * 100) << 8 | 9u; }

// A graphic loaded from a PNG in memory (its restore source the file image), or -1.
int Loaded(int w, int h, uint32_t (*pixel)(int, int)) {
  const Bytes png = MakePng(w, h, pixel);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  return LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 0);
}

// A drawable 16 x 16 graphic for a filter's result.
int Target() {
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.drawable = 1;
  settings.colorBits = 32;
  return MakeEmptyGraphic(&settings, 16, 16, 0, 0);
}

std::vector<uint32_t> ReadAll(int graphic) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!ReadGraphic(graphic, &px, &w, &h)) px.clear();
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

// A filter from a loaded source into a fresh target, the target's pixels read back.
std::vector<uint32_t> Filtered(int type, std::vector<int> params) {
  const int src = Loaded(16, 16, Source), dst = Target();
  std::vector<uint32_t> px;
  if (src != -1 && dst != -1 &&
      RunImageFilterArgs(0, src, -1, dst, 0, type, 0, 0, 16, 16, 0, 0, 0, 0, params.data(), int(params.size())) == 0)
    px = ReadAll(dst);
  DeleteGraphicHandle(src);
  DeleteGraphicHandle(dst);
  return px;
}

// The back buffer after `draw` on black.
std::vector<uint32_t> Drawn(const std::function<void()>& draw) {
  ResetDrawCase(255);
  draw();
  return ReadBackBuffer(0, 0, 64, 32);
}

int g_font = -1;

enum Renderers { kDevice = 1, kSoftware = 2, kBoth = 3 };
struct KeptRow {
  const char* what;
  int renderers;
  // Makes what it needs at its first call; every call draws or filters with it and
  // returns the pixels read back.
  std::function<std::vector<uint32_t>()> use;
};

const std::vector<KeptRow>& Rows() {
  static const std::vector<KeptRow> rows = {
      {"the filters' work textures (a gauss)", kBoth, [] { return Filtered(FilterGauss, {8, 100}); }},
      {"the level filter's gamma graphic", kBoth, [] { return Filtered(FilterLevel, {20, 230, 150, 10, 240}); }},
      {"the gradient map's table graphic", kBoth,
       [] {
         const int gradient = Loaded(3, 1, Gradient);
         std::vector<uint32_t> px = Filtered(FilterGradientMap, {gradient, 0});
         DeleteGraphicHandle(gradient);
         return px;
       }},
      {"the white stage graphic (blend mode 12)", kDevice,
       [] {
         return Drawn([] {
           SetBlendingMode(12, 255);
           DrawRectangle(4, 4, 40, 20, MakeScreenColor(10, 200, 30), 1);
           FlushDrawBatch();
           SetBlendingMode(0, 255);
         });
       }},
      {"a font's glyph cache and edges", kBoth,
       [] {
         if (g_font == -1) g_font = CreateFontToHandle(nullptr, 16, -1, 1, -1, 1, 0, -1, -1);
         return Drawn([] {
           DrawTextWithFontHandle(4, 4, "Kv8", MakeScreenColor(250, 240, 20), g_font, MakeScreenColor(20, 40, 200), 0);
         });
       }},
      {"the mask screen", kDevice,
       [] {
         // The mask is written once: what it holds must last.
         if (!MaskScreen().created) {
           MaskScreen().created = 1;
           if (CreateMaskScreenResources(1) != 0 || MaskScreen().buffer == nullptr) return std::vector<uint32_t>{};
           const MaskScreenState& m = MaskScreen();
           for (int y = 8; y < 24; ++y) std::memset(m.buffer + size_t(y) * m.pitch + 10, 1, 20);
           UpdateMaskImageTexture(nullptr);
         }
         return Drawn([] {
           SetMaskScreenUse(1);
           DrawBoxFilled(0, 0, 50, 30, MakeScreenColor(220, 30, 90));
           SetMaskScreenUse(0);
         });
       }},
      {"the software renderer's screens", kSoftware,
       [] {
         // Drawn at the first call only: what the screen holds must still be there.
         static bool drawn = false;
         if (!drawn) {
           ResetDrawCase(255);
           DrawBoxFilled(5, 5, 30, 20, MakeScreenColor(90, 160, 230));
           FlushDrawBatch();
           drawn = true;
         }
         return ReadBackBuffer(0, 0, 64, 32);
       }},
  };
  return rows;
}

int ReloadsNothing() { return 0; }

class KeptGraphicsLoss : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { window_ = OpenTestWindow("KorvexKeptLossTest", "kept graphics"); }
  static void TearDownTestSuite() { CloseTestWindow(window_); }
  void TearDown() override {
    RegisterRestoreFunction(nullptr);
    EndMaskScreen();
    if (g_font != -1) DeleteFontHandle(g_font);
    g_font = -1;
    StopGraphicsSystem();
  }
  static HWND window_;
};
HWND KeptGraphicsLoss::window_ = nullptr;

// Every row, used, lost, used again, after each kind of restore function.
TEST_P(KeptGraphicsLoss, EachIsTheSameAfterALoss) {
  const bool device = GetParam();
  UseTestWindow(window_, device ? 1 : 0);
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(device ? 1 : 0, GraphicsSystem().direct3DInUse);
  if (device) {
    ASSERT_EQ(1, D3DLayer().shadersOn) << "the filters' shader road needs the device's shaders";
  }
  for (const KeptRow& row : Rows()) {
    if ((row.renderers & (device ? kDevice : kSoftware)) == 0) continue;
    for (const bool gameFunction : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (gameFunction ? ", a game's restore function" : ", the default restore"));
      RegisterRestoreFunction(gameFunction ? ReloadsNothing : nullptr);
      const std::vector<uint32_t> before = row.use();
      ASSERT_FALSE(before.empty()) << "cannot be used";
      ASSERT_EQ(0, ReleaseGraphicsDevice());
      ASSERT_EQ(0, RecoverLostDevice());
      ASSERT_EQ(device ? 1 : 0, GraphicsSystem().direct3DInUse);
      const std::vector<uint32_t> after = row.use();
      ASSERT_EQ(before.size(), after.size());
      size_t differing = 0, first = 0;
      for (size_t i = before.size(); i-- > 0;)
        if (before[i] != after[i]) ++differing, first = i;
      EXPECT_EQ(0u, differing) << "pixels differ after the loss, the first at index " << first << ": "
                               << std::hex << after[first] << " instead of " << before[first];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, KeptGraphicsLoss, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Device" : "Software"; });

}  // namespace

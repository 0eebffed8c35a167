// Graphic storage on the real Direct3D 9 device under Wine (and the software renderer
// when hardware drawing is off): loads read back through the device, several tiles,
// the managed pool of the plain device, reload after the textures were re-created,
// drawable graphics, and a clean stop.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/korvex.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

uint32_t CellColor(int k) {
  return 0xFF000000u | static_cast<uint32_t>((k * 30 + 10) << 16 | (200 - k * 20) << 8 | (k * 25 + 5));
}
uint32_t SheetPixel(int x, int y) {
  if (x % 32 == 3 && y % 32 == 5) return 0xFFFF00FFu;
  return CellColor((y / 32) * 4 + x / 32);
}
uint32_t Pattern(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x + y) & 0xFF));
}

class GraphicDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = OpenTestWindow("KorvexGraphicTest", "graphics");
  }
  static void TearDownTestSuite() {
    StopGraphicsSystem();
    CloseTestWindow(window_);
  }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    EngineSystemState& e = SystemState();
    e.window = window_;
    e.windowed = 1;
    e.initialised = 0;  // the hardware switch is taken only before start-up
    SetUseHardwareRendering(1);
    e.initialised = 1;
    e.active = 1;
    e.quit = 0;
    e.osCode = OsWin7;
    e.scaleX = e.scaleY = 1.0;
    SetScreenMode(640, 480, 32, 0);
    SetUseHardwareRendering(1);
    SetFlipVBlankWait(0);
    sheet_ = TempPath("kvx_device_sheet.png");
    ASSERT_TRUE(WriteFileBytes(sheet_, MakePng(128, 64, SheetPixel)));
  }
  // One device serves the tests of the default configuration (a start costs seconds
  // under Wine); tests of another configuration stop it and have it stopped after them.
  void TearDown() override {
    DeleteAllGraphics();
    if (stopAfter_) StopGraphicsSystem();
    G_D3D_SetCreateHooks(nullptr);
    SystemState().initialised = 0;
    SetUseHardwareRendering(1);
    SystemState().initialised = 1;
    std::remove(sheet_.c_str());
  }
  void Restart() {
    StopGraphicsSystem();
    stopAfter_ = true;
  }
  void Start() {
    ASSERT_EQ(StartGraphicsSystem(), 0);
    SetColorKey(255, 0, 255);
  }
  void ExpectSheetCells(const int* cells, bool keyTransparent, uint32_t mask = 0xFFFFFF) {
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      std::vector<uint32_t> px;
      int w, h;
      ASSERT_TRUE(ReadGraphic(cells[k], &px, &w, &h));
      ASSERT_EQ(w, 32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = px[static_cast<size_t>(y) * w + x];
          if (x == 3 && y == 5) {
            if (keyTransparent) {
              ASSERT_EQ(v >> 24, 0u);
            }
            continue;
          }
          ASSERT_EQ(v & mask, CellColor(k) & mask) << x << "," << y;
        }
    }
  }
  static HWND window_;
  std::string sheet_;
  bool stopAfter_ = false;
};
HWND GraphicDevice::window_ = nullptr;

TEST_F(GraphicDevice, DefaultPoolTexturesReadBack) {
  Start();
  ASSERT_EQ(GraphicsSystem().direct3DInUse, 1);
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(48, 20, &image), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) {
      uint32_t c = Pattern(x, y);
      SetPixelImagePixel(&image, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
    }
  int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  if (D3DObj().deviceEx != nullptr) {
    EXPECT_EQ(GetGraphicRecord(g)->storage->desc.managedPool, 0);
  }
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) ASSERT_EQ(px[y * 48 + x] & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF) << x << "," << y;
  RECT r{16, 4, 40, 12};
  PixelImage part{};
  ASSERT_EQ(ReadGraphicIntoPixelImage(g, &part, &r), 0);
  EXPECT_EQ(GetPixelImagePixelArgb(&part, 0, 0) & 0xFFFFFF, Pattern(16, 4) & 0xFFFFFF);
  FreePixelImage(&part);
  FreePixelImage(&image);
}

// A staging texture made anew (the pool let go of its textures at a load batch's end)
// carries only the rectangle an upload wrote into the graphic: the rest of the texture
// keeps what earlier uploads put there, as a glyph cache filled a glyph at a time needs.
TEST_F(GraphicDevice, AnUploadThroughANewStagingTextureLeavesTheRestOfTheGraphic) {
  Start();
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(48, 20, &image), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) {
      const uint32_t c = Pattern(x, y);
      SetPixelImagePixel(&image, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
    }
  const int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  if (GetGraphicRecord(g)->storage->desc.managedPool) GTEST_SKIP() << "managed textures take no staging texture";
  // The present that follows the load keeps the pool; the idle ones after it end the batch.
  EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0);
  for (int i = 1; i < kStagingIdlePresents; ++i) ASSERT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0) << i;
  EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 1);
  EXPECT_EQ(GetTempTexturePoolCount(), 0);
  PixelImage patch{};
  ASSERT_EQ(MakeOneColourImage(6, 4, 0x12, 0x34, 0x56, &patch), 0);
  RECT all{0, 0, 6, 4};
  ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &patch, nullptr, &all, 20, 8, g), 0);
  EXPECT_EQ(GetTempTexturePoolCount(), 1);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  int wrong = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) {
      const bool inPatch = x >= 20 && x < 26 && y >= 8 && y < 12;
      wrong += (px[y * 48 + x] & 0xFFFFFF) != (inPatch ? 0x123456u : Pattern(x, y) & 0xFFFFFF);
    }
  EXPECT_EQ(wrong, 0) << "of " << 48 * 20 << " pixels";
  FreePixelImage(&patch);
  FreePixelImage(&image);
}

// A patch written through a staging texture on the device, fresh (the pool let go of
// its textures) or holding another graphic's levels: every level outside the patch keeps
// the graphic's pixels. A graphic with a full mip chain drawn at half and a quarter of
// its size shows red around the patch's green, and one whose size is no power of two
// keeps its own pixels beside a patch that reaches its right and bottom edges.
TEST_F(GraphicDevice, PatchesThroughStagingTexturesLeaveEveryLevelOutsideThem) {
  Start();
  ASSERT_EQ(GraphicsSystem().direct3DInUse, 1);
  struct Case {
    const char* name;
    int width, height, mips, patchX, patchY, patchW, patchH;
    bool fresh;
  };
  const Case cases[] = {{"mip chain, fresh", 32, 32, -1, 8, 8, 8, 8, true},
                        {"mip chain, reused", 32, 32, -1, 8, 8, 8, 8, false},
                        {"37x23 to the edges, fresh", 37, 23, 0, 29, 15, 8, 8, true},
                        {"37x23 to the edges, reused", 37, 23, 0, 29, 15, 8, 8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelImage red{}, blue{}, green{};
    ASSERT_EQ(MakeOneColourImage(c.width, c.height, 255, 0, 0, &red), 0);
    ASSERT_EQ(MakeOneColourImage(c.width, c.height, 0, 0, 255, &blue), 0);
    ASSERT_EQ(MakeOneColourImage(c.patchW, c.patchH, 0, 255, 0, &green), 0);
    GraphicLoadParams settings;
    InitGraphicLoadParams(&settings);
    settings.create.mipLevels = c.mips;
    const int g = LoadGraphicFromPixelImageWithParams(&settings, 0, -1, &red, nullptr, 0, 0, 0, 0);
    const int other = LoadGraphicFromPixelImageWithParams(&settings, 0, -1, &blue, nullptr, 0, 0, 0, 0);
    ASSERT_NE(g, -1);
    ASSERT_NE(other, -1);
    if (GetGraphicRecord(g)->storage->desc.managedPool) GTEST_SKIP() << "managed textures take no staging texture";
    if (c.mips == -1) ASSERT_GT(GetGraphicRecord(g)->storage->mipLevels, 2);
    if (c.fresh) {
      for (int i = 0; i <= kStagingIdlePresents; ++i) G_D3D_ReleaseStagingAfterLoadBatch();
      ASSERT_EQ(GetTempTexturePoolCount(), 0);
    }
    RECT all{0, 0, c.patchW, c.patchH};
    ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &green, nullptr, &all, c.patchX, c.patchY, g), 0);
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= c.patchX && x < c.patchX + c.patchW && y >= c.patchY && y < c.patchY + c.patchH;
        wrong += (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF) != (in ? 0x00FF00u : 0xFF0000u);
      }
    EXPECT_EQ(wrong, 0) << "of " << w * h << " pixels";
    if (c.mips == -1) {
      ClearDrawTarget(nullptr);
      SetDrawFilterMode(2);
      DrawGraphicStretched(0, 0, 16, 16, g, 0);
      DrawGraphicStretched(0, 20, 8, 28, g, 0);
      SetDrawFilterMode(0);
      const std::vector<uint32_t> back = ReadBackBuffer(0, 0, 16, 28);
      auto at = [&](int x, int y) { return back[static_cast<size_t>(y) * 16 + x] & 0xFFFFFF; };
      for (const int* p : {(const int[2]){1, 1}, (const int[2]){14, 2}, (const int[2]){2, 13}, (const int[2]){13, 13}})
        EXPECT_EQ(at(p[0], p[1]), 0xFF0000u) << "half size at " << p[0] << "," << p[1];
      EXPECT_EQ(at(5, 5), 0x00FF00u) << "half size, the patch";
      EXPECT_EQ(at(0, 20), 0xFF0000u) << "quarter size";
      EXPECT_EQ(at(7, 27), 0xFF0000u) << "quarter size";
    }
    DeleteGraphicHandle(g);
    DeleteGraphicHandle(other);
    FreePixelImage(&red);
    FreePixelImage(&blue);
    FreePixelImage(&green);
  }
}

// A DDS with its own levels whose header pitch is wider than its rows (padding bytes
// white): every level reaches the texture from its own place in the file, so drawn at
// half and a quarter of its size with mip filtering the second level's green and the
// third level's blue show, as a file packed at its widths shows them.
TEST_F(GraphicDevice, DdsLevelsAfterAWidePitchUploadFromTheirOwnPlace) {
  Start();
  ASSERT_EQ(GraphicsSystem().direct3DInUse, 1);
  const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  for (int pad : {0, 16}) {
    SCOPED_TRACE(pad);
    fixture::DdsSpec spec;
    spec.width = spec.height = 16;
    spec.flags = 0x1007 | 0x20000 | 0x8;
    spec.pitch = static_cast<uint32_t>(16 * 4 + pad);
    spec.mipCount = 3;
    spec.pfFlags = 0x41;
    spec.rgbBits = 32;
    spec.masks[0] = 0xFF0000, spec.masks[1] = 0xFF00, spec.masks[2] = 0xFF, spec.masks[3] = 0xFF000000;
    spec.caps = 0x1000 | 0x8 | 0x400000;
    fixture::Bytes data;
    for (int level = 0, side = 16; level < 3; ++level, side /= 2)
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) fixture::Put32(data, colours[level]);
        if (level == 0) data.insert(data.end(), static_cast<size_t>(pad), 0xFF);
      }
    const fixture::Bytes dds = fixture::BuildDds(spec, data);
    GraphicLoadParams settings;
    InitGraphicLoadParams(&settings);
    const int g = LoadGraphicFromMemoryWithParams(&settings, 0, -1, dds.data(), static_cast<int>(dds.size()), nullptr,
                                                  0, 0, 0, 0);
    ASSERT_NE(g, -1);
    ASSERT_EQ(GetGraphicRecord(g)->storage->mipLevels, 3);
    ClearDrawTarget(nullptr);
    SetDrawFilterMode(2);
    DrawGraphicStretched(0, 0, 16, 16, g, 0);
    DrawGraphicStretched(0, 20, 8, 28, g, 0);
    DrawGraphicStretched(0, 40, 4, 44, g, 0);
    SetDrawFilterMode(0);
    const std::vector<uint32_t> px = ReadBackBuffer(0, 0, 16, 44);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 16 + x]; };
    auto channel = [](uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
    const uint32_t full = at(8, 8), half = at(4, 24), quarter = at(2, 42);
    EXPECT_EQ(full & 0xFFFFFF, 0xFF0000u);
    EXPECT_GT(channel(half, 8), channel(half, 16)) << std::hex << half;
    EXPECT_GT(channel(half, 8), channel(half, 0)) << std::hex << half;
    EXPECT_GT(channel(quarter, 0), channel(quarter, 16)) << std::hex << quarter;
    EXPECT_GT(channel(quarter, 0), channel(quarter, 8)) << std::hex << quarter;
    DeleteGraphicHandle(g);
  }
}

TEST_F(GraphicDevice, DividedPngLoadReadsBackEveryCell) {
  Start();
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  ExpectSheetCells(cells, true);
  const std::string missing = TempPath("kvx_device_missing.png");
  const int live = GetGraphicTableInfo().liveCount;
  int more[8];
  EXPECT_EQ(LoadDivGraphicFromFile(missing.c_str(), 8, 4, 2, 32, 32, more, 1), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
}

TEST_F(GraphicDevice, SeveralTilesReadBackSeamlessly) {
  Start();
  const int savedWidth = D3DLayer().maxTextureWidth, savedHeight = D3DLayer().maxTextureHeight;
  D3DLayer().maxTextureWidth = D3DLayer().maxTextureHeight = 64;  // force tiling
  struct Restore {
    int w, h;
    ~Restore() { D3DLayer().maxTextureWidth = w, D3DLayer().maxTextureHeight = h; }
  } restore{savedWidth, savedHeight};
  const std::string name = TempPath("kvx_device_big.png");
  ASSERT_TRUE(WriteFileBytes(name, MakePng(200, 100, Pattern)));
  int g = -1;
  ASSERT_EQ(LoadDivGraphicFromFile(name.c_str(), 1, 1, 1, 200, 100, &g, 1), 0);
  EXPECT_EQ(GetGraphicRecord(g)->storage->tileCount, 12);  // columns 64, 64, 64, 8 by rows 64, 32, 8
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(px[y * 200 + x] & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF) << x << "," << y;
  int d = CreateDerivedGraphic(50, 40, 60, 50, g);  // across four tiles
  ASSERT_TRUE(ReadGraphic(d, &px, &w, &h));
  EXPECT_EQ(GetGraphicRecord(d)->drawTileCount, 4);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(px[y * 60 + x] & 0xFFFFFF, Pattern(x + 50, y + 40) & 0xFFFFFF);
  std::remove(name.c_str());
}

TEST_F(GraphicDevice, ManagedPoolOfThePlainDevice) {
  D3DCreateHooks hooks{};
  hooks.exMissing = 1;
  Restart();
  G_D3D_SetCreateHooks(&hooks);
  Start();
  ASSERT_EQ(D3DObj().deviceEx, nullptr);
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  EXPECT_EQ(GetGraphicRecord(cells[0])->storage->desc.managedPool, 1);
  ExpectSheetCells(cells, true);
  EXPECT_EQ(GetTempTexturePoolCount(), 0);  // managed uploads lock the texture itself
}

TEST_F(GraphicDevice, ReloadAfterTheTexturesWereRecreated) {
  Start();
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  // A second image of the same texture size shares the temporary texture.
  const std::string other = TempPath("kvx_device_other.png");
  ASSERT_TRUE(WriteFileBytes(other, MakePng(128, 64, Pattern)));
  int g = -1;
  ASSERT_EQ(LoadDivGraphicFromFile(other.c_str(), 1, 1, 1, 128, 64, &g, 1), 0);
  G_D3D_ReleaseAllGraphicTextures();
  ASSERT_EQ(G_D3D_RecreateAllGraphicTextures(), 0);
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  ExpectSheetCells(cells, true);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) ASSERT_EQ(px[y * 128 + x] & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF);
  // A part uploaded through the temporary texture the other image used last changes
  // only that part of the tile.
  PixelImage small{};
  ASSERT_EQ(MakeOneColourImage(4, 4, 1, 2, 3, &small), 0);
  RECT part{0, 0, 4, 4};
  ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &small, nullptr, &part, 8, 8, cells[5]), 0);
  FreePixelImage(&small);
  ASSERT_TRUE(ReadGraphic(cells[5], &px, &w, &h));
  EXPECT_EQ(px[8 * 32 + 8] & 0xFFFFFF, 0x010203u);
  EXPECT_EQ(px[20 * 32 + 20] & 0xFFFFFF, CellColor(5) & 0xFFFFFF);
  const int others[7] = {cells[0], cells[1], cells[2], cells[3], cells[4], cells[6], cells[7]};
  for (int k = 0; k < 7; ++k) {
    ASSERT_TRUE(ReadGraphic(others[k], &px, &w, &h));
    EXPECT_EQ(px[20 * 32 + 20] & 0xFFFFFF, CellColor(k < 5 ? k : k + 1) & 0xFFFFFF) << k;
  }
  std::remove(other.c_str());
}

TEST_F(GraphicDevice, DrawableGraphicFillsAndReadsBack) {
  Start();
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  int g = MakeEmptyGraphic(&s, 40, 30, 0, 0);
  ASSERT_NE(g, -1);
  ASSERT_EQ(FillGraphicColor(g, 10, 200, 30, 255), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x0AC81Eu);
  EXPECT_EQ(px[29 * 40 + 39] & 0xFFFFFF, 0x0AC81Eu);
  // An image transferred into it through the offscreen surface.
  PixelImage image{};
  ASSERT_EQ(MakeOneColourImage(8, 8, 1, 2, 3, &image), 0);
  RECT r{0, 0, 8, 8};
  ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &image, nullptr, &r, 4, 4, g), 0);
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  EXPECT_EQ(px[4 * 40 + 4] & 0xFFFFFF, 0x010203u);
  EXPECT_EQ(px[3 * 40 + 3] & 0xFFFFFF, 0x0AC81Eu);
  // A plain graphic is not filled.
  int plain = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(plain, -1);
  EXPECT_EQ(FillGraphicColor(plain, 255, 255, 255, 255), 0);
  ASSERT_TRUE(ReadGraphic(plain, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x010203u);
  FreePixelImage(&image);
}

TEST_F(GraphicDevice, ScreenRectanglesCopyIntoGraphics) {
  Start();
  EngineSystemState& e = SystemState();
  e.backgroundR = 10, e.backgroundG = 20, e.backgroundB = 30;
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  ASSERT_EQ(ClearDrawTarget(nullptr), 0);
  e.backgroundR = e.backgroundG = e.backgroundB = 0;
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  const int drawable = MakeEmptyGraphic(&s, 40, 30, 0, 0);
  PixelImage image{};
  ASSERT_EQ(MakeOneColourImage(40, 30, 200, 100, 50, &image), 0);
  const int plain = CreateGraphicFromPixelImages(&image, nullptr, 0);
  FreePixelImage(&image);
  ASSERT_NE(drawable, -1);
  ASSERT_NE(plain, -1);
  RECT r{5, 5, 25, 15};
  for (int g : {drawable, plain}) {
    SCOPED_TRACE(g == drawable ? "drawable" : "plain");
    ASSERT_EQ(CopyScreenRectToGraphic(BackScreen, r.left, r.top, r.right, r.bottom, 2, 3, g), 0);
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
    EXPECT_EQ(px[3 * 40 + 2] & 0xFFFFFF, 0x0A141Eu);
    EXPECT_EQ(px[12 * 40 + 21] & 0xFFFFFF, 0x0A141Eu);
    EXPECT_NE(px[13 * 40 + 22] & 0xFFFFFF, 0x0A141Eu);  // just past the copied rectangle
    EXPECT_NE(px[0] & 0xFFFFFF, 0x0A141Eu);
  }
  // Too large for the graphic; a capture must match the graphic's size exactly.
  RECT big{0, 0, 40, 30};
  EXPECT_EQ(G_D3D_CopySurfaceRectToGraphic(BackScreen, &big, 1, 0, plain), -1);
  EXPECT_EQ(CopyScreenRectToGraphic(BackScreen, 0, 0, 40, 30, 1, 0, plain), -1);
  EXPECT_EQ(CaptureDrawScreenToGraphic(0, 0, 41, 30, plain), -1);
  EXPECT_EQ(CaptureDrawScreenToGraphic(0, 0, 40, 29, plain), -1);
  ASSERT_EQ(CaptureDrawScreenToGraphic(100, 100, 140, 130, plain), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(plain, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x0A141Eu);
  EXPECT_EQ(px[29 * 40 + 39] & 0xFFFFFF, 0x0A141Eu);
}

// The rectangle must fit the named source itself, not only the current draw target,
// and the copy never lands before the destination's first pixel.
TEST_F(GraphicDevice, ScreenCopiesCheckTheNamedSourceAndTheDestinationPosition) {
  Start();
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  const int source = MakeEmptyGraphic(&s, 16, 16, 0, 0);
  const int destination = MakeEmptyGraphic(&s, 40, 30, 0, 0);
  ASSERT_NE(source, -1);
  ASSERT_NE(destination, -1);
  EXPECT_EQ(CopyScreenRectToGraphic(source, 0, 0, 20, 20, 0, 0, destination), -1);
  EXPECT_EQ(CopyScreenRectToGraphic(source, 0, 0, 16, 17, 0, 0, destination), -1);
  EXPECT_EQ(CopyScreenRectToGraphic(source, 0, 0, 16, 16, 0, 0, destination), 0);
  EXPECT_EQ(CopyScreenRectToGraphic(BackScreen, 0, 0, 10, 10, -1, 0, destination), -1);
  EXPECT_EQ(CopyScreenRectToGraphic(BackScreen, 0, 0, 10, 10, 0, -1, destination), -1);
  EXPECT_EQ(CopyScreenRectToGraphic(BackScreen, 0, 0, 10, 10, 30, 20, destination), 0);

  RECT r{0, 0, 20, 20};
  PixelImage image{};
  EXPECT_EQ(BeginScreenPixelAccess(&r, &image, source, 1, 0), -1);
  // Nothing was left open: the back screen can be read at once.
  ASSERT_EQ(BeginScreenPixelAccess(&r, &image, BackScreen, 1, 0), 0);
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(EndScreenPixelAccess(), 0);
}

TEST_F(GraphicDevice, DrawableGraphicAsDrawTarget) {
  Start();
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  const int target = MakeEmptyGraphic(&s, 64, 48, 0, 0);
  ASSERT_NE(target, -1);
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(8, 8, &image), 0);
  const int plain = CreateGraphicFromPixelImages(&image, nullptr, 0);
  FreePixelImage(&image);
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  EXPECT_EQ(SelectDrawTarget(plain), -1);  // not drawable: refused, target unchanged
  EXPECT_EQ(Settings().drawTarget, BackScreen);
  ASSERT_EQ(SelectDrawTarget(target), 0);
  EXPECT_EQ(Settings().targetWidth, 64);
  EXPECT_EQ(Settings().targetHeight, 48);
  EngineSystemState& e = SystemState();
  e.backgroundR = 50, e.backgroundG = 100, e.backgroundB = 150;
  RECT part{8, 8, 24, 16};
  ASSERT_EQ(ClearDrawTarget(&part), 0);
  e.backgroundR = e.backgroundG = e.backgroundB = 0;
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(target, &px, &w, &h));
  EXPECT_EQ(px[8 * 64 + 8] & 0xFFFFFF, 0x326496u);
  EXPECT_EQ(px[15 * 64 + 23] & 0xFFFFFF, 0x326496u);
  EXPECT_EQ(px[16 * 64 + 24] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0u);
  // Deleting the current target selects FrontScreen.
  ASSERT_EQ(SelectDrawTarget(target), 0);
  DeleteGraphicHandle(target);
  EXPECT_EQ(Settings().drawTarget, FrontScreen);
}

TEST_F(GraphicDevice, StopReleasesEverything) {
  Restart();
  LeakWatch leaks;
  Start();
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  EXPECT_GE(GetTempTexturePoolCount(), D3DObj().deviceEx != nullptr ? 1 : 0);
  ASSERT_EQ(StopGraphicsSystem(), 0);
  EXPECT_EQ(D3DObj().finalDeviceRefs, 0u);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, 0);
  EXPECT_EQ(GetTempTexturePoolCount(), 0);
  leaks.Check();
}

TEST_F(GraphicDevice, SoftwareRendererStorage) {
  Restart();
  SystemState().initialised = 0;
  SetUseHardwareRendering(0);
  SystemState().initialised = 1;
  Start();
  ASSERT_EQ(GraphicsSystem().direct3DInUse, 0);
  int cells[8];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 32, 32, cells, 1), 0);
  EXPECT_EQ(GetGraphicRecord(cells[0])->storage->desc.software, 1);
  // A 16-bit software screen keeps 5, 6 and 5 bits of each channel.
  const uint32_t mask = GetGraphicRecord(cells[0])->storage->desc.colorBits == 16 ? 0xF8FCF8u : 0xFFFFFFu;
  ExpectSheetCells(cells, false, mask);
  for (int k = 0; k < 8; ++k) FillGraphicColor(cells[k], 0, 0, 0, 0);
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  ExpectSheetCells(cells, false, mask);
}

// A GDI bitmap as transfer source (bitmap mode), on both renderers: a DIB section's
// pixels land in the graphic as they are; a bitmap without pixels in memory and a format
// of another depth than the bitmap's are refused.
TEST_F(GraphicDevice, GdiBitmapsTransferIntoGraphics) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 8;
  info.bmiHeader.biHeight = -4;  // top-down: rows as the image's
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, dib);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) static_cast<uint32_t*>(bits)[y * 8 + x] = Pattern(x, y) & 0xFFFFFF;
  HDC screen = GetDC(nullptr);
  HBITMAP device = CreateCompatibleBitmap(screen, 8, 4);
  ReleaseDC(nullptr, screen);
  ColorFormat format{}, deeper{};
  SetColorFormatFromMasks(&format, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  SetColorFormatFromMasks(&deeper, 24, 0xFF0000, 0xFF00, 0xFF, 0);
  for (int hardware : {1, 0}) {
    SCOPED_TRACE(hardware ? "Direct3D" : "software");
    Restart();
    SystemState().initialised = 0;
    SetUseHardwareRendering(hardware);
    SystemState().initialised = 1;
    Start();
    ASSERT_EQ(hardware, GraphicsSystem().direct3DInUse);
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    settings.drawable = 1;
    const int g = MakeEmptyGraphic(&settings, 8, 4, 0, 0);
    ASSERT_NE(-1, g);
    ASSERT_EQ(0, TransferImageToGraphicAt(&format, dib, nullptr, 1, nullptr, nullptr, 0, 0, g, 0, 0));
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
    ASSERT_EQ(32u, px.size());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(Pattern(x, y) & 0xFFFFFF, px[size_t(y) * 8 + x] & 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(-1, TransferImageToGraphicAt(&format, device, nullptr, 1, nullptr, nullptr, 0, 0, g, 0, 0));
    EXPECT_EQ(-1, TransferImageToGraphicAt(&deeper, dib, nullptr, 1, nullptr, nullptr, 0, 0, g, 0, 0));
    EXPECT_EQ(-1, TransferImageToGraphicAt(&format, nullptr, nullptr, 1, nullptr, nullptr, 0, 0, g, 0, 0));
    DeleteGraphicHandle(g);
  }
  DeleteObject(device);
  DeleteObject(dib);
}

}  // namespace


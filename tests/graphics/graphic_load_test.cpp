// Loading, upload and reload over the memory-backed texture device and the software
// renderer: divided loads of generated files, companion alpha files, bad input,
// padding, DXT pass-through, mip levels, the temporary texture pool and reload from
// restore sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

std::vector<std::string> g_log;
int CaptureLog(const char* text) {
  g_log.emplace_back(text);
  return 0;
}
int CountLog(const std::string& line) {
  int n = 0;
  for (const std::string& l : g_log) n += l == line ? 1 : 0;
  return n;
}

// Opens of each name through the file-access table.
std::vector<std::string> g_opens;
FileAccessTable g_realTable;
StreamHandle CountingOpen(const char* name, int useCache, int unused, int asyncRead) {
  g_opens.emplace_back(name);
  return g_realTable.open(name, useCache, unused, asyncRead);
}
int CountOpens(const std::string& fragment) {
  int n = 0;
  for (const std::string& s : g_opens) n += s.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

constexpr int kCellW = 32, kCellH = 32, kAcross = 4, kDown = 2, kCells = 8;
constexpr uint32_t kMagenta = 0xFF00FF;

uint32_t CellColor(int k) {
  return 0xFF000000u | static_cast<uint32_t>((k * 30 + 10) << 16 | (200 - k * 20) << 8 | (k * 25 + 5));
}
// Every cell one colour, with one magenta pixel at (3, 5) of the cell.
uint32_t SheetPixel(int x, int y) {
  if (x % kCellW == 3 && y % kCellH == 5) return 0xFF000000u | kMagenta;
  return CellColor((y / kCellH) * kAcross + x / kCellW);
}

class GraphicLoad : public ::testing::TestWithParam<bool> {  // true: Direct3D storage
 protected:
  void SetUp() override {
    StartTestGraphics(GetParam(), &device_);
    leaks_.Restart();
    g_log.clear();
    SetGraphicsLogSink(CaptureLog);
    sheet_ = TempPath(std::string("kvx_sheet_") + (GetParam() ? "d" : "s") + ".png");
    ASSERT_TRUE(WriteFileBytes(sheet_, MakePng(kAcross * kCellW, kDown * kCellH, SheetPixel)));
  }
  void TearDown() override {
    DeleteAllGraphics();
    G_D3D_DestroyTempTexturePool();
    leaks_.Check();
    EXPECT_EQ(device_.liveObjects, 0);
    SetGraphicsLogSink(nullptr);
    StopTestGraphics();
    std::remove(sheet_.c_str());
  }
  bool D3D() const { return GetParam(); }
  // Every cell reads back its colour; the magenta pixel is transparent (Direct3D) or
  // stays the key colour (software, which keys on the colour itself).
  void ExpectCells(const int* cells, bool mirrored) {
    for (int k = 0; k < kCells; ++k) {
      SCOPED_TRACE(k);
      std::vector<uint32_t> px;
      int w = 0, h = 0;
      ASSERT_TRUE(ReadGraphic(cells[k], &px, &w, &h));
      ASSERT_EQ(w, kCellW);
      ASSERT_EQ(h, kCellH);
      const int keyX = mirrored ? kCellW - 1 - 3 : 3;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t v = px[static_cast<size_t>(y) * w + x];
          if (x == keyX && y == 5) {
            if (D3D()) {
              ASSERT_EQ(v >> 24, 0u);
            } else {
              ASSERT_EQ(v & 0xFFFFFF, kMagenta);
            }
            continue;
          }
          ASSERT_EQ(v & 0xFFFFFF, CellColor(k) & 0xFFFFFF) << x << "," << y;
          if (D3D()) {
            ASSERT_EQ(v >> 24, 0xFFu);
          }
        }
    }
  }
  FakeDevice device_;
  LeakWatch leaks_;
  std::string sheet_;
};

TEST_P(GraphicLoad, DividedLoadCellsReadBackTheirColours) {
  const int live = GetGraphicTableInfo().liveCount;
  int cells[kCells];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 1), 0);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live + kCells);  // the whole-image graphic is gone
  ExpectCells(cells, false);
  // One storage shared by all cells, at the cell positions.
  GraphicRecord* r = GetGraphicRecord(cells[5]);
  EXPECT_EQ(r->storageX, 32);
  EXPECT_EQ(r->storageY, 32);
  EXPECT_EQ(r->storage, GetGraphicRecord(cells[0])->storage);
  EXPECT_EQ(r->storage->refCount, kCells);
  for (int k = 0; k < kCells; ++k) DeleteGraphicHandle(cells[k]);

  // Reverse: cells numbered from the right of the mirrored image, so each cell shows
  // its own colour mirrored.
  ASSERT_EQ(LoadDivGraphicFromFileEx(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 0, 1), 0);
  ExpectCells(cells, true);
  EXPECT_EQ(GetGraphicRecord(cells[0])->storageX, 96);
}

TEST_P(GraphicLoad, CompanionAlphaFileGivesAlphaFromItsRed) {
  const std::string name = TempPath(std::string("kvx_pic_") + (D3D() ? "d" : "s") + ".png");
  const std::string alpha = TempPath(std::string("kvx_pic_") + (D3D() ? "d" : "s") + "_a.png");
  auto colour = [](int, int) { return 0xFF336699u; };
  auto red = [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(((x * 16 + y) & 0xFF) << 16) | 0x0000FFu; };
  ASSERT_TRUE(WriteFileBytes(name, MakePng(16, 8, colour)));
  ASSERT_TRUE(WriteFileBytes(alpha, MakePng(16, 8, red)));
  int cells[2];
  ASSERT_EQ(LoadDivGraphicFromFile(name.c_str(), 2, 2, 1, 8, 8, cells, 1), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(cells[1], &px, &w, &h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t v = px[static_cast<size_t>(y) * w + x];
      EXPECT_EQ(v & 0xFFFFFF, 0x336699u);
      if (D3D()) {
        EXPECT_EQ(v >> 24, static_cast<uint32_t>(((x + 8) * 16 + y) & 0xFF)) << x << "," << y;
      }
    }
  std::remove(name.c_str());
  std::remove(alpha.c_str());
}

TEST_P(GraphicLoad, BadInputFailsCleanly) {
  const int live = GetGraphicTableInfo().liveCount;
  int cells[kCells];
  const std::string missing = TempPath("kvx_no_such_file.png");
  EXPECT_EQ(LoadDivGraphicFromFile(missing.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 1), -1);
  EXPECT_EQ(CountLog("画像ファイル " + missing + " のロードに失敗しました\n"), 1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  for (int k = 0; k < kCells; ++k) EXPECT_EQ(IsValidGraphicHandle(cells[k]), 0);

  const std::string corrupt = TempPath("kvx_corrupt.png");
  Bytes bytes = MakePng(64, 64, SheetPixel);
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(WriteFileBytes(corrupt, bytes));
  EXPECT_EQ(LoadDivGraphicFromFile(corrupt.c_str(), 4, 2, 2, 32, 32, cells, 1), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  std::remove(corrupt.c_str());

  // No file name, and no memory image whatever size it states: nothing to read.
  EXPECT_EQ(LoadDivGraphicFromFile(nullptr, kCells, kAcross, kDown, kCellW, kCellH, cells, 1), -1);
  for (int size : {1, 100, 0x7FFFFFFF})
    EXPECT_EQ(LoadDivGraphicFromMemory(nullptr, size, 1, 1, 1, 8, 8, cells, 0, 0, nullptr, 0), -1) << size;
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  // A companion alpha image that is not there gives no alpha, whatever size it states.
  const Bytes small = MakePng(8, 8, SheetPixel);
  EXPECT_EQ(LoadDivGraphicFromMemory(small.data(), int(small.size()), 1, 1, 1, 8, 8, cells, 0, 0, nullptr, 100), 0);
  EXPECT_EQ(IsValidGraphicHandle(cells[0]), 1);
  DeleteGraphicHandle(cells[0]);

  // Zero counts and sizes: refused before anything is created.
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 0, 2, 32, 32, cells, 1), -1);
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 0, 4, 2, 32, 32, cells, 1), -1);
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, 2, 0, 32, cells, 1), -1);
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 4, -1, 32, 32, cells, 1), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);

  // Counts the graphic table cannot hold, and sizes whose products overflow.
  std::vector<int> many(40000);
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 40000, 200, 200, 1, 1, many.data(), 1), -1);
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 4, 2, 2, 0x40000000, 0x40000000, cells, 1), -1);
  EXPECT_EQ(LoadDivGraphicFromFileEx(sheet_.c_str(), 4, 0x7FFFFFFF, 1, 0x7FFFFFFF, 2, cells, 0, 1), -1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);

  // Cells past the image: the cutting fails and every cell goes.
  g_log.clear();
  EXPECT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 8, 8, 1, 32, 32, cells, 1), -1);
  EXPECT_EQ(CountLog("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n"), 1);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);

  // More cells than across x down: the extra handles have no storage and are refused.
  int more[10];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), 10, kAcross, kDown, kCellW, kCellH, more, 1), 0);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live + 10);
  PixelImage img{};
  EXPECT_EQ(ReadGraphicIntoPixelImage(more[9], &img, nullptr), -1);
  EXPECT_EQ(FillGraphicColor(more[8], 1, 2, 3, 4), -1);
  EXPECT_EQ(GetGraphicTextureSize(more[8], nullptr, nullptr), -1);
  EXPECT_EQ(CreateDerivedGraphic(0, 0, 1, 1, more[9]), -1);
  RECT r{0, 0, 4, 4};
  EXPECT_EQ(ReadGraphicIntoPixelImage(more[0], &img, &r), 0);
  FreePixelImage(&img);
  RECT outside{30, 30, 33, 33};
  EXPECT_EQ(ReadGraphicIntoPixelImage(more[0], &img, &outside), -1);  // not inside the graphic
}

TEST_P(GraphicLoad, ReloadDecodesEachFileOnceAndSkipsLostFiles) {
  int cells[kCells];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 1), 0);
  const std::string other = TempPath(std::string("kvx_other_") + (D3D() ? "d" : "s") + ".bmp");
  ASSERT_TRUE(WriteFileBytes(other, MakeBmp(20, 10, [](int x, int) { return x < 10 ? 0xFF102030u : 0xFF405060u; })));
  int single = -1;
  ASSERT_EQ(LoadDivGraphicFromFile(other.c_str(), 1, 1, 1, 20, 10, &single, 1), 0);
  // A reverse load and a derived graphic cut from a cell.
  int reversed[kCells];
  ASSERT_EQ(LoadDivGraphicFromFileEx(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, reversed, 0, 1), 0);
  int derived = CreateDerivedGraphic(8, 4, 16, 16, cells[6]);
  ASSERT_NE(derived, -1);
  EXPECT_EQ(GetGraphicRecord(derived)->sourceX, 64 + 8);

  auto wipe = [&]() {
    if (D3D()) {
      G_D3D_ReleaseAllGraphicTextures();
      ASSERT_EQ(G_D3D_RecreateAllGraphicTextures(), 0);
    } else {
      for (int k = 0; k < kCells; ++k) FillGraphicColor(cells[k], 0, 0, 0, 0);
      FillGraphicColor(single, 0, 0, 0, 0);
      for (int k = 0; k < kCells; ++k) FillGraphicColor(reversed[k], 0, 0, 0, 0);
    }
  };
  wipe();
  g_log.clear();
  g_realTable = *GetFileAccessTable();
  FileAccessTable counting = g_realTable;
  counting.open = CountingOpen;
  InstallFileAccessTable(&counting);
  g_opens.clear();
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  InstallFileAccessTable(&g_realTable);
  EXPECT_EQ(CountLog("グラフィックを復帰します\n"), 1);
  EXPECT_EQ(CountLog("グラフィックの復帰が完了しました\n"), 1);
  const std::string base = sheet_.substr(sheet_.find_last_of("/\\") + 1, std::string::npos);
  const std::string stem = base.substr(0, base.size() - 4);
  // Sources are compared with the slot before: the plain cells decode once for all
  // eight, the reversed ones once (their flag differs), and the derived graphic in the
  // last slot, sharing the plain cells' source after the reversed ones, once more.
  EXPECT_EQ(CountOpens(base), 3) << base;
  ExpectCells(cells, false);
  ExpectCells(reversed, true);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(derived, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, CellColor(6) & 0xFFFFFF);
  ASSERT_TRUE(ReadGraphic(single, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(px[19] & 0xFFFFFF, 0x405060u);

  // The sheet disappears: its graphics log the line and stay empty, the other reloads.
  std::remove(sheet_.c_str());
  wipe();
  g_log.clear();
  const int updates = device_.updateSurfaceCalls;
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  int lost = 0;
  for (const std::string& l : g_log) lost += l.find("がロードできませんでした") != std::string::npos ? 1 : 0;
  EXPECT_GE(lost, 1);
  if (D3D()) {
    EXPECT_EQ(device_.updateSurfaceCalls - updates, 1);  // only the other file's one tile
  }
  ASSERT_TRUE(ReadGraphic(cells[0], &px, &w, &h));
  EXPECT_EQ(px[40] & 0xFFFFFF, 0u);
  ASSERT_TRUE(ReadGraphic(single, &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x102030u);
  std::remove(other.c_str());
}

TEST_P(GraphicLoad, EightCellsReloadWithOneDecode) {
  int cells[kCells];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 1), 0);
  for (int k = 0; k < kCells; ++k) FillGraphicColor(cells[k], 0, 0, 0, 0);
  if (D3D()) {
    G_D3D_ReleaseAllGraphicTextures();
    G_D3D_ReleaseTempTextures();
    ASSERT_EQ(G_D3D_RecreateAllGraphicTextures(), 0);
    ASSERT_EQ(G_D3D_RecreateTempTextures(), 0);
  }
  g_realTable = *GetFileAccessTable();
  FileAccessTable counting = g_realTable;
  counting.open = CountingOpen;
  InstallFileAccessTable(&counting);
  g_opens.clear();
  g_log.clear();
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  InstallFileAccessTable(&g_realTable);
  const std::string base = sheet_.substr(sheet_.find_last_of("/\\") + 1, std::string::npos);
  EXPECT_EQ(CountOpens(base), 1);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "グラフィックを復帰します\n");
  EXPECT_EQ(g_log[1], "グラフィックの復帰が完了しました\n");
  ExpectCells(cells, false);
  // Deleting one cell lowers the shared source's count; the last one frees it.
  GraphicRestoreSource* source = GetGraphicRecord(cells[0])->restore;
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->refCount, kCells);
  DeleteGraphicHandle(cells[0]);
  EXPECT_EQ(GetGraphicRecord(cells[1])->restore, source);
  EXPECT_EQ(source->refCount, kCells - 1);
}

TEST_P(GraphicLoad, MemorySourcesReloadFromTheirOwnCopies) {
  Bytes png = MakePng(64, 32, SheetPixel);
  Bytes copy = png;
  int a[2], b[2];
  ASSERT_EQ(LoadDivGraphicFromMemory(png.data(), static_cast<int>(png.size()), 2, 2, 1, 32, 32, a, 0, 0, nullptr, 0), 0);
  ASSERT_EQ(LoadDivGraphicFromMemory(copy.data(), static_cast<int>(copy.size()), 2, 2, 1, 32, 32, b, 0, 1, nullptr, 0), 0);
  // The records hold copies: the caller's bytes may go.
  std::fill(png.begin(), png.end(), 0);
  EXPECT_NE(GetGraphicRecord(a[0])->restore->fileImage, GetGraphicRecord(b[0])->restore->fileImage);
  for (int k = 0; k < 2; ++k) FillGraphicColor(a[k], 0, 0, 0, 0), FillGraphicColor(b[k], 0, 0, 0, 0);
  if (D3D()) {
    G_D3D_ReleaseAllGraphicTextures();
    ASSERT_EQ(G_D3D_RecreateAllGraphicTextures(), 0);
  }
  ASSERT_EQ(ReloadGraphicsFromSources(), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(a[1], &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, CellColor(1) & 0xFFFFFF);
  ASSERT_TRUE(ReadGraphic(b[0], &px, &w, &h));  // reversed: its own cell, mirrored
  EXPECT_EQ(px[0] & 0xFFFFFF, CellColor(0) & 0xFFFFFF);
  if (D3D()) {
    EXPECT_EQ(px[5 * 32 + 28] >> 24, 0u);
  } else {
    EXPECT_EQ(px[5 * 32 + 28] & 0xFFFFFF, kMagenta);
  }
}

TEST_P(GraphicLoad, SixteenBitStorageWithAlphaReadsBack) {
  GraphicsSystem().colorBits = 16;
  auto argb = [](int x, int y) { return static_cast<uint32_t>((x * 16 + y) & 0xFF) << 24 | 0xF80000u | 0x00FC00u; };
  Bytes png = MakePng(16, 4, argb, true);
  int g = -1;
  ASSERT_EQ(LoadDivGraphicFromMemory(png.data(), static_cast<int>(png.size()), 1, 1, 1, 16, 4, &g, 0, 0, nullptr, 0), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // Direct3D keeps 32 bits for an image with alpha; the 16-bit software image widens
      // its 5- and 6-bit channels again when read.
      EXPECT_EQ(px[y * 16 + x] & 0xFFFFFF, D3D() ? 0xF8FC00u : 0xFFFF00u) << x << "," << y;
      if (!D3D()) {
        EXPECT_EQ(px[y * 16 + x] >> 24, static_cast<uint32_t>((x * 16 + y) & 0xFF));
      }
    }
  GraphicsSystem().colorBits = 32;
}

TEST_P(GraphicLoad, ReuseLoadsIntoExistingGraphics) {
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  // Cells sharing one storage: one whole transfer.
  int cells[kCells];
  ASSERT_EQ(LoadDivGraphicFromFile(sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells, 1), 0);
  for (int k = 0; k < kCells; ++k) FillGraphicColor(cells[k], 0, 0, 0, 0);
  const int live = GetGraphicTableInfo().liveCount;
  ASSERT_EQ(LoadDivGraphicFromFileWithParams(&settings, 1, sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, cells,
                                             0, 0, 0),
            0);
  EXPECT_EQ(GetGraphicTableInfo().liveCount, live);
  ExpectCells(cells, false);
  // Separate graphics: each gets its own cell, numbered from the right with reverse.
  GraphicCreateSettings create;
  InitGraphicCreateSettings(&create);
  int own[kCells];
  for (int& g : own) ASSERT_NE(g = MakeEmptyGraphic(&create, kCellW, kCellH, 0, 0), -1);
  ASSERT_EQ(LoadDivGraphicFromFileWithParams(&settings, 1, sheet_.c_str(), kCells, kAcross, kDown, kCellW, kCellH, own, 0,
                                             1, 0),
            0);
  EXPECT_EQ(GetGraphicRecord(own[0])->sourceX, 96);
  ExpectCells(own, true);
  // An image too small for the cells is refused.
  int big[2] = {own[0], own[1]};
  EXPECT_EQ(LoadDivGraphicFromFileWithParams(&settings, 1, sheet_.c_str(), 2, 2, 1, 100, 32, big, 0, 0, 0), -1);
}

TEST_P(GraphicLoad, LoadsFromMemoryAndPixelImages) {
  Bytes png = MakePng(64, 32, SheetPixel);
  int cells[2];
  ASSERT_EQ(LoadDivGraphicFromMemory(png.data(), static_cast<int>(png.size()), 2, 2, 1, 32, 32, cells, 0, 0, nullptr, 0), 0);
  std::vector<uint32_t> px;
  int w, h;
  ASSERT_TRUE(ReadGraphic(cells[1], &px, &w, &h));
  EXPECT_EQ(px[0] & 0xFFFFFF, CellColor(1) & 0xFFFFFF);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  int g = LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), static_cast<int>(png.size()), nullptr, 0, 0, 0, 0);
  ASSERT_NE(g, -1);
  GetGraphicSize(g, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), 10, nullptr, 0, 0, 0, 0), -1);

  // A caller's image given with reverse is mirrored for the load and back afterwards.
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(8, 4, &image), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) SetPixelImagePixel(&image, x, y, x * 30, y * 60, 7, 255);
  int m = LoadGraphicFromPixelImageWithParams(&settings, 0, -1, &image, nullptr, 0, 1, 0, 0);
  ASSERT_NE(m, -1);
  EXPECT_EQ(GetPixelImagePixelArgb(&image, 1, 0) & 0xFF0000, static_cast<uint32_t>(30 << 16));
  ASSERT_TRUE(ReadGraphic(m, &px, &w, &h));
  EXPECT_EQ((px[0] >> 16) & 0xFF, 7u * 30u);
  int c = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(c, -1);
  ASSERT_TRUE(ReadGraphic(c, &px, &w, &h));
  EXPECT_EQ((px[7] >> 16) & 0xFF, 7u * 30u);
  FreePixelImage(&image);
}

// A caller's DIB (top-down 24-bit, whose conversion makes a private copy) with an alpha
// DIB loads into a graphic; the copies belong to the load and go with it (the leak
// watch of the tear-down sees every block freed).
TEST_P(GraphicLoad, CallersDibLoadsAndTheLoadFreesItsCopies) {
  constexpr int kW = 5, kH = 3, kPitch = (kW * 3 + 3) & ~3;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kW;
  info.bmiHeader.biHeight = -kH;  // top-down: the direct road
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  BITMAPINFO alphaInfo = info;
  std::vector<uint8_t> bits(kPitch * kH), alphaBits(kPitch * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &bits[static_cast<size_t>(y * kPitch + x * 3)];
      p[0] = static_cast<uint8_t>(x * 40), p[1] = static_cast<uint8_t>(y * 70), p[2] = 200;  // blue, green, red
      std::memset(&alphaBits[static_cast<size_t>(y * kPitch + x * 3)], 0x80, 3);
    }
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with an alpha DIB" : "colour only");
    GraphicLoadParams p;
    InitGraphicLoadParams(&p);
    p.target = AddGraphicHandle();
    ASSERT_NE(p.target, -1);
    p.bitmapInfo = &info;
    p.bitmapBits = bits.data();
    if (withAlpha) p.alphaBitmapInfo = &alphaInfo, p.alphaBitmapBits = alphaBits.data();
    ASSERT_EQ(0, LoadGraphicBody(&p, 0));
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(p.target, &px, &w, &h));
    ASSERT_EQ(kW, w);
    ASSERT_EQ(kH, h);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint32_t v = px[static_cast<size_t>(y * kW + x)];
        EXPECT_EQ((200u << 16) | (static_cast<uint32_t>(y * 70) << 8) | static_cast<uint32_t>(x * 40), v & 0xFFFFFF)
            << x << "," << y;
        if (D3D()) { EXPECT_EQ(withAlpha ? 0x80u : 0xFFu, v >> 24) << x << "," << y; }
      }
    DeleteGraphicHandle(p.target);
  }
}

// A reversed load of block-compressed data is mirrored like any other: the data is
// decompressed first (mirroring leaves blocks as they are), as the restore road does.
// Two DXT1 blocks: the left one red, two mixes and blue across its columns, the right
// one green.
TEST_P(GraphicLoad, ReversedDxtLoadIsMirrored) {
  fixture::DdsSpec spec;
  spec.width = 8, spec.height = 4;
  spec.pfFlags = 0x4;
  spec.fourCC = fixture::FourCC("DXT1");
  // Colour 0 red, colour 1 blue; columns take indices 0, 2, 3, 1 (red ... blue).
  const uint8_t left[8] = {0x00, 0xF8, 0x1F, 0x00, 0x78, 0x78, 0x78, 0x78};
  const uint8_t right[8] = {0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
  fixture::Bytes blocks(left, left + 8);
  blocks.insert(blocks.end(), right, right + 8);
  const fixture::Bytes dds = fixture::BuildDds(spec, blocks);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  for (const int reverse : {0, 1}) {
    SCOPED_TRACE(reverse ? "reversed" : "as stored");
    // The memory texture device keeps stored blocks as blocks, which it does not read back.
    if (!reverse && D3D()) continue;
    const int g = LoadGraphicFromMemoryWithParams(&settings, 0, -1, dds.data(), static_cast<int>(dds.size()), nullptr,
                                                  0, 0, reverse, 0);
    ASSERT_NE(-1, g);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
    ASSERT_EQ(8, w);
    for (int y = 0; y < 4; ++y) {
      const uint32_t* row = &px[static_cast<size_t>(y * 8)];
      const int redAt = reverse ? 7 : 0, blueAt = reverse ? 4 : 3, greenAt = reverse ? 0 : 7;
      EXPECT_EQ(0xFF0000u, row[redAt] & 0xFFFFFF) << y;
      EXPECT_EQ(0x0000FFu, row[blueAt] & 0xFFFFFF) << y;
      EXPECT_EQ(0x00FF00u, row[greenAt] & 0xFFFFFF) << y;
    }
    DeleteGraphicHandle(g);
  }
}

// Fill values outside 0..255 are clamped on both roads before they become a colour.
TEST_P(GraphicLoad, FillClampsEachChannel) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  s.drawableAlpha = 0;
  int g = MakeEmptyGraphic(&s, 8, 4, 0, 0);
  ASSERT_NE(g, -1);
  ASSERT_EQ(FillGraphicColor(g, 300, 0, -1, 255), 0);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  ASSERT_EQ(px.size(), 32u);
  for (uint32_t v : px) EXPECT_EQ(v & 0xFFFFFF, 0xFF0000u);
}

INSTANTIATE_TEST_SUITE_P(Storage, GraphicLoad, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Direct3D" : "Software"; });

// ---- upload details on the texture device ----
class GraphicUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestGraphics(true, &device_);
    leaks_.Restart();
  }
  void TearDown() override {
    DeleteAllGraphics();
    G_D3D_DestroyTempTexturePool();
    leaks_.Check();
    EXPECT_EQ(device_.liveObjects, 0);
    StopTestGraphics();
  }
  FakeDevice device_;
  LeakWatch leaks_;
};

// A load batch ends at the presents that find no upload since the previous one: the
// idle staging textures go then, and the next upload makes its own again. That new texture
// carries only the rectangle the upload wrote: the rest of the graphic keeps its pixels.
TEST_F(GraphicUpload, StagingTexturesGoAtALoadBatchsEndAndANewOneWritesOnlyItsRectangle) {
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(40, 30, &image), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) SetPixelImagePixel(&image, x, y, x * 6, y * 8, 99, 255);
  const int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  ASSERT_EQ(GetTempTexturePoolCount(), 1);
  EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0);  // the frame of the load
  ASSERT_NE(CreateGraphicFromPixelImages(&image, nullptr, 0), -1);  // the same size reuses it
  EXPECT_EQ(device_.systemTexturesCreated, 1);
  EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0);
  const int live = device_.liveObjects;
  for (int i = 1; i < kStagingIdlePresents; ++i) ASSERT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0) << i;
  EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 1);  // enough frames without uploads
  EXPECT_EQ(GetTempTexturePoolCount(), 0);
  EXPECT_EQ(device_.liveObjects, live - 1);
  PixelImage patch{};
  ASSERT_EQ(MakeOneColourImage(5, 3, 1, 2, 3, &patch), 0);
  RECT all{0, 0, 5, 3};
  ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &patch, nullptr, &all, 12, 7, g), 0);
  EXPECT_EQ(device_.systemTexturesCreated, 2);
  EXPECT_EQ(GetTempTexturePoolCount(), 1);
  const OrigTextureTile& t = GetGraphicRecord(g)->storage->tiles[0];
  int wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inPatch = x >= 12 && x < 17 && y >= 7 && y < 10;
      wrong += (FakeDevice::Pixel32(t.texture, 0, x, y) & 0xFFFFFF) !=
               (inPatch ? 0x010203u : GetPixelImagePixelArgb(&image, x, y) & 0xFFFFFF);
    }
  EXPECT_EQ(wrong, 0);
  FreePixelImage(&patch);
  FreePixelImage(&image);
}

// A graphic written at a slower pace than the presents (a movie's frames at half the
// display's rate, a glyph cache filled now and then) keeps its staging texture: the
// presents between two writes do not end a load batch, so no write makes its staging
// texture anew; once the writes stop the pool is let go.
TEST_F(GraphicUpload, WritesEveryOtherPresentKeepTheirStagingTexture) {
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(40, 30, &image), 0);
  const int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  RECT all{0, 0, 40, 30};
  for (int frame = 0; frame < 40; ++frame) {
    if (frame % 2 == 0) {
      ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &image, nullptr, &all, 0, 0, g), 0);
    }
    EXPECT_EQ(G_D3D_ReleaseStagingAfterLoadBatch(), 0) << "frame " << frame;
  }
  EXPECT_EQ(device_.systemTexturesCreated, 1);
  int presents = 0, released = 0;
  while (released == 0 && presents < 1000) released = G_D3D_ReleaseStagingAfterLoadBatch(), ++presents;
  EXPECT_EQ(released, 1);
  EXPECT_EQ(GetTempTexturePoolCount(), 0);
  FreePixelImage(&image);
}

TEST_F(GraphicUpload, EdgePaddingRepeatsTheLastColumnAndRow) {
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(300, 200, &image), 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) SetPixelImagePixel(&image, x, y, x & 0xFF, y & 0xFF, (x ^ y) & 0xFF, 255);
  int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  const OrigTextureTile& t = GetGraphicRecord(g)->storage->tiles[0];
  ASSERT_EQ(t.textureWidth, 512);
  ASSERT_EQ(t.textureHeight, 256);
  for (int y = 0; y < 200; y += 37) EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 300, y), FakeDevice::Pixel32(t.texture, 0, 299, y));
  for (int x = 0; x < 300; x += 41) EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, x, 200), FakeDevice::Pixel32(t.texture, 0, x, 199));
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 300, 200), FakeDevice::Pixel32(t.texture, 0, 299, 199));
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 301, 10), 0u);
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 10, 201), 0u);
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 299, 199) & 0xFFFFFF, GetPixelImagePixelArgb(&image, 299, 199) & 0xFFFFFF);
  // Default pool: the upload went through one temporary texture and one update.
  EXPECT_EQ(device_.systemTexturesCreated, 1);
  EXPECT_EQ(device_.updateSurfaceCalls, 1);
  EXPECT_EQ(GetTempTexturePoolCount(), 1);
  EXPECT_EQ(GetTempTextureInfo(0).busy, 0);
  // A part that stops short of the image edge adds no padding column.
  PixelImage small{};
  ASSERT_EQ(CreateArgb8PixelImage(4, 4, &small), 0);
  ZeroPixelImageRect(&small, 0, 0, 4, 4);
  RECT rect{0, 0, 4, 4};
  const uint32_t before = FakeDevice::Pixel32(t.texture, 0, 14, 10);
  ASSERT_EQ(TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &small, nullptr, &rect, 10, 10, g), 0);
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 14, 10), before);
  EXPECT_EQ(FakeDevice::Pixel32(t.texture, 0, 13, 10) & 0xFFFFFF, 0u);
  FreePixelImage(&small);
  FreePixelImage(&image);
}

TEST_F(GraphicUpload, DxtPassesThroughByteIdentical) {
  PixelImage image{};
  image.format.storageKind = StorageDxt1;
  image.format.bitDepth = 4;
  image.width = image.height = 16;
  image.pitch = 0;
  const int size = static_cast<int>(GetDxtLevelSize(16, 16, StorageDxt1));
  ASSERT_EQ(size, 128);
  image.pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), __FILE__, __LINE__));
  for (int i = 0; i < size; ++i) image.pixels[i] = static_cast<uint8_t>(i * 37 + 11);
  int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  const OrigTextureTile& t = GetGraphicRecord(g)->storage->tiles[0];
  EXPECT_EQ(GetGraphicRecord(g)->storage->desc.specialKind, 1);
  int pitch;
  uint8_t* bytes = FakeDevice::Level(t.texture, 0, &pitch, nullptr, nullptr);
  EXPECT_EQ(std::memcmp(bytes, image.pixels, static_cast<size_t>(size)), 0);
  // A plain image into a DXT texture is refused and leaves it as it was.
  PixelImage plain{};
  ASSERT_EQ(CreateArgb8PixelImage(16, 16, &plain), 0);
  g_log.clear();
  SetGraphicsLogSink(CaptureLog);
  EXPECT_EQ(TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &plain, nullptr, 0, 0, g, 1, 0), -1);
  SetGraphicsLogSink(nullptr);
  EXPECT_EQ(CountLog("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"), 1);
  EXPECT_EQ(std::memcmp(FakeDevice::Level(t.texture, 0, &pitch, nullptr, nullptr), image.pixels, static_cast<size_t>(size)), 0);
  FreePixelImage(&plain);
  FreePixelImage(&image);
}

TEST_F(GraphicUpload, DxtImageOverTwoTilesGivesEachTileItsOwnBlocks) {
  D3DLayer().maxTextureWidth = D3DLayer().maxTextureHeight = 32;
  PixelImage image{};
  image.format.storageKind = StorageDxt1;
  image.format.bitDepth = 4;
  image.width = 64, image.height = 16;
  const int size = static_cast<int>(GetDxtLevelSize(64, 16, StorageDxt1));  // 16 x 4 blocks of 8 bytes
  image.pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), __FILE__, __LINE__));
  for (int i = 0; i < size; ++i) image.pixels[i] = static_cast<uint8_t>(i * 13 + 1);
  int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  const SharedImageRecord* s = GetGraphicRecord(g)->storage;
  ASSERT_EQ(s->tileCount, 2);
  for (int t = 0; t < 2; ++t) {
    int pitch;
    const uint8_t* bytes = FakeDevice::Level(s->tiles[t].texture, 0, &pitch, nullptr, nullptr);
    ASSERT_EQ(pitch, 8 * 8);
    for (int row = 0; row < 4; ++row)
      EXPECT_EQ(std::memcmp(bytes + row * pitch, image.pixels + row * 16 * 8 + t * 8 * 8, 64), 0) << "tile " << t << " row " << row;
  }
  FreePixelImage(&image);
}

TEST_F(GraphicUpload, GeneratedMipsAreBoxFilteredHalvings) {
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(64, 32, &image), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) SetPixelImagePixel(&image, x, y, (x * 7 + y * 3) & 0xFF, (x * y) & 0xFF, (x + y * 5) & 0xFF, 255);
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  settings.create.mipLevels = -1;
  int g = LoadGraphicFromPixelImageWithParams(&settings, 0, -1, &image, nullptr, 0, 0, 0, 0);
  ASSERT_NE(g, -1);
  const SharedImageRecord* s = GetGraphicRecord(g)->storage;
  ASSERT_EQ(s->mipLevels, 7);
  void* tex = s->tiles[0].texture;
  // Reference: each level the box filter of the one before (per channel, rounding down).
  std::vector<uint32_t> ref(64 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ref[y * 64 + x] = FakeDevice::Pixel32(tex, 0, x, y);
  int w = 64, h = 32;
  for (int level = 1; level < 7; ++level) {
    const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    std::vector<uint32_t> next(static_cast<size_t>(nw) * nh);
    for (int y = 0; y < nh; ++y)
      for (int x = 0; x < nw; ++x) {
        const int sx = w > 1 ? 2 : 1, sy = h > 1 ? 2 : 1;
        uint32_t out = 0;
        for (int c = 0; c < 32; c += 8) {
          uint32_t sum = 0;
          for (int dy = 0; dy < sy; ++dy)
            for (int dx = 0; dx < sx; ++dx) sum += (ref[(y * sy + dy) * w + x * sx + dx] >> c) & 0xFF;
          out |= (sum / static_cast<uint32_t>(sx * sy)) << c;
        }
        next[static_cast<size_t>(y) * nw + x] = out;
        ASSERT_EQ(FakeDevice::Pixel32(tex, level, x, y), out) << "level " << level << " " << x << "," << y;
      }
    ref.swap(next);
    w = nw, h = nh;
  }
  FreePixelImage(&image);
}

TEST_F(GraphicUpload, TempPoolWaitsWhenBusyAndReplacesTheLeastUsed) {
  // Sixteen busy textures of one kind: the seventeenth request is told to wait.
  int busy[16];
  for (int& b : busy) ASSERT_GE(b = G_D3D_AcquireTempTexture(64, 64, 1, 1, 0), 0);
  EXPECT_EQ(G_D3D_AcquireTempTexture(64, 64, 1, 1, 0), -1);
  G_D3D_ReleaseTempTexture(busy[3], 0);
  EXPECT_EQ(G_D3D_AcquireTempTexture(64, 64, 1, 1, 0), busy[3]);
  for (int b : busy) G_D3D_ReleaseTempTexture(b, 0);
  // Fill the pool; every entry used twice except one.
  for (int i = 16; i < kTempTexturePoolSize; ++i) {
    int e = G_D3D_AcquireTempTexture(8 + i, 8, 1, 1, 0);
    ASSERT_EQ(e, i);
    G_D3D_ReleaseTempTexture(e, 0);
  }
  EXPECT_EQ(GetTempTexturePoolCount(), kTempTexturePoolSize);
  for (int& b : busy) b = G_D3D_AcquireTempTexture(64, 64, 1, 1, 0);
  for (int b : busy) G_D3D_ReleaseTempTexture(b, 0);
  for (int i = 16; i < kTempTexturePoolSize; ++i) {
    if (i == 700) continue;
    TempTextureInfo info = GetTempTextureInfo(i);
    int e = G_D3D_AcquireTempTexture(info.width, info.height, 1, 1, 0);
    ASSERT_EQ(e, i);
    G_D3D_ReleaseTempTexture(e, 0);
  }
  const int releases = device_.textureReleases;
  int e = G_D3D_AcquireTempTexture(4000, 8, 1, 1, 0);
  EXPECT_EQ(e, 700);
  EXPECT_EQ(device_.textureReleases, releases + 1);
  EXPECT_EQ(GetTempTextureInfo(700).width, 4000);
  EXPECT_EQ(GetTempTextureInfo(700).useCount, 1u);
  G_D3D_ReleaseTempTexture(e, 0);
  // A failing creation is told apart from busy.
  device_.failCreateTexture = 1;
  EXPECT_EQ(G_D3D_AcquireTempTexture(4001, 8, 1, 1, 0), -2);
}

// The transfer into a drawable graphic goes through an offscreen surface; when that
// cannot be locked the call fails and the graphic keeps its pixels.
TEST_F(GraphicUpload, FailedOffscreenLockCopiesNothing) {
  GraphicCreateSettings s;
  InitGraphicCreateSettings(&s);
  s.drawable = 1;
  int g = MakeEmptyGraphic(&s, 16, 16, 0, 0);
  ASSERT_NE(g, -1);
  ASSERT_EQ(FillGraphicColor(g, 10, 20, 30, 255), 0);
  PixelImage image{};
  ASSERT_EQ(MakeOneColourImage(16, 16, 200, 100, 50, &image), 0);
  const int live = device_.liveObjects;
  device_.failLockSurface = 1;
  EXPECT_EQ(TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, g, 0, 0), -1);
  EXPECT_EQ(device_.failLockSurface, 0);
  EXPECT_EQ(device_.liveObjects, live);  // the offscreen surface was released
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (uint32_t v : px) ASSERT_EQ(v & 0xFFFFFF, 0x0A141Eu);
  // With the lock working the same transfer lands.
  EXPECT_EQ(TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, g, 0, 0), 0);
  ASSERT_TRUE(ReadGraphic(g, &px, &w, &h));
  for (uint32_t v : px) ASSERT_EQ(v & 0xFFFFFF, 0xC86432u);
  FreePixelImage(&image);
}

// A load whose pixels cannot be moved into the storage reports failure and leaves no
// graphic behind: the refused step of each transfer road, for a divided load (whose
// cells share one storage), a load of one graphic and a reloading load.
TEST_F(GraphicUpload, ALoadWhosePixelTransferFailsFailsAndDeletesItsGraphics) {
  struct Case {
    const char* refused;  // the device call refused
    bool makes;           // a creation or a lock
    bool drawable;
  };
  const Case cases[] = {{"CreateTexture", true, false},  // the temporary texture, after the storage's own
                        {"LockRect", true, false},
                        {"UpdateSurface", false, false},
                        {"CreateOffscreenPlainSurface", true, true},
                        {"UpdateSurface", false, true}};
  const Bytes png = MakePng(2 * kCellW, kCellH, [](int x, int) { return CellColor(x / kCellW); });
  const int storageTextures = 1;
  for (const Case& c : cases) {
    for (const int road : {0, 1, 2}) {  // divided, one graphic, into an existing graphic
      SCOPED_TRACE(std::string(c.refused) + (c.drawable ? " (drawable)" : "") + " road " + std::to_string(road));
      GraphicLoadParams settings;
      InitGraphicLoadParams(&settings);
      settings.create.drawable = c.drawable ? 1 : 0;
      int existing = -1;
      if (road == 2) {
        existing = LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 0);
        ASSERT_NE(existing, -1);
      }
      G_D3D_DestroyTempTexturePool();  // every road makes its temporary texture anew
      const int before = GetGraphicTableInfo().liveCount;
      int seen = 0;
      const int skip = std::string(c.refused) == "CreateTexture" && road != 2 ? storageTextures : 0;
      device_.gate = [&](const char* call, bool) { return std::string(call) == c.refused && seen++ == skip ? -1 : 0; };
      int result = 0;
      int cells[2] = {-1, -1};
      if (road == 0)
        result = LoadDivGraphicFromMemoryWithParams(&settings, 0, png.data(), int(png.size()), 2, 2, 1, kCellW, kCellH,
                                                    cells, 0, 0, nullptr, 0, 0);
      else
        result = LoadGraphicFromMemoryWithParams(&settings, road == 2 ? 1 : 0, existing, png.data(), int(png.size()),
                                                 nullptr, 0, 0, 0, 0);
      device_.gate = nullptr;
      EXPECT_GT(seen, skip) << "the road never made the call";
      EXPECT_EQ(result, -1);
      EXPECT_EQ(GetGraphicTableInfo().liveCount, before) << "graphics of the failed load are left";
      if (road == 0) {
        for (int cell : cells) EXPECT_FALSE(IsValidGraphicHandle(cell));
      }
      if (existing != -1) { ASSERT_EQ(DeleteGraphicHandle(existing), 0); }
    }
  }
}

TEST_F(GraphicUpload, ShrunkenSourceIsNotOverRead) {
  PixelImage image{};
  ASSERT_EQ(CreateArgb8PixelImage(32, 32, &image), 0);
  int g = CreateGraphicFromPixelImages(&image, nullptr, 0);
  ASSERT_NE(g, -1);
  PixelImage smaller{};
  ASSERT_EQ(CreateArgb8PixelImage(8, 8, &smaller), 0);
  // The graphic's rectangle reaches past the smaller image: only what exists is read.
  EXPECT_EQ(TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &smaller, nullptr, 4, 4, g, 1, 0), 0);
  EXPECT_EQ(TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &smaller, nullptr, 9, 9, g, 1, 0), -1);
  FreePixelImage(&smaller);
  FreePixelImage(&image);
}

}  // namespace

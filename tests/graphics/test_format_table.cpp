/*
 * Runs G_D3D_FillFormatTable against a fake adapter that accepts only the formats a test lists,
 * then compares the slots of D3DLayer().formatTable and the captured log text with what that
 * adapter should lead to. The table is shared state that each fill writes again, so slots are read
 * right after the fill they belong to. The last test needs no adapter: it looks up colour format
 * descriptions by device format and by texture format index.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/image/pixel_image.h"

namespace {

// The sink is a plain function without a context argument, so it reaches the running test's lines
// through this pointer. While it is null, Capture drops the text.
std::vector<std::string>* g_lines = nullptr;
int Capture(const char* text) {
  if (g_lines) g_lines->emplace_back(text);
  return 0;
}

struct FakeAdapter {
  std::set<uint32_t> textures;   // accepted with usage 0
  std::set<uint32_t> drawables;  // accepted as render targets
  // Returns 0 for an accepted format and -1 for a refused one. Any usage other than render target
  // is looked up in the texture set.
  static int Check(void* ctx, uint32_t usage, uint32_t format) {
    auto* a = static_cast<FakeAdapter*>(ctx);
    const auto& set = usage == dc::kUsageRenderTarget ? a->drawables : a->textures;
    return set.count(format) ? 0 : -1;
  }
};

class FormatTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines = &lines;
    SetGraphicsLogSink(Capture);
  }
  void TearDown() override {
    // The sink goes before the pointer, and both before the fixture that owns the lines is
    // destroyed.
    SetGraphicsLogSink(nullptr);
    g_lines = nullptr;
  }
  uint32_t Slot(int i) const { return D3DLayer().formatTable[i]; }
  std::vector<std::string> lines;
};

TEST_F(FormatTableTest, FullAdapter) {
  using namespace dc;
  FakeAdapter a{{kFmtR5G6B5, kFmtX1R5G5B5, kFmtX8R8G8B8, kFmtA4R4G4B4, kFmtA8R8G8B8, kFmtA1R5G5B5, kFmtDxt1, kFmtDxt2,
                 kFmtDxt3, kFmtDxt4, kFmtDxt5},
                {kFmtR5G6B5, kFmtX1R5G5B5, kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtA16B16G16R16F, kFmtA32B32G32R32F}};
  ASSERT_EQ(0, G_D3D_FillFormatTable(kFmtX8R8G8B8, 32, FakeAdapter::Check, &a));
  const uint32_t expect[18] = {kFmtR5G6B5, kFmtX8R8G8B8, kFmtA4R4G4B4, kFmtA8R8G8B8, kFmtA1R5G5B5, kFmtA8R8G8B8,
                               kFmtDxt1, kFmtDxt2, kFmtDxt3, kFmtDxt4, kFmtDxt5,
                               kFmtX1R5G5B5,  // an X8R8G8B8 screen tries X1R5G5B5 first
                               kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtA16B16G16R16F, kFmtA32B32G32R32F, kFmtX8R8G8B8, kFmtA8R8G8B8};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(Slot(i), expect[i]) << "slot " << i;
  // Sixteen lines for eighteen slots; in the checks below a line's index equals its slot's.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "16bit カラーフォーマットは D_D3DFMT_R5G6B5 です\n");
  EXPECT_EQ(lines[6], "ＤＸＴ１テクスチャフォーマットは D_D3DFMT_DXT1 です\n");
  EXPECT_EQ(lines[11], "描画用 16bit カラーフォーマットは D_D3DFMT_R5G5B5 です\n");
}

TEST_F(FormatTableTest, FallBackRows) {
  using namespace dc;
  // No X8R8G8B8 textures, no DXT, no drawable formats; 16-bit screen.
  FakeAdapter a{{kFmtX1R5G5B5, kFmtA8R8G8B8, kFmtA4R4G4B4}, {}};
  ASSERT_EQ(0, G_D3D_FillFormatTable(kFmtR5G6B5, 16, FakeAdapter::Check, &a));
  EXPECT_EQ(Slot(0), kFmtX1R5G5B5);
  // With X8R8G8B8 refused, the 32-bit slot takes the 16-bit format, and the log names the format
  // really chosen.
  EXPECT_EQ(Slot(1), kFmtX1R5G5B5);
  EXPECT_EQ(lines[1], "32bit カラーフォーマットは D_D3DFMT_X1R5G5B5 です\n");
  EXPECT_EQ(Slot(2), kFmtA4R4G4B4);
  EXPECT_EQ(Slot(3), kFmtA8R8G8B8);
  EXPECT_EQ(Slot(4), kFmtA8R8G8B8);
  // Refused DXT formats borrow an alpha slot: DXT1 takes slot 4's, the other four slot 3's. Both
  // hold A8R8G8B8 here.
  EXPECT_EQ(Slot(6), Slot(4));
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(Slot(i), Slot(3));
  EXPECT_EQ(lines[6], "ＤＸＴ１テクスチャフォーマットは使えません\n");
  // Missing drawable formats are not an error: the slots stay 0 and the fill still returns 0.
  for (int i = 11; i <= 15; ++i) EXPECT_EQ(Slot(i), 0u);
  EXPECT_EQ(lines[11], "使用できる描画用 16bit カラーフォーマットがありませんでした\n");
  EXPECT_EQ(Slot(16), Slot(11));
  EXPECT_EQ(Slot(17), Slot(4));

  // A 16-bit screen tries R5G6B5 first for drawables, and names them without the D_ prefix.
  FakeAdapter b{{kFmtR5G6B5, kFmtA8R8G8B8}, {kFmtR5G6B5, kFmtX1R5G5B5}};
  // Without this, index 11 would still read the first fill's line.
  lines.clear();
  ASSERT_EQ(0, G_D3D_FillFormatTable(kFmtR5G6B5, 16, FakeAdapter::Check, &b));
  EXPECT_EQ(Slot(11), kFmtR5G6B5);
  EXPECT_EQ(lines[11], "描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です\n");
  EXPECT_EQ(Slot(12), kFmtR5G6B5);
}

TEST_F(FormatTableTest, RequiredSlotsFail) {
  using namespace dc;
  struct Case {
    std::set<uint32_t> textures;
    const char* last;
  } cases[] = {
      {{kFmtA8R8G8B8}, "使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
      {{kFmtR5G6B5}, "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
  };
  for (const Case& c : cases) {
    lines.clear();
    FakeAdapter a{c.textures, {}};
    EXPECT_EQ(-1, G_D3D_FillFormatTable(kFmtX8R8G8B8, 32, FakeAdapter::Check, &a));
    ASSERT_FALSE(lines.empty());
    // The failure message must come last, so nothing is logged after it.
    EXPECT_EQ(lines.back(), c.last);
  }
}

TEST_F(FormatTableTest, ColorFormatTables) {
  EXPECT_EQ(GetColorFormatForD3DFormat(28), nullptr);
  EXPECT_EQ(GetColorFormatForD3DFormat(dc::kFmtDxt1), nullptr);
  const ColorFormat* f = GetColorFormatForD3DFormat(dc::kFmtA1R5G5B5);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->alphaMask, 0x8000u);
  EXPECT_EQ(f->bytesPerPixel, 2);
  EXPECT_EQ(GetColorFormatForD3DFormat(dc::kFmtA16B16G16R16F)->storageKind, 6u);
  // Index 15 is the last one with an entry here; 16 gives null.
  EXPECT_EQ(GetColorFormatForTextureFormat(16), nullptr);
  // Bit depth and bytes per pixel are separate values: this entry has 4 bits but also 4 bytes, so
  // neither can be computed from the other.
  EXPECT_EQ(GetColorFormatForTextureFormat(6)->bitDepth, 4);
  EXPECT_EQ(GetColorFormatForTextureFormat(6)->bytesPerPixel, 4);
  EXPECT_EQ(GetColorFormatForTextureFormat(8)->storageKind, 3u);
  EXPECT_EQ(GetColorFormatForTextureFormat(11)->redMask, 0xF800u);
  EXPECT_EQ(GetColorFormatForTextureFormat(15)->storageKind, 7u);
}

}  // namespace

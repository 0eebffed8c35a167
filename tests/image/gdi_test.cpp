// BMP kinds the engine hands to GDI, against GDI's own conversion of the same bits
// through another route (a screen bitmap read back with GetDIBits).
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine/image/dib.h"
#include "tests/image/loader_test_support.h"

namespace {

using namespace fixture;

// The header of 24-bit top-down rows, as GetDIBits is asked for them.
BITMAPINFO TopDown24(int width, int rows) {
  BITMAPINFO out{};
  out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  out.bmiHeader.biWidth = width;
  out.bmiHeader.biHeight = -rows;
  out.bmiHeader.biPlanes = 1;
  out.bmiHeader.biBitCount = 24;
  return out;
}

// GDI's own 24-bit top-down rows of a DIB: CreateDIBitmap, then GetDIBits.
std::vector<uint8_t> GdiReference(const Bytes& file, int width, int rows) {
  const auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + 14);
  const uint32_t offset = file[10] | (file[11] << 8) | (file[12] << 16) | (file[13] << 24);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, file.data() + offset, info, DIB_RGB_COLORS);
  BITMAPINFO out = TopDown24(width, rows);
  const int pitch = (width * 3 + 3) & ~3;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * rows);
  GetDIBits(screen, bitmap, 0, static_cast<UINT>(rows), pixels.data(), &out, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
  return pixels;
}

uint32_t Bits1(int x, int y) { return static_cast<uint32_t>((x + y) & 1); }
uint32_t Code555(int x, int y) { return static_cast<uint32_t>((x * 1237 + y * 4099) & 0x7FFF); }
uint32_t Code565(int x, int y) { return static_cast<uint32_t>((x * 2011 + y * 7919) & 0xFFFF); }

TEST(GdiBmpTest, KindsDrawnByGdiMatchGdi) {
  struct Case {
    const char* name;
    int bits, compression;
    std::vector<uint32_t> masks, palette;
    uint32_t (*fn)(int, int);
    int height;
    int infoSize = 40;
  } cases[] = {
      {"1-bit", 1, 0, {}, {0x102030, 0xF0E0D0}, Bits1, 5},
      {"16-bit", 16, 0, {}, {}, Code555, 5},
      {"16-bit top-down", 16, 0, {}, {}, Code555, -5},
      {"bit fields 565", 16, 3, {0xF800, 0x7E0, 0x1F}, {}, Code565, 5},
      // V5 header: masks inside it; GDI is handed a plain 40-byte header and the masks.
      {"V5 bit fields 565", 16, 3, {0xF800, 0x7E0, 0x1F}, {}, Code565, 5, 124},
      {"V4 1-bit", 1, 0, {}, {0x102030, 0xF0E0D0}, Bits1, -3, 108},
  };
  const int blocks = LiveBlocks();
  for (const Case& c : cases) {
    BmpSpec spec;
    spec.width = 7;
    spec.height = c.height;
    spec.bitCount = c.bits;
    spec.compression = c.compression;
    spec.masks = c.masks;
    spec.palette = c.palette;
    spec.infoSize = c.infoSize;
    const int rows = c.height < 0 ? -c.height : c.height;
    const Bytes file = BuildBmp(spec, EncodeBmpRows(spec, MakeRows(7, rows, c.fn)));
    PixelImage img;
    ASSERT_EQ(DecodeAll(file, &img), 0) << c.name;
    EXPECT_EQ(img.format.bitDepth, 24) << c.name;
    EXPECT_EQ(img.height, rows);
    const std::vector<uint8_t> expected = GdiReference(file, 7, rows);
    for (int y = 0; y < rows; ++y) {
      ASSERT_EQ(std::memcmp(img.pixels + y * img.pitch, expected.data() + y * img.pitch, 21), 0)
          << c.name << " row " << y;
    }
    FreePixelImage(&img);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

TEST(GdiBmpTest, BottomUpDibThroughGdi) {
  BmpSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.bitCount = 24;
  const Bytes file =
      BuildBmp(spec, EncodeBmpRows(spec, Rows{{0x010203, 0x040506, 0x070809}, {0x0A0B0C, 0x0D0E0F, 0x101112}}));
  PixelImage img;
  ASSERT_EQ(ConvertDibToPixelImage(reinterpret_cast<const BITMAPINFO*>(file.data() + 14), file.data() + 54, &img, 0),
            1);
  EXPECT_EQ(CodeAt(img, 0, 0), 0x010203u);
  EXPECT_EQ(CodeAt(img, 2, 1), 0x101112u);
  FreePixelImage(&img);
}

// GDI's drawing of a DIB by another route: SetDIBits into a screen-compatible bitmap,
// then GetDIBits as 24-bit top-down rows. False when GDI draws nothing of it.
bool GdiDraws(const Bytes& file, int width, int rows, std::vector<uint8_t>* pixels) {
  const auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + 14);
  const uint32_t offset = file[10] | (file[11] << 8) | (file[12] << 16) | (file[13] << 24);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, rows);
  bool drawn = false;
  if (bitmap != nullptr && offset < file.size()) {
    drawn = SetDIBits(screen, bitmap, 0, static_cast<UINT>(rows), file.data() + offset, info, DIB_RGB_COLORS) > 0;
    BITMAPINFO out = TopDown24(width, rows);
    pixels->assign(static_cast<size_t>((width * 3 + 3) & ~3) * static_cast<size_t>(rows), 0);
    if (drawn) drawn = GetDIBits(screen, bitmap, 0, static_cast<UINT>(rows), pixels->data(), &out, DIB_RGB_COLORS) > 0;
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
  return drawn;
}

// Every header kind the loader hands to GDI (each compression value GDI may get, bit
// fields at each depth, top-down and bottom-up, sizes at the image bound): the decoded
// image is what GDI draws of the file, or -1 where GDI draws nothing or the image would
// pass the bound; never a black image with success, and nothing left allocated.
TEST(GdiBmpTest, EveryHeaderKindDecodesAsGdiDrawsItOrFails) {
  struct Kind {
    int bits, compression;
  };
  std::vector<Kind> kinds = {{1, 0}, {16, 0}};
  for (const int compression : {3, 4, 5, 6, 99})
    for (const int bits : {1, 4, 8, 16, 24, 32}) kinds.push_back({bits, compression});
  const int blocks = LiveBlocks();
  int decoded = 0, refused = 0;
  for (const Kind& k : kinds)
    for (const int height : {5, -5}) {
      const std::string name = std::to_string(k.bits) + "-bit, compression " + std::to_string(k.compression) +
                               (height < 0 ? ", top-down" : "");
      BmpSpec spec;
      spec.width = 7;
      spec.height = height;
      spec.bitCount = k.bits;
      spec.compression = k.compression;
      if (k.compression == 3) spec.masks = k.bits == 16 ? std::vector<uint32_t>{0xF800, 0x7E0, 0x1F}
                                                        : std::vector<uint32_t>{0xFF0000, 0xFF00, 0xFF};
      if (k.bits <= 8) spec.palette = {0x102030, 0xF0E0D0, 0x00FF00, 0x0000FF};
      const Bytes file = BuildBmp(spec, EncodeBmpRows(spec, MakeRows(7, 5, k.bits <= 8 ? Bits1 : Code565)));
      std::vector<uint8_t> expected;
      const bool drawn = GdiDraws(file, 7, 5, &expected);
      PixelImage img;
      const int result = DecodeAll(file, &img);
      if (!drawn) {
        EXPECT_EQ(-1, result) << name << ": GDI draws nothing of it";
        if (result == 0) FreePixelImage(&img);
        ++refused;
        continue;
      }
      ASSERT_EQ(0, result) << name;
      ++decoded;
      EXPECT_EQ(24, img.format.bitDepth) << name;
      for (int y = 0; y < 5; ++y)
        EXPECT_EQ(0, std::memcmp(img.pixels + y * img.pitch, expected.data() + y * img.pitch, 21)) << name << " row " << y;
      FreePixelImage(&img);
    }
  std::printf("header kinds: %d decoded as GDI draws them, %d refused\n", decoded, refused);
  EXPECT_LT(0, decoded);
  EXPECT_LT(0, refused);

  // At the bound: 24-bit rows of 4096 pixels, 5461 of them fit in 64 MB, 5462 do not; an
  // 86-byte file of a compression GDI cannot draw may not claim 8000 x 8000 either.
  const struct {
    int width, height, compression, result;
  } bounds[] = {{4096, 5461, 0, 0}, {4096, 5462, 0, -1}, {8000, 8000, 4, -1}};
  for (const auto& b : bounds) {
    BmpSpec spec;
    spec.width = b.width;
    spec.height = b.height;
    spec.bitCount = 1;
    spec.compression = b.compression;
    spec.palette = {0x000000, 0xFFFFFF};
    const Bytes file = b.compression == 0 ? BuildBmp(spec, Bytes(static_cast<size_t>(512) * b.height, 0x5A))
                                          : BuildBmp(spec, Bytes(24, 0));
    PixelImage img;
    const int result = DecodeAll(file, &img);
    EXPECT_EQ(b.result, result) << b.width << "x" << b.height;
    if (result != 0) continue;
    // 0x5A: columns alternate 0, 1, 0, 1, 1, 0, 1, 0 from the high bit.
    EXPECT_EQ(0u, CodeAt(img, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(0xFFFFFFu, CodeAt(img, 1, b.height - 1) & 0xFFFFFF);
    FreePixelImage(&img);
  }
  EXPECT_EQ(LiveBlocks(), blocks);
}

}  // namespace

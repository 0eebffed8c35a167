// BMP kinds the engine hands to GDI, against GDI's own conversion of the same bits
// through another route (a screen bitmap read back with GetDIBits).
#include <windows.h>

#include "engine/image/dib.h"
#include "tests/image/loader_test_support.h"

namespace {

using namespace fixture;

// GDI's own 24-bit top-down rows of a DIB: CreateDIBitmap, then GetDIBits.
std::vector<uint8_t> GdiReference(const Bytes& file, int width, int rows) {
  const auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + 14);
  const uint32_t offset = file[10] | (file[11] << 8) | (file[12] << 16) | (file[13] << 24);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBitmap(screen, &info->bmiHeader, CBM_INIT, file.data() + offset, info, DIB_RGB_COLORS);
  BITMAPINFO out{};
  out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  out.bmiHeader.biWidth = width;
  out.bmiHeader.biHeight = -rows;
  out.bmiHeader.biPlanes = 1;
  out.bmiHeader.biBitCount = 24;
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

}  // namespace

// MEMIMG filled from pixel images, copied between images, and the shared descriptors.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"

namespace {

// Checks how MEMIMG storage gets its pixels: converted from a PixelImage or copied from another
// MEMIMG, with the color descriptors, palette and run table that go with it. Picture supplies
// 32-bit source pixels, and Get reads results back as raw storage values, so expectations are
// exact bit patterns. Refused calls are checked twice, by their negative result and by a
// destination that still holds its earlier byte pattern. Images are released by hand at the end of
// each test.
struct Picture {
  PixelImage p{};
  Picture(int w, int h) { CreateXrgb8PixelImage(w, h, &p); }
  ~Picture() { FreePixelImage(&p); }
  void Set(int x, int y, uint32_t v) { std::memcpy(p.pixels + y * p.pitch + 4 * x, &v, 4); }
};

// Returns the pixel zero-extended to 32 bits, so one helper serves 1, 2 and 4 byte pixels.
uint32_t Get(const MEMIMG& m, int x, int y) {
  uint32_t v = 0;
  std::memcpy(&v, m.pixels + y * m.base->pitch + x * m.base->pixelBytes, size_t(m.base->pixelBytes));
  return v;
}

TEST(MemImgColorFormat, SharedDescriptors) {
  EXPECT_EQ(GetMemImgColorFormat(4, 0, 0), nullptr);
  EXPECT_EQ(GetMemImgColorFormat(-1, 0, 0), nullptr);
  const ColorFormat* a = GetMemImgColorFormat(1, 1, 0);
  // Compares addresses, not contents: equal arguments must yield the same shared object.
  EXPECT_EQ(a, GetMemImgColorFormat(1, 1, 0));
  EXPECT_EQ(a->bitDepth, 32);
  EXPECT_EQ(a->alphaMask, 0xFF000000u);
  const ColorFormat* r = GetMemImgColorFormat(0, 0, 0);
  EXPECT_EQ(r->bitDepth, 16);
  EXPECT_EQ(r->bytesPerPixel, 2);
  EXPECT_EQ(r->greenMask, 0x07E0u);
  // With alpha, format 0 widens to four bytes, and its alpha mask sits just above the 16 color
  // bits.
  const ColorFormat* ra = GetMemImgColorFormat(0, 1, 0);
  EXPECT_EQ(ra->bytesPerPixel, 4);
  EXPECT_EQ(ra->alphaMask, 0x00FF0000u);
  EXPECT_EQ(GetMemImgColorFormat(1, 0, 1)->bytesPerPixel, 1);
  const ColorFormat* b = GetMemImgColorFormat(2, 1, 1);
  // Format 2 ignores the alpha and paletted arguments, so both calls give one descriptor.
  EXPECT_EQ(b, GetMemImgColorFormat(2, 0, 0));
  EXPECT_EQ(b->bytesPerPixel, 1);
  EXPECT_EQ(b->redMask, 0xFFu);
  EXPECT_EQ(GetMemImgColorFormat(3, 0, 0)->alphaMask, 0xFFFFu);
}

TEST(MemImgFillFromPicture, DirectFormatsAndBounds) {
  Picture pic(3, 2);
  pic.Set(0, 0, 0xFFFF0000);
  pic.Set(1, 0, 0xFFFFFFFF);
  pic.Set(2, 1, 0xFF00FF00);
  MEMIMG m32{}, m16{};
  ASSERT_EQ(CreateMemImg(&m32, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(CreateMemImg(&m16, 4, 4, -1, 0, 0, 0, 0, 0, nullptr), 0);
  // The picture lands at (1, 1), so its pixel (2, 1) is read back at (3, 2).
  EXPECT_GE(FillMemImgFromPixelImage(&pic.p, nullptr, &m32, 0, 0, 3, 2, 1, 1, 0), 0);
  EXPECT_EQ(Get(m32, 1, 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Get(m32, 2, 1) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(Get(m32, 3, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_GE(FillMemImgFromPixelImage(&pic.p, nullptr, &m16, 0, 0, 3, 2, 0, 0, 0), 0);
  // Full red keeps its top five bits: 0xFF >> 3 is 31, and 31 << 11 is 0xF800.
  EXPECT_EQ(Get(m16, 0, 0), 0xF800u);
  EXPECT_EQ(Get(m16, 1, 0), 0xFFFFu);
  EXPECT_EQ(Get(m16, 2, 1), 0x07E0u);
  // Rectangles outside either image are refused before anything is written.
  std::memset(m32.pixels, 0x11, size_t(m32.base->pitch) * 4);
  // Columns 1 to 3 are asked of a picture three wide, whose last column is 2.
  EXPECT_LT(FillMemImgFromPixelImage(&pic.p, nullptr, &m32, 1, 0, 3, 2, 0, 0, 0), 0);
  // The source fits here, but 2 + 3 = 5 exceeds the destination's width of 4.
  EXPECT_LT(FillMemImgFromPixelImage(&pic.p, nullptr, &m32, 0, 0, 3, 2, 2, 0, 0), 0);
  EXPECT_LT(FillMemImgFromPixelImage(&pic.p, nullptr, &m32, 0, 0, -1, 2, 0, 0, 0), 0);
  EXPECT_EQ(Get(m32, 0, 0), 0x11111111u);
  // Copy between images: same rule.
  MEMIMG c{};
  ASSERT_EQ(CreateMemImg(&c, 2, 2, -1, 0, 1, 0, 0, 0, nullptr), 0);
  const RECT r{1, 1, 3, 3};
  // One row plus four bytes is pixel (1, 1), the rectangle's top left corner, which must arrive at
  // (0, 0) of the copy. Read as a little-endian value the bytes are 0x00030201.
  std::memcpy(m32.pixels + m32.base->pitch + 4, "\x01\x02\x03\x00", 4);
  EXPECT_GE(CopyMemImgRect(&c, &m32, &r, 0, 0), 0);
  EXPECT_EQ(Get(c, 0, 0) & 0xFFFFFF, 0x030201u);
  // A null rectangle stands for the whole source.
  EXPECT_EQ(CopyMemImgRect(&c, &m32, nullptr, 0, 0), -1) << "4x4 source into a 2x2 image";
  ReleaseMemImg(&c);
  ReleaseMemImg(&m32);
  ReleaseMemImg(&m16);
}

// Empty rectangles and those reaching outside an image, also with sides beyond the int
// range, are refused before the converter sees them; nothing is written.
TEST(MemImgCopyRect, EmptyAndOutsideRectanglesAreRefused) {
  MEMIMG src{}, dst{};
  ASSERT_EQ(CreateMemImg(&src, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(CreateMemImg(&dst, 8, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
  // The two images hold different bytes, so even one copied pixel would show in the final check.
  std::memset(src.pixels, 0x22, size_t(src.base->pitch) * 8);
  std::memset(dst.pixels, 0x11, size_t(dst.base->pitch) * 8);
  struct Case {
    RECT rect;
    int destX, destY;
  };
  // Several sides overflow if subtracted as 32-bit ints. From INT_MAX to INT_MIN the difference
  // would wrap to 1, making an inverted rectangle look like a valid single pixel. The last case
  // has a good source, but 7 + 2 passes the destination's width of 8.
  const Case cases[] = {
      {{INT_MIN, 5, INT_MAX, 0}, 0, 0},       {{INT_MIN, 0, INT_MAX, 1}, 0, 0},
      {{0, INT_MIN, 1, INT_MAX}, 0, 0},       {{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 0, 0},
      {{5, 0, 5, 1}, 0, 0},                   {{0, 3, 4, 3}, 0, 0},
      {{0, 0, -3, 1}, 0, 0},                  {{0, 0, 1, 1}, INT_MAX, 0},
      {{0, 0, 1, 1}, 0, INT_MIN},             {{INT_MAX - 1, 0, INT_MAX, 1}, 0, 0},
      {{0, 0, 2, 2}, 7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CopyMemImgRect(&dst, &src, &c.rect, c.destX, c.destY), -1)
        << c.rect.left << ", " << c.rect.top << ", " << c.rect.right << ", " << c.rect.bottom << " to " << c.destX
        << ", " << c.destY;
  }
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Get(dst, x, y), 0x11111111u) << x << ", " << y;
  ReleaseMemImg(&src);
  ReleaseMemImg(&dst);
}

TEST(MemImgFillFromPicture, PalettedImage) {
  PixelImage pal{};
  ColorFormat f{};
  SetPaletteColorFormat(&f);
  f.palette[0] = PaletteEntry{10, 20, 30, 0};
  f.palette[5] = PaletteEntry{0xF8, 0xFC, 0xF8, 0};
  ASSERT_EQ(CreatePixelImageWithFormat(4, 1, &f, &pal), 0);
  // Index 5 is the highest used and also the last palette entry set, which gives the colorsUsed of
  // 6 expected below.
  const uint8_t idx[4] = {0, 5, 2, 0};
  std::memcpy(pal.pixels, idx, 4);
  for (int format : {1, 0}) {
    MEMIMG m{};
    ASSERT_EQ(CreateMemImg(&m, 4, 1, -1, 0, format, 1, 0, 0, nullptr), 0);
    ASSERT_GE(FillMemImgFromPixelImage(&pal, nullptr, &m, 0, 0, 4, 1, 0, 0, 0), 0);
    // Indices are stored unchanged in both formats; only the palette entries are converted.
    EXPECT_EQ(std::memcmp(m.pixels, idx, 4), 0);
    EXPECT_EQ(m.base->colorsUsed, 6);
    if (format == 1) {
      uint32_t e0, e5;
      std::memcpy(&e0, m.base->paletteBlock, 4);
      // Entries take four bytes here, so entry 5 starts at byte 20; in the 16-bit case below it
      // starts at byte 10.
      std::memcpy(&e5, m.base->paletteBlock + 20, 4);
      // The entry's first value goes to the lowest byte: 10, 20, 30 become 0x0A, 0x14, 0x1E from
      // the bottom up.
      EXPECT_EQ(e0, 0x001E140Au);
      EXPECT_EQ(e5, 0x00F8FCF8u);
      EXPECT_EQ(std::memcmp(m.base->paletteCopy, m.base->paletteBlock, 1024), 0);
    } else {
      uint16_t e0, e5;
      std::memcpy(&e0, m.base->paletteBlock, 2);
      std::memcpy(&e5, m.base->paletteBlock + 10, 2);
      // The third value takes the top bits: 3 << 11 | 5 << 5 | 1 is 0x18A1.
      EXPECT_EQ(e0, uint16_t((30 >> 3) << 11 | (20 >> 2) << 5 | 10 >> 3));
      EXPECT_EQ(e5, 0xFFFFu);
      EXPECT_EQ(std::memcmp(m.base->paletteCopy, m.base->paletteBlock, 512), 0);
    }
    ReleaseMemImg(&m);
  }
  FreePixelImage(&pal);
}

TEST(MemImgFillFromPicture, RunTableOnlyAfterAWholeFill) {
  Picture pic(4, 2);
  for (int x = 0; x < 4; ++x) pic.Set(x, 0, x < 2 ? 0xFFFF00FF : 0xFF123456);
  MEMIMG m{};
  ASSERT_EQ(CreateMemImg(&m, 4, 2, -1, 0xFFFF00FF, 1, 0, 0, 1, nullptr), 0);
  // Covers two of the four columns, so the table must stay invalid although the image was created
  // with one.
  ASSERT_GE(FillMemImgFromPixelImage(&pic.p, nullptr, &m, 0, 0, 2, 2, 0, 0, 0), 0);
  EXPECT_EQ(m.base->runTableValid, 0);
  EXPECT_EQ(m.base->premultipliedValid, 0);
  // Clears the first fill's pixels, so the key pixels checked below can only come from the second.
  std::memset(m.pixels, 0, size_t(m.base->pitch) * 2);
  ASSERT_GE(FillMemImgFromPixelImage(&pic.p, nullptr, &m, 0, 0, 4, 2, 0, 0, 0), 0);
  EXPECT_EQ(m.base->runTableValid, 1);
  // Row 0: two key pixels (the converter sets the spare byte) then two opaque ones.
  EXPECT_EQ(Get(m, 0, 0), 0xFFFF00FFu);
  // Both runs are two pixels long: their bytes share the low bits and differ only in 0x40, which
  // is set for the opaque run.
  EXPECT_EQ(m.base->runTable[0], 0x01);
  EXPECT_EQ(m.base->runTable[1], 0x41);
  EXPECT_EQ(m.base->runTable[2], 0xC0);
  ReleaseMemImg(&m);
}

}  // namespace

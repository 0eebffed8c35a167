// Colour formats, colour codes, pixel images, pixel access and the handle table.
#include "engine/image/pixel_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/system/memory.h"
#include "tests/image/image_fixtures.h"

namespace {

// Checks colour formats, colour codes, pixel images and image handles against small values worked
// out by hand. A zeroed format is filled from channel masks or by one of the preset setters, then
// goes either straight into the pack and unpack calls or into an image whose bytes are inspected.
// An image record owns its pixel buffer, so the tests free a record before creating into it again,
// except where a handle has taken the buffer over. Expected codes are little-endian in memory,
// which is why byte checks find blue first.
ColorFormat Masked(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  ColorFormat f{};
  SetColorFormatFromMasks(&f, depth, r, g, b, a);
  return f;
}

// A shift is the position of a mask's lowest set bit and a width is its number of set bits: 0xF800
// starts at bit 11 and has 5 bits. Spare bits are those inside the depth that no channel claims.
TEST(ColorFormatTest, MasksGiveShiftsWidthsAndSpareBits) {
  ColorFormat f = Masked(16, 0xF800, 0x7E0, 0x1F, 0);
  EXPECT_EQ(f.bytesPerPixel, 2);
  EXPECT_EQ(f.redShift, 11);
  EXPECT_EQ(f.redWidth, 5);
  EXPECT_EQ(f.greenShift, 5);
  EXPECT_EQ(f.greenWidth, 6);
  EXPECT_EQ(f.spareMask, 0u);
  EXPECT_EQ(f.spareWidth, 0);

  // These masks together cover 0x7FFF, so bit 15 is left over and becomes the spare mask 0x8000.
  f = Masked(16, 0x7C00, 0x3E0, 0x1F, 0);
  EXPECT_EQ(f.spareMask, 0x8000u);
  EXPECT_EQ(f.spareShift, 15);
  EXPECT_EQ(f.spareWidth, 1);

  // With an alpha mask of 0 the top byte counts as spare, not as alpha.
  f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0);
  EXPECT_EQ(f.spareMask, 0xFF000000u);
  EXPECT_EQ(f.spareShift, 24);
  EXPECT_EQ(f.spareWidth, 8);
  EXPECT_EQ(f.alphaWidth, 0);
  EXPECT_EQ(f.alphaMask, 0u);

  // A 10-bit channel at the top of the word.
  f = Masked(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);
  // The red mask covers bits 20 to 29, so widths are not capped at 8, and alpha takes the two bits
  // above.
  EXPECT_EQ(f.redShift, 20);
  EXPECT_EQ(f.redWidth, 10);
  EXPECT_EQ(f.alphaShift, 30);
  EXPECT_EQ(f.alphaWidth, 2);
}

TEST(ColorFormatTest, FixSpareBits) {
  ColorFormat f = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  // The planted value must be discarded, not merged: the four channel masks already cover all 32
  // bits, so the recomputed spare mask is 0. The second half goes the other way and restores a
  // mask that was cleared.
  f.spareMask = 0x12345678;
  FixColorFormatSpareBits(&f);
  EXPECT_EQ(f.spareMask, 0u);
  f = Masked(16, 0x7C00, 0x3E0, 0x1F, 0);
  f.spareMask = 0;
  FixColorFormatSpareBits(&f);
  EXPECT_EQ(f.spareMask, 0x8000u);
}

TEST(ColorFormatTest, ConstructorsWriteOnlyTheirFields) {
  ColorFormat f;
  // The 0xCD fill makes a field that a setter leaves alone recognisable afterwards. Zeroing the
  // record instead would hide a missing write wherever 0 is expected.
  std::memset(&f, 0xCD, sizeof(f));
  SetPaletteColorFormat(&f);
  EXPECT_EQ(f.bitDepth, 8);
  EXPECT_EQ(f.bytesPerPixel, 1);
  EXPECT_EQ(f.redMask, 0xFF0000u);
  EXPECT_EQ(f.spareMask, 0xFF000000u);
  EXPECT_EQ(f.alphaMask, 0u);
  EXPECT_EQ(f.palette[7].red, 0xCD);  // palette untouched

  // The gray setter does write the palette, as a ramp in which the entry's index is its level,
  // over the 0xCD bytes the palette setter left there.
  SetGrayColorFormat(&f);
  EXPECT_EQ(f.palette[7].red, 7);
  EXPECT_EQ(f.palette[200].blue, 200);
  EXPECT_EQ(f.palette[200].reserved, 0);

  SetXrgb8ColorFormat(&f);
  EXPECT_EQ(f.bitDepth, 32);
  EXPECT_EQ(f.spareShift, 24);
  EXPECT_EQ(f.spareWidth, 8);
  SetArgb8ColorFormat(&f);
  EXPECT_EQ(f.alphaMask, 0xFF000000u);
  EXPECT_EQ(f.alphaShift, 24);
  EXPECT_EQ(f.spareMask, 0u);
  SetRgb24ColorFormat(&f);
  EXPECT_EQ(f.bytesPerPixel, 3);
  EXPECT_EQ(f.alphaWidth, 0);
  EXPECT_EQ(f.storageKind, 0u);
}

TEST(ColorCodeTest, Pack) {
  ColorFormat f565 = Masked(16, 0xF800, 0x7E0, 0x1F, 0);
  EXPECT_EQ(PackColorCode(&f565, 255, 255, 255, 0), 0xFFFFu);
  // Each channel keeps its top bits: 8 >> 3 is 1 at bit 11, 4 >> 2 is 1 at bit 5 and 8 >> 3 is 1
  // at bit 0, giving 0x0800 + 0x0020 + 0x0001.
  EXPECT_EQ(PackColorCode(&f565, 8, 4, 8, 0), 0x0821u);
  EXPECT_EQ(PackColorCode(&f565, 7, 3, 7, 0), 0u);  // truncation
  ColorFormat x{};
  SetXrgb8ColorFormat(&x);
  // Spare bits are set to ones in a packed code, so the top byte is 0xFF although the alpha
  // argument is 0.
  EXPECT_EQ(PackColorCode(&x, 1, 2, 3, 0), 0xFF010203u);
  ColorFormat argb4 = Masked(16, 0xF00, 0xF0, 0xF, 0xF000);
  EXPECT_EQ(PackColorCode(&argb4, 0x10, 0x20, 0x30, 0x80), 0x8123u);
  // Only the low 8 bits of each argument count.
  EXPECT_EQ(PackColorCode(&x, 0x101, 0, 0, 0), 0xFF010000u);
}

TEST(ColorCodeTest, PackIntoPaletteFindsNearestFirstEntry) {
  ColorFormat grey{};
  SetGrayColorFormat(&grey);
  EXPECT_EQ(PackColorCode(&grey, 10, 10, 10, 0), 10u);
  // No gray entry matches exactly. Entry 11 is off by 1, 1 and 0, closer than entry 10 (0, 2, 1)
  // or entry 12 (2, 0, 1).
  EXPECT_EQ(PackColorCode(&grey, 10, 12, 11, 0), 11u);
  ColorFormat p{};
  SetPaletteColorFormat(&p);
  std::memset(p.palette, 0, sizeof(p.palette));
  // Entries 3 and 9 are identical and the others are black, so the search has a tie, which the
  // lower index must win.
  p.palette[3] = PaletteEntry{50, 60, 70, 0};
  p.palette[9] = PaletteEntry{50, 60, 70, 0};
  EXPECT_EQ(PackColorCode(&p, 70, 60, 50, 0), 3u);
  // Distances of 0xFFFFFF and more never beat the starting best: index 0.
  std::memset(p.palette, 255, sizeof(p.palette));
  EXPECT_EQ(PackColorCode(&p, -5000, -5000, -5000, 0), 0u);
}

TEST(ColorCodeTest, Unpack) {
  ColorFormat f565 = Masked(16, 0xF800, 0x7E0, 0x1F, 0);
  int r = -1, g = -1, b = -1, a = -1;
  UnpackColorCode(&f565, 0xFFFF, &r, &g, &b, &a);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 255);
  // A format with narrow channels and no alpha reports alpha as 0, whereas the 8-bit-channel
  // format below leaves the caller's variable alone. Callers that need a defined alpha must set it
  // beforehand.
  EXPECT_EQ(a, 0);
  UnpackColorCode(&f565, 16u << 11, &r, nullptr, nullptr, nullptr);
  // Narrow channels are scaled to the full range and truncated: 16 * 255 / 31 is 131.6, so 131. A
  // plain shift would give 128. Null outputs are skipped.
  EXPECT_EQ(r, 131);

  ColorFormat argb4 = Masked(16, 0xF00, 0xF0, 0xF, 0xF000);
  UnpackColorCode(&argb4, 0x8000, &r, &g, &b, &a);
  // Four-bit alpha scales the same way: 8 * 255 / 15 = 136.
  EXPECT_EQ(a, 136);

  // 8-bit channels: alpha untouched without an alpha channel.
  ColorFormat x{};
  SetXrgb8ColorFormat(&x);
  a = 77;
  UnpackColorCode(&x, 0xFF102030, &r, &g, &b, &a);
  EXPECT_EQ(r, 0x10);
  EXPECT_EQ(g, 0x20);
  EXPECT_EQ(b, 0x30);
  EXPECT_EQ(a, 77);
  // 8-bit colour with a 1-bit alpha: alpha scaled.
  ColorFormat a1 = Masked(32, 0xFF0000, 0xFF00, 0xFF, 0x80000000);
  UnpackColorCode(&a1, 0x80000000, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(a, 255);
}

TEST(PixelImageTest, CreatePadsPitch) {
  ColorFormat f{};
  SetRgb24ColorFormat(&f);
  PixelImage img{};
  ASSERT_EQ(CreatePixelImageWithFormat(3, 2, &f, &img), 0);
  // Rows are padded to a multiple of four bytes: 3 pixels of 3 bytes make 9, rounded up to 12. The
  // 5-byte palette row below becomes 8.
  EXPECT_EQ(img.pitch, 12);
  EXPECT_EQ(img.mipCount, 0);
  FreePixelImage(&img);
  SetPaletteColorFormat(&f);
  f.palette[5].green = 99;
  ASSERT_EQ(CreatePixelImageWithFormat(5, 1, &f, &img), 0);
  EXPECT_EQ(img.pitch, 8);
  // The palette travels with the format into the image, so the entry changed before creation is
  // found here.
  EXPECT_EQ(img.format.palette[5].green, 99);
  FreePixelImage(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);
  FreePixelImage(&img);  // safe on a zeroed record

  ASSERT_EQ(CreateArgb8PixelImage(3, 3, &img), 0);
  EXPECT_EQ(img.pitch, 12);
  EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
  FreePixelImage(&img);
  ASSERT_EQ(CreateXrgb8PixelImage(2, 2, &img), 0);
  EXPECT_EQ(img.format.spareMask, 0xFF000000u);
  EXPECT_EQ(img.pitch, 8);
  FreePixelImage(&img);
}

TEST(PixelImageTest, DataSizeCountsWholeBlocksPerLevel) {
  struct Case {
    int w, h, kind, mips, pitch, expected;
  } cases[] = {
      {16, 16, 1, 3, 0, 128 + 32 + 8},
      {6, 6, 5, 0, 0, 64},
      {64, 64, 5, 7, 0, 4096 + 1024 + 256 + 64 + 16 + 16 + 16},
      {1, 1, 1, 1, 0, 8},
      {5, 3, 3, 0, 0, 32},
      {10, 4, 0, 0, 32, 128},               // plain: pitch x height
      {8, 8, 0, 4, 32, 256 + 64 + 16 + 4},  // plain levels from their own sizes (4 bytes)
  };
  // Compressed levels count 4 x 4 blocks rounded up, at 8 bytes for kind 1 and 16 for kinds 3 and
  // 5: 6 x 6 needs 2 x 2 blocks, 64 bytes, and the 2 x 2 and 1 x 1 levels still cost a whole
  // block. Mip counts of 0 and 1 both mean one level.
  for (const Case& c : cases) {
    PixelImage img{};
    img.width = c.w;
    img.height = c.h;
    img.pitch = c.pitch;
    img.mipCount = c.mips;
    img.format.storageKind = static_cast<uint32_t>(c.kind);
    img.format.bytesPerPixel = 4;
    EXPECT_EQ(GetPixelImageDataSize(&img), c.expected) << c.w << "x" << c.h << " kind " << c.kind;
  }
}

TEST(PixelImageTest, PixelAccessAndBounds) {
  ColorFormat f = Masked(16, 0xF800, 0x7E0, 0x1F, 0);
  PixelImage img{};
  ASSERT_EQ(CreatePixelImageWithFormat(3, 2, &f, &img), 0);
  std::memset(img.pixels, 0, static_cast<size_t>(img.pitch) * 2);
  EXPECT_EQ(SetPixelImagePixel(&img, 2, 1, 255, 0, 255, 0), 0);
  // Rows are 8 bytes (6 padded), so pixel (2, 1) starts 4 bytes into the second row. Its code
  // 0xF81F is stored low byte first.
  EXPECT_EQ(img.pixels[img.pitch + 4], 0x1F);
  EXPECT_EQ(img.pixels[img.pitch + 5], 0xF8);
  int r, g, b;
  EXPECT_EQ(GetPixelImagePixel(&img, 2, 1, &r, &g, &b, nullptr), 0);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 255);
  EXPECT_EQ(GetPixelImagePixel(&img, -1, 0, &r, &g, &b, nullptr), -1);
  EXPECT_EQ(GetPixelImagePixel(&img, 3, 0, &r, &g, &b, nullptr), -1);
  EXPECT_EQ(SetPixelImagePixel(&img, 0, 2, 1, 1, 1, 1), -1);
  EXPECT_EQ(SetPixelImagePixel(&img, 0, -1, 1, 1, 1, 1), -1);
  FreePixelImage(&img);

  // 24-bit stores three bytes; palettes yield their entry with the reserved byte.
  SetRgb24ColorFormat(&f);
  ASSERT_EQ(CreatePixelImageWithFormat(2, 1, &f, &img), 0);
  // Pixel 1 starts at byte 3, and its code 0x123456 is stored low byte first.
  SetPixelImagePixel(&img, 1, 0, 0x12, 0x34, 0x56, 0);
  EXPECT_EQ(img.pixels[3], 0x56);
  EXPECT_EQ(img.pixels[4], 0x34);
  EXPECT_EQ(img.pixels[5], 0x12);
  FreePixelImage(&img);

  SetGrayColorFormat(&f);
  f.palette[4].reserved = 9;
  ASSERT_EQ(CreatePixelImageWithFormat(1, 1, &f, &img), 0);
  // Writing to a palette image stores the index of the nearest entry, here 4 from the gray ramp,
  // not a colour.
  SetPixelImagePixel(&img, 0, 0, 4, 4, 4, 0);
  EXPECT_EQ(img.pixels[0], 4);
  int a;
  GetPixelImagePixel(&img, 0, 0, &r, &g, &b, &a);
  EXPECT_EQ(r, 4);
  EXPECT_EQ(a, 9);
  FreePixelImage(&img);
}

TEST(PixelImageTest, ArgbReadMovesTopBitToBitSeven) {
  ColorFormat f = Masked(16, 0x7C00, 0x3E0, 0x1F, 0);
  PixelImage img{};
  ASSERT_EQ(CreatePixelImageWithFormat(1, 1, &f, &img), 0);
  img.pixels[0] = 0xFF;
  img.pixels[1] = 0x7F;
  // This read shifts channels up without scaling: a full 5-bit 31 becomes 31 << 3 = 0xF8, not 255.
  // The 4-bit case below likewise turns alpha 8 into 0x80, where UnpackColorCode gives 136.
  EXPECT_EQ(GetPixelImagePixelArgb(&img, 0, 0), 0x00F8F8F8u);
  FreePixelImage(&img);
  f = Masked(16, 0xF00, 0xF0, 0xF, 0xF000);
  ASSERT_EQ(CreatePixelImageWithFormat(1, 1, &f, &img), 0);
  img.pixels[0] = 0x34;
  img.pixels[1] = 0x82;
  EXPECT_EQ(GetPixelImagePixelArgb(&img, 0, 0), 0x80203040u);
  FreePixelImage(&img);
  PixelImage empty{};
  // An image without pixels reads as 0, which is also a valid colour, so the result cannot serve
  // as an error check.
  EXPECT_EQ(GetPixelImagePixelArgb(&empty, 0, 0), 0u);
}

TEST(PixelImageTest, DxtPixelAccessDecompressesFirst) {
  PixelImage img{};
  img.width = 4;
  img.height = 4;
  img.format.storageKind = StorageDxt1;
  img.format.bitDepth = 4;
  img.format.bytesPerPixel = 4;
  // The decompressed image needs 16 x 4 = 64 bytes, so this 8-byte buffer cannot be reused in
  // place and the record ends up with another one.
  img.pixels = static_cast<uint8_t*>(AllocMem(8, "", 0));
  // The first two bytes are colour 0, white in 5-6-5. The zero index bytes select it for all
  // sixteen pixels.
  const uint8_t block[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};  // all white
  std::memcpy(img.pixels, block, 8);
  int r = 0;
  EXPECT_EQ(GetPixelImagePixel(&img, 1, 1, &r, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(r, 255);
  // Even a read converts the record, so a pixel pointer, pitch or storage kind saved before the
  // call is out of date after it.
  EXPECT_EQ(img.format.storageKind, 0u);
  EXPECT_EQ(img.pitch, 16);
  FreePixelImage(&img);
}

TEST(PixelImageTest, ZeroRect) {
  ColorFormat f{};
  SetXrgb8ColorFormat(&f);
  PixelImage img{};
  ASSERT_EQ(CreatePixelImageWithFormat(4, 3, &f, &img), 0);
  std::memset(img.pixels, 0xAA, static_cast<size_t>(img.pitch) * 3);
  ZeroPixelImageRect(&img, 1, 1, 2, 1);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Only pixels 1 and 2 of the middle row may be cleared; the 0xAA fill exposes a write
      // outside them.
      const bool inside = y == 1 && (x == 1 || x == 2);
      EXPECT_EQ(img.pixels[y * img.pitch + x * 4], inside ? 0 : 0xAA) << x << "," << y;
    }
  }
  FreePixelImage(&img);
}

TEST(PixelImageHandleTest, CreateDeleteAndStaleHandles) {
  // Taken before the first allocation, so that the comparison at the end covers the images and the
  // handle table.
  const int before = fixture::LiveBlocks();
  PixelImage img{};
  ASSERT_EQ(CreateXrgb8PixelImage(2, 2, &img), 0);
  const int h1 = CreatePixelImageHandle(&img);
  ASSERT_GE(h1, 0);
  // Bits 27 to 30 of a handle hold its kind, 11 for pixel images. The low 16 bits pick the slot
  // and the check number starts at bit 16.
  EXPECT_EQ((h1 >> 27) & 0xF, 11);
  EXPECT_EQ(img.pixels, nullptr);  // moved into the record
  ASSERT_NE(GetPixelImageFromHandle(h1), nullptr);
  EXPECT_EQ(GetPixelImageFromHandle(h1)->width, 2);

  // Same slot and check number under kind 1: the kind alone must be enough to refuse it.
  const int otherKind = (h1 & ~(0xF << 27)) | (1 << 27);
  EXPECT_EQ(DeletePixelImageHandle(otherKind), -1);
  EXPECT_EQ(DeletePixelImageHandle(h1 ^ (1 << 16)), -1);  // stale check number
  EXPECT_EQ(DeletePixelImageHandle(-1), -1);
  EXPECT_NE(GetPixelImageFromHandle(h1), nullptr);

  EXPECT_EQ(DeletePixelImageHandle(h1), 0);
  EXPECT_EQ(DeletePixelImageHandle(h1), -1);
  // The freed top slot is reused with a new check number.
  ASSERT_EQ(CreateXrgb8PixelImage(1, 1, &img), 0);
  const int h2 = CreatePixelImageHandle(&img);
  // The slot repeats but the whole handle differs, so an old copy of h1 cannot reach the new
  // image.
  EXPECT_EQ(h2 & 0xFFFF, h1 & 0xFFFF);
  EXPECT_NE(h2, h1);
  ASSERT_EQ(CreateXrgb8PixelImage(1, 1, &img), 0);
  CreatePixelImageHandle(&img);
  // Two images are still registered here. Ending the table has to release their pixels too, since
  // the test's own record gave them up.
  EXPECT_EQ(EndPixelImageHandles(), 0);
  EXPECT_EQ(GetPixelImageFromHandle(h2), nullptr);
  EXPECT_EQ(fixture::LiveBlocks(), before);
}

}  // namespace

// DXT decompression: the value cases and exhaustive checks of the endpoint expansion
// and the 3- and 8-level interpolations against plain arithmetic.
#include "engine/image/dxt.h"
#include "engine/image/pixel_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/system/memory.h"

namespace {

// Builds a compressed image that owns its pixels: the block bytes are copied into AllocMem memory,
// which the caller releases with FreePixelImage. The pitch is left for the decoder to fill in, so
// At gives meaningful rows only after DecompressDxtPixelImage has succeeded.
PixelImage MakeDxt(int w, int h, uint32_t kind, const std::vector<uint8_t>& data, int mips = 0) {
  PixelImage img{};
  img.width = w;
  img.height = h;
  img.mipCount = mips;
  img.format.storageKind = kind;
  img.format.bytesPerPixel = 4;
  // A DXT1 block packs 16 pixels into 8 bytes, 4 bits each; the other kinds add 8 bytes of alpha,
  // making 8 bits each.
  img.format.bitDepth = kind == 1 ? 4 : 8;
  img.pixels = static_cast<uint8_t*>(AllocMem(data.size(), "", 0));
  std::memcpy(img.pixels, data.data(), data.size());
  return img;
}

// Reads one decoded pixel as 0xAARRGGBB. The image must already have 4-byte pixels and a valid
// pitch; memcpy avoids any demand on the alignment of the row.
uint32_t At(const PixelImage& img, int x, int y) {
  uint32_t v;
  std::memcpy(&v, img.pixels + y * img.pitch + x * 4, 4);
  return v;
}

// Indices of the 16 pixels, packed 2 bits each.
uint32_t Indices(const int (&idx)[16]) {
  // Pixel 0 lands in the lowest bits. Each index must be 0 to 3, or it would spill into its
  // neighbour's bits; a row of 0, 1, 2, 3 packs to the byte 0xE4.
  uint32_t v = 0;
  for (int i = 0; i < 16; ++i) v |= static_cast<uint32_t>(idx[i]) << (2 * i);
  return v;
}

// Lays out the 8 colour bytes shared by all DXT kinds: two 565 endpoints, then the indices, each
// low byte first whatever the host's byte order. The order of c0 and c1 matters, because DXT1
// picks its table kind from it.
std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
  return {static_cast<uint8_t>(c0),
          static_cast<uint8_t>(c0 >> 8),
          static_cast<uint8_t>(c1),
          static_cast<uint8_t>(c1 >> 8),
          static_cast<uint8_t>(indices),
          static_cast<uint8_t>(indices >> 8),
          static_cast<uint8_t>(indices >> 16),
          static_cast<uint8_t>(indices >> 24)};
}

TEST(DxtTest, ExpansionMatchesIntegerDivisionForEveryEndpoint) {
  for (uint32_t code = 0; code < 65536; ++code) {
    int r, g, b;
    ExpandRgb565(code, &r, &g, &b);
    // Red needs no mask, since code stays below 65536 and the shift leaves just its 5 bits.
    ASSERT_EQ(r, static_cast<int>((code >> 11) * 255 / 31)) << code;
    ASSERT_EQ(g, static_cast<int>(((code >> 5) & 63) * 255 / 63)) << code;
    ASSERT_EQ(b, static_cast<int>((code & 31) * 255 / 31)) << code;
  }
  int r, g, b;
  // Pins the truncation with fixed numbers: 16 * 255 / 31 is 131.6 and 32 * 255 / 63 is 129.5, so
  // rounding to nearest would give 132 and 130 instead.
  ExpandRgb565(16u << 11 | 32u << 5, &r, &g, &b);
  EXPECT_EQ(r, 131);
  EXPECT_EQ(g, 129);
}

TEST(DxtTest, AlphaTablesForEveryEndpointPair) {
  for (int a0 = 0; a0 < 256; ++a0) {
    for (int a1 = 0; a1 < 256; ++a1) {
      uint8_t t[8];
      BuildDxtAlphaTable(a0, a1, t);
      ASSERT_EQ(t[0], a0);
      ASSERT_EQ(t[1], a1);
      // The order of the endpoints selects the table: a0 above a1 gives six steps in sevenths,
      // otherwise four steps in fifths followed by fixed 0 and 255. Equal endpoints belong to the
      // second kind.
      if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) ASSERT_EQ(t[1 + i], ((7 - i) * a0 + i * a1) / 7) << a0 << "," << a1;
      } else {
        for (int i = 1; i <= 4; ++i) ASSERT_EQ(t[1 + i], ((5 - i) * a0 + i * a1) / 5) << a0 << "," << a1;
        ASSERT_EQ(t[6], 0);
        ASSERT_EQ(t[7], 255);
      }
    }
  }
  uint8_t t[8];
  // Literal tables back up the formulas above: entry 2 is 6 * 255 / 7 = 218 in the first order and
  // 255 / 5 = 51 in the reverse order.
  BuildDxtAlphaTable(255, 0, t);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 8), (std::vector<uint8_t>{255, 0, 218, 182, 145, 109, 72, 36}));
  BuildDxtAlphaTable(0, 255, t);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 8), (std::vector<uint8_t>{0, 255, 51, 102, 153, 204, 0, 255}));
}

TEST(DxtTest, ColourTablesOfEveryChannelPairThroughTheDecoder) {
  // Endpoints e0 and e1 (0..63) put their low 5 bits into red and blue and all 6
  // into green, so the 64 x 64 pairs cover every red, green and blue endpoint pair; each
  // goes through the decoder as DXT1 (both table kinds) and DXT3, every pixel against
  // plain arithmetic on the expanded endpoints.
  const int idx[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3};
  for (uint32_t e0 = 0; e0 < 64; ++e0) {
    for (uint32_t e1 = 0; e1 < 64; ++e1) {
      // Green takes all 6 bits, while red and blue wrap at 32: e0 = 40 gives green 40 and red and
      // blue 8.
      const uint32_t c0 = ((e0 & 31) << 11) | (e0 << 5) | (e0 & 31);
      const uint32_t c1 = ((e1 & 31) << 11) | (e1 << 5) | (e1 & 31);
      for (uint32_t kind : {1u, 3u}) {
        std::vector<uint8_t> data = ColorBlock(static_cast<uint16_t>(c0), static_cast<uint16_t>(c1), Indices(idx));
        // DXT3 puts 8 bytes of explicit alpha before the colours. All ones makes every pixel
        // opaque, which is why the expected alpha stays 255 for this kind.
        if (kind == 3) data.insert(data.begin(), 8, 0xFF);
        PixelImage img = MakeDxt(4, 4, kind, data);
        ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
        int r0, g0, b0, r1, g1, b1;
        ExpandRgb565(c0, &r0, &g0, &b0);
        ExpandRgb565(c1, &r1, &g1, &b1);
        // DXT1 compares the packed codes, not e0 and e1: e0 = 32 and e1 = 31 give 0x0400 and
        // 0xFBFF, hence three colours. DXT3 uses four colours whatever the order.
        const bool four = kind != 1 || c0 > c1;
        for (int i = 0; i < 16; ++i) {
          int r, g, b, a = 255;
          switch (idx[i]) {
            case 0:
              r = r0, g = g0, b = b0;
              break;
            case 1:
              r = r1, g = g1, b = b1;
              break;
            case 2:
              if (four)
                r = (2 * r0 + r1) / 3, g = (2 * g0 + g1) / 3, b = (2 * b0 + b1) / 3;
              else
                r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
              break;
            default:
              if (four)
                r = (r0 + 2 * r1) / 3, g = (g0 + 2 * g1) / 3, b = (b0 + 2 * b1) / 3;
              else
                r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2, a = 0;
              break;
          }
          // Alpha is made unsigned before the shift because 255 << 24 does not fit in an int; the
          // other channels do.
          const uint32_t expected = (static_cast<uint32_t>(a) << 24) | (r << 16) | (g << 8) | b;
          ASSERT_EQ(At(img, i % 4, i / 4), expected) << c0 << " " << c1 << " pixel " << i;
        }
        FreePixelImage(&img);
      }
    }
  }
}

TEST(DxtTest, Dxt1ValueCases) {
  const int idx[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
  // White above black selects four colours, so indices 2 and 3 are 2 * 255 / 3 = 170 (0xAA) and
  // 255 / 3 = 85 (0x55).
  PixelImage img = MakeDxt(4, 4, 1, ColorBlock(0xFFFF, 0x0000, Indices(idx)));
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  EXPECT_EQ(At(img, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(At(img, 1, 0), 0xFF000000u);
  EXPECT_EQ(At(img, 2, 0), 0xFFAAAAAAu);
  EXPECT_EQ(At(img, 3, 0), 0xFF555555u);
  // Decoding also rewrites the record in place: it now describes plain 32-bit pixels in rows of 4
  // * 4 bytes.
  EXPECT_EQ(img.format.storageKind, 0u);
  EXPECT_EQ(img.format.bitDepth, 32);
  EXPECT_EQ(img.pitch, 16);
  FreePixelImage(&img);

  // Equal endpoints: three colours, index 3 transparent with entry 2's colour.
  img = MakeDxt(4, 4, 1, ColorBlock(0xF800, 0xF800, Indices(idx)));
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  EXPECT_EQ(At(img, 2, 0), 0xFFFF0000u);
  EXPECT_EQ(At(img, 3, 0), 0x00FF0000u);
  FreePixelImage(&img);
}

TEST(DxtTest, ExplicitAndInterpolatedAlpha) {
  std::vector<uint8_t> dxt3(8, 0x88);  // every nibble 8
  auto colour = ColorBlock(0xFFFF, 0xFFFF, 0);
  dxt3.insert(dxt3.end(), colour.begin(), colour.end());
  PixelImage img = MakeDxt(4, 4, 3, dxt3);
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  // A 4-bit alpha widens by 17, so 8 becomes 136 and 15 would reach exactly 255.
  EXPECT_EQ(At(img, 3, 3) >> 24, 136u);
  FreePixelImage(&img);

  // DXT5 a0 = 255, a1 = 0, pixel i uses index i % 8.
  uint64_t bits = 0;
  // Sixteen 3-bit indices need 48 bits, hence the 64-bit accumulator. They cross byte borders:
  // pixel 5 takes bits 15 to 17, split between the second and third bytes.
  for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(i % 8) << (3 * i);
  std::vector<uint8_t> dxt5 = {255, 0};
  for (int i = 0; i < 6; ++i) dxt5.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  dxt5.insert(dxt5.end(), colour.begin(), colour.end());
  img = MakeDxt(4, 4, 5, dxt5);
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  const uint32_t expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(At(img, i % 4, i / 4) >> 24, expected[i % 8]) << i;
  FreePixelImage(&img);
}

TEST(DxtTest, PremultipliedFormatsDivideByAlphaSafely) {
  // DXT4: colour (red 16 -> 131) with alphas 255, 0, 128 and 64 over 4 pixels.
  std::vector<uint8_t> data = {255, 0};
  // indices: pixel0 -> 0 (255), pixel1 -> 1 (0), others 0
  uint64_t bits = 1ull << 3;
  for (int i = 0; i < 6; ++i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  // Equal endpoints with index 0 everywhere keep the colour constant, so differences between
  // pixels come from alpha alone.
  auto colour = ColorBlock(16u << 11, 16u << 11, 0);
  data.insert(data.end(), colour.begin(), colour.end());
  PixelImage img = MakeDxt(4, 4, 4, data);
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  EXPECT_EQ(At(img, 0, 0), 0xFF830000u);  // 131 * 255 / 255
  // There is no quotient for alpha 0, so the whole pixel must come out as zero.
  EXPECT_EQ(At(img, 1, 0), 0x00000000u);  // alpha 0: black
  FreePixelImage(&img);

  // DXT2: alpha nibble 1 (17) with red 131: 131 * 255 / 17 clamps to 255.
  std::vector<uint8_t> dxt2(8, 0x11);
  dxt2.insert(dxt2.end(), colour.begin(), colour.end());
  img = MakeDxt(4, 4, 2, dxt2);
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  // The unclamped quotient, 1965, is wider than a byte and would run into the alpha bits; alpha
  // itself must stay 0x11.
  EXPECT_EQ(At(img, 2, 2), 0x11FF0000u);
  FreePixelImage(&img);
}

TEST(DxtTest, PartialEdgeBlocksAndMipsAreHandled) {
  // 6 x 5 DXT1: 2 x 2 blocks, each a solid colour; plus a mip tail that is dropped.
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  std::vector<uint8_t> data;
  // Blocks are stored row by row, so these fill top left, top right, bottom left and bottom right.
  for (uint16_t c : colours) {
    auto b = ColorBlock(c, c, 0);
    data.insert(data.end(), b.begin(), b.end());
  }
  data.resize(data.size() + 8 + 8, 0);  // levels 3x2 and 1x1
  PixelImage img = MakeDxt(6, 5, 1, data, 3);
  ASSERT_EQ(DecompressDxtPixelImage(&img), 0);
  EXPECT_EQ(img.mipCount, 0);
  // Rows hold the real width, 6 * 4 bytes, not the 8 pixels that two blocks span.
  EXPECT_EQ(img.pitch, 24);
  EXPECT_EQ(At(img, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(img, 5, 0), 0xFF00FF00u);
  EXPECT_EQ(At(img, 0, 4), 0xFF0000FFu);
  EXPECT_EQ(At(img, 5, 4), 0xFFFFFFFFu);
  FreePixelImage(&img);
}

TEST(DxtTest, PlainImagesAreLeftAlone) {
  PixelImage img{};
  ASSERT_EQ(CreateXrgb8PixelImage(2, 2, &img), 0);
  uint8_t* before = img.pixels;
  EXPECT_EQ(DecompressDxtPixelImage(&img), 0);
  // An unchanged pointer shows that the pixels were not reallocated.
  EXPECT_EQ(img.pixels, before);
  FreePixelImage(&img);
}

}  // namespace

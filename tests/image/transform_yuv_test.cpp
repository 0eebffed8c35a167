// Mirror, half-turn, halving, scaling and the YUV converters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/pixel_transform.h"
#include "engine/image/yuv.h"

namespace {

// Runs the geometric transforms and YUV converters on tiny images and compares whole pixels. Xrgb
// builds a 32-bit image from a top-down list of pixels, the code under test changes it or fills
// another, and Pixels reads the result back as a list without row padding. The caller owns the
// image Xrgb returns and has to free it. The YUV tests have two yardsticks: a few pixels worked
// out by hand, and Reference, which computes the colour rule one pixel at a time for frames in six
// layouts.
PixelImage Xrgb(int w, int h, const std::vector<uint32_t>& px) {
  PixelImage img{};
  EXPECT_EQ(CreateXrgb8PixelImage(w, h, &img), 0);
  for (int y = 0; y < h; ++y) std::memcpy(img.pixels + y * img.pitch, &px[y * w], static_cast<size_t>(w) * 4);
  return img;
}

// Works only for 4-byte pixels. Rows are found through the pitch but stored back to back, so pixel
// (x, y) is element y * width + x.
std::vector<uint32_t> Pixels(const PixelImage& img) {
  std::vector<uint32_t> out(static_cast<size_t>(img.width) * img.height);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&out[y * img.width], img.pixels + y * img.pitch, static_cast<size_t>(img.width) * 4);
  return out;
}

TEST(TransformTest, MirrorAndTurn) {
  PixelImage img = Xrgb(3, 1, {1, 2, 3});
  EXPECT_EQ(MirrorPixelImage(&img), 0);
  EXPECT_EQ(Pixels(img), (std::vector<uint32_t>{3, 2, 1}));
  FreePixelImage(&img);
  PixelImage empty{};
  EXPECT_EQ(MirrorPixelImage(&empty), -1);

  // A half turn reverses rows and columns together, which for a top-down list is the whole list
  // backwards.
  img = Xrgb(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(TurnPixelImage180(&img), 0);
  EXPECT_EQ(Pixels(img), (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));
  FreePixelImage(&img);

  // 24-bit pixels, odd width: the middle stays.
  ColorFormat f{};
  SetRgb24ColorFormat(&f);
  ASSERT_EQ(CreatePixelImageWithFormat(3, 1, &f, &img), 0);
  const uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::memcpy(img.pixels, row, 9);
  MirrorPixelImage(&img);
  // Pixels move as whole 3-byte groups and keep their inner byte order. Only 9 bytes are compared
  // because the rest of the 12-byte row is padding.
  EXPECT_EQ(std::vector<uint8_t>(img.pixels, img.pixels + 9), (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  FreePixelImage(&img);

  PixelImage dxt{};
  dxt.format.storageKind = StorageDxt1;
  EXPECT_EQ(TurnPixelImage180(&dxt), -1);
}

TEST(TransformTest, Halve) {
  ColorFormat x{};
  SetXrgb8ColorFormat(&x);
  const uint32_t src[16] = {0xFF000000, 0xFF000004, 0xFF100000, 0xFF100000,  //
                            0xFF000008, 0xFF00000C, 0xFF100000, 0xFF100000,  //
                            0xFF040404, 0xFF040404, 0xFFFFFFFF, 0xFFFFFFFF,  //
                            0xFF040404, 0xFF040404, 0xFFFFFFFF, 0xFFFFFFFD};
  uint32_t dst[4] = {};
  // The 8 and 16 after the buffers are the row sizes in bytes of destination and source, and the
  // last two arguments are the source width and height.
  EXPECT_EQ(HalvePixels(&x, dst, 8, src, 16, 0, 0, 0, 0, 4, 4), 0);
  // Each result is the mean of a 2 x 2 block per channel: blue is (0 + 4 + 8 + 12) / 4 = 6. The
  // mean is truncated, so in the last block (3 * 255 + 253) / 4 = 254.5 gives 0xFE.
  EXPECT_EQ(dst[0], 0x00000006u);  // top byte outside the masks: 0
  EXPECT_EQ(dst[1], 0x00100000u);
  EXPECT_EQ(dst[2], 0x00040404u);
  EXPECT_EQ(dst[3], 0x00FFFFFEu);
  // A width of 3 cannot be split into pairs. A side of 1 is accepted, as below, and then only the
  // other direction is averaged.
  EXPECT_EQ(HalvePixels(&x, dst, 8, src, 16, 0, 0, 0, 0, 3, 4), -1);
  // 1 x 4: vertical pairs.
  uint32_t col[2] = {};
  // The row size stays 16, so this walks down the first column of the same source: blue 0 and 8
  // average to 4.
  EXPECT_EQ(HalvePixels(&x, col, 4, src, 16, 0, 0, 0, 0, 1, 4), 0);
  EXPECT_EQ(col[0], 0x00000004u);
  EXPECT_EQ(col[1], 0x00040404u);

  ColorFormat f565{};
  SetColorFormatFromMasks(&f565, 16, 0xF800, 0x7E0, 0x1F, 0);
  const uint16_t s16[2] = {0xFFFF, 0x0000};
  uint16_t d16 = 0;
  EXPECT_EQ(HalvePixels(&f565, &d16, 2, s16, 4, 0, 0, 0, 0, 2, 1), 0);
  // Channels are averaged separately: 31 / 2 = 15, 63 / 2 = 31 and 15 again pack to 0x7BEF.
  // Halving the whole word would let bits leak between channels and give 0x7FFF.
  EXPECT_EQ(d16, 0x7BEF);
}

TEST(TransformTest, ScaleNearestAndBilinear) {
  PixelImage src = Xrgb(2, 2, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF});
  PixelImage dst{};
  ASSERT_EQ(CreateXrgb8PixelImage(4, 4, &dst), 0);
  EXPECT_EQ(ScalePixelImageRect(0, 0, 2, 2, &src, 0, 0, 4, 4, &dst, 0), 0);
  const auto px = Pixels(dst);
  for (int y = 0; y < 4; ++y) {
    // At twice the size, each source pixel fills a 2 x 2 block, hence the halved coordinates.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[y * 4 + x], Pixels(src)[(y / 2) * 2 + x / 2]) << x << "," << y;
  }
  // Past the destination: refused, nothing written.
  std::memset(dst.pixels, 0, 64);
  EXPECT_EQ(ScalePixelImageRect(0, 0, 2, 2, &src, 1, 1, 5, 5, &dst, 0), -1);
  // Element 5 is pixel (1, 1), the first one the refused rectangle would have covered.
  EXPECT_EQ(Pixels(dst)[5], 0u);

  // Bilinear: on-pixel samples come out one lower (weights of 0xFFFF); samples past
  // the last column and row take the edge pixel.
  PixelImage flat = Xrgb(2, 2, {0xFFC8C8C8, 0xFFC8C8C8, 0xFFC8C8C8, 0xFFC8C8C8});
  EXPECT_EQ(ScalePixelImageRect(0, 0, 2, 2, &flat, 0, 0, 4, 4, &dst, 1), 0);
  for (uint32_t v : Pixels(dst)) EXPECT_EQ(v & 0xFFFFFF, 0xC7C7C7u);  // 200 x 0xFFFE >> 16
  FreePixelImage(&flat);
  FreePixelImage(&src);
  FreePixelImage(&dst);
}

struct Rgb {
  int r, g, b;
};

// Fixed-point arithmetic with 15 fraction bits; 0x7F8000 is 255 << 15. Negative sums are caught
// before the shift, so it only sees values from 0 up. For Y 128, U 128, V 255, green is 4194304 -
// 127 * 23396 = 1223012, and >> 15 gives 37.
Rgb Reference(int y, int u, int v) {
  auto clamp = [](long long x) { return x < 0 ? 0 : (x > 0x7F8000 ? 255 : static_cast<int>(x >> 15)); };
  const long long yy = static_cast<long long>(y) * 32768;
  return Rgb{clamp(yy + (v - 128) * 45940LL), clamp(yy - (u - 128) * 11272LL - (v - 128) * 23396LL),
             clamp(yy + (u - 128) * 58064LL)};
}

// The converters themselves on the rule's landmarks, the expected pixels worked out by
// hand from the 15-bit constants: a packed and a planar layout.
TEST(YuvTest, ColourRule) {
  struct Case {
    const char* name;
    int y, u, v;
    uint32_t pixel;
  };
  // Chroma of 128 means no colour, so the first three rows must come out gray with Y unchanged. In
  // the last two U and V differ, so a converter that swapped them would fail.
  const Case cases[] = {
      {"white", 255, 128, 128, 0xFFFFFFFFu},
      {"black", 0, 128, 128, 0xFF000000u},
      {"no studio range", 16, 128, 128, 0xFF101010u},
      {"red: 306 clamped, green 37, blue 128", 128, 128, 255, 0xFFFF2580u},
      {"blue clamped, green 147, red 0", 100, 255, 0, 0xFF0093FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char y = static_cast<unsigned char>(c.y), u = static_cast<unsigned char>(c.u),
                        v = static_cast<unsigned char>(c.v);
    PixelImage out{};
    ASSERT_EQ(CreateXrgb8PixelImage(2, 2, &out), 0);
    // Each row of two pixels is one four-byte group in which both pixels share U and V.
    const unsigned char yuy2[8] = {y, u, y, v, y, u, y, v};
    ASSERT_EQ(ConvertYUY2ToPixelImage(yuy2, 2, 2, &out), 0);
    for (uint32_t p : Pixels(out)) EXPECT_EQ(p, c.pixel) << "YUY2";
    // Four luma bytes are followed by a single V and then a single U, shared by all four pixels.
    const unsigned char yv12[6] = {y, y, y, y, v, u};
    ASSERT_EQ(ConvertYV12ToPixelImage(yv12, 2, 2, &out), 0);
    for (uint32_t p : Pixels(out)) EXPECT_EQ(p, c.pixel) << "YV12";
    FreePixelImage(&out);
  }
}

// Each layout built from per-pixel Y and per-sample U, V; every converter checked
// against the rule, odd sizes leaving the last column/row untouched.
TEST(YuvTest, EveryLayout) {
  // Width 7 leaves a column over for pairs and three for groups of four, width 6 leaves two for
  // groups of four, and height 5 leaves a row over where chroma is shared between rows.
  for (int w : {6, 7, 8}) {
    for (int h : {4, 5}) {
      // The three patterns have different steps in x and y and wrap at 256, so a sample taken from
      // the wrong place or plane changes the result.
      auto Y = [](int x, int y) { return (x * 29 + y * 71 + 5) & 0xFF; };
      auto U = [](int cx, int cy) { return (cx * 53 + cy * 17 + 60) & 0xFF; };
      auto V = [](int cx, int cy) { return (cx * 13 + cy * 97 + 200) & 0xFF; };
      struct Layout {
        const char* name;
        int (*fn)(const unsigned char*, int, int, PixelImage*);
        // Pixels across and down that share one chroma sample: 4 and 1 means groups of four within
        // a single row.
        int cw, ch;  // chroma subsampling
      };
      const Layout layouts[] = {{"YV12", ConvertYV12ToPixelImage, 2, 2}, {"NV12", ConvertNV12ToPixelImage, 2, 2},
                                {"NV11", ConvertNV11ToPixelImage, 4, 1}, {"YUY2", ConvertYUY2ToPixelImage, 2, 1},
                                {"UYVY", ConvertUYVYToPixelImage, 2, 1}, {"YVYU", ConvertYVYUToPixelImage, 2, 1}};
      for (const Layout& l : layouts) {
        std::vector<unsigned char> frame;
        const std::string name = l.name;
        if (name == "YV12" || name == "NV12" || name == "NV11") {
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) frame.push_back(static_cast<unsigned char>(Y(x, y)));
          if (name == "YV12") {
            // V comes before U in this layout. Both planes round down: a 7 x 5 frame has 3 x 2
            // samples in each.
            for (int cy = 0; cy < h / 2; ++cy)
              for (int cx = 0; cx < w / 2; ++cx) frame.push_back(static_cast<unsigned char>(V(cx, cy)));
            for (int cy = 0; cy < h / 2; ++cy)
              for (int cx = 0; cx < w / 2; ++cx) frame.push_back(static_cast<unsigned char>(U(cx, cy)));
          } else {
            // For 7 x 5, NV12 has 2 rows of 3 pairs and NV11 has 5 rows of 1 pair. Rows of pairs
            // follow each other without padding.
            const int rows = name == "NV12" ? h / 2 : h;
            const int pairs = name == "NV12" ? w / 2 : w / 4;
            for (int cy = 0; cy < rows; ++cy)
              for (int cx = 0; cx < pairs; ++cx) {
                frame.push_back(static_cast<unsigned char>(U(cx, cy)));
                frame.push_back(static_cast<unsigned char>(V(cx, cy)));
              }
          }
        } else {
          for (int y = 0; y < h; ++y) {
            for (int cx = 0; cx < w / 2; ++cx) {
              const unsigned char y0 = static_cast<unsigned char>(Y(cx * 2, y)),
                                  y1 = static_cast<unsigned char>(Y(cx * 2 + 1, y));
              const unsigned char u = static_cast<unsigned char>(U(cx, y)), v = static_cast<unsigned char>(V(cx, y));
              if (name == "YUY2") frame.insert(frame.end(), {y0, u, y1, v});
              if (name == "UYVY") frame.insert(frame.end(), {u, y0, v, y1});
              if (name == "YVYU") frame.insert(frame.end(), {y0, v, y1, u});
            }
            // At width 7 the three groups fill 12 of the row's 14 bytes. Without the filler, the
            // next row would start two bytes too early.
            if (w % 2) frame.insert(frame.end(), {0, 0});  // rows of 2w bytes
          }
        }
        PixelImage out{};
        ASSERT_EQ(CreateXrgb8PixelImage(w, h, &out), 0);
        // Converted pixels have 0xFF in the top byte, so this fill cannot be mistaken for one.
        std::memset(out.pixels, 0x11, static_cast<size_t>(out.pitch) * h);
        EXPECT_EQ(l.fn(frame.data(), w, h, &out), 0);
        // Only complete chroma groups are converted: at width 7, NV11 covers 4 columns and the
        // other layouts 6.
        const int coveredW = (w / l.cw) * l.cw;
        const int coveredH = (h / l.ch) * l.ch;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            uint32_t px;
            std::memcpy(&px, out.pixels + y * out.pitch + x * 4, 4);
            if (x >= coveredW || y >= coveredH) {
              ASSERT_EQ(px, 0x11111111u) << name << " " << w << "x" << h << " at " << x << "," << y;
              continue;
            }
            // Chroma is repeated across its group, not interpolated: in NV12, pixel (5, 3) uses
            // sample (2, 1).
            const Rgb c = Reference(Y(x, y), U(x / l.cw, y / l.ch), V(x / l.cw, y / l.ch));
            ASSERT_EQ(px, 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b)
                << name << " " << w << "x" << h << " at " << x << "," << y;
          }
        }
        FreePixelImage(&out);
      }
    }
  }
}

}  // namespace

// BMP, TGA, raw BGRA and DDS fixtures through the loader list.
#include <climits>

#include "tests/image/loader_test_support.h"
#include "tests/system/log_capture.h"

namespace {

using namespace fixture;

uint32_t Rgb(int x, int y) { return Pattern(x, y) & 0xFFFFFF; }
uint32_t Argb(int x, int y) { return Pattern(x, y); }
// Values stay within 0 to 15 so that they fit a nibble, and neighbours in a row differ by 3
// (modulo 16), so no two adjacent pixels match. At x = 4, y = 2 the sum is 22 and the index is 6.
uint32_t Index4(int x, int y) { return static_cast<uint32_t>((x * 3 + y * 5) & 15); }
uint32_t Index8(int x, int y) { return static_cast<uint32_t>((x * 41 + y * 13) & 0xFF); }
// Integer division makes each value repeat three times along a row, which gives a run-length
// encoder something to pack: row 0 of width 11 is 0 0 0 1 1 1 2 2 2 3 3.
uint32_t RunsOf8(int x, int y) { return static_cast<uint32_t>((x / 3 + y) & 0xFF); }

// The channels differ on purpose-sized steps of 1, 2 and 3, so swapped red and blue show up: entry
// 5 is 0x050A0F. Above entry 85 the blue product passes 255 and carries into green, so entry 200
// has blue 600 & 0xFF = 88, and entry 255 ends as 0x0100FD with red 1.
std::vector<uint32_t> GreyRamp(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; ++i) p.push_back(static_cast<uint32_t>((i * 0x010203) & 0xFFFFFF));
  return p;
}

// A 32-bit DDS described by its masks (red in the low byte, alpha on top) with mip levels.
DdsSpec MaskedDds32(int width, int height, uint32_t mipCount) {
  DdsSpec spec;
  spec.width = width;
  spec.height = height;
  spec.pfFlags = 0x41;
  spec.rgbBits = 32;
  spec.masks[0] = 0xFF;
  spec.masks[1] = 0xFF00;
  spec.masks[2] = 0xFF0000;
  spec.masks[3] = 0xFF000000;
  // The flag bit here, the count and the caps bits below go together: the DXT test sets the same
  // three when a case has mip levels and leaves all three alone when it has none.
  spec.flags |= 0x20000;
  spec.mipCount = mipCount;
  spec.caps |= 0x400008;
  return spec;
}

// Compares the number of tracked blocks before and after each test. A test therefore has to free
// every image it decoded or created, and a refused decode must leave nothing allocated. An ASSERT
// that ends a test early skips its FreePixelImage calls, so a leak report can follow from the
// first failure.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { blocks_ = LiveBlocks(); }
  void TearDown() override { EXPECT_EQ(LiveBlocks(), blocks_) << "tracked blocks leaked"; }
  int blocks_ = 0;
};

// ---- BMP ----

TEST_F(LoaderTest, BmpDirectFormats) {
  // A negative height stores the rows top-down. The expected pitch is the row's byte count rounded
  // up to a multiple of 4: 3 pixels of 24 bits take 9 bytes and give 12, 5 of 8 bits give 8, 5 of
  // 32 bits stay at 20.
  struct Case {
    int width, height, bits;
    uint32_t (*fn)(int, int);
    int expectPitch;
  } cases[] = {
      {3, 2, 24, Rgb, 12}, {3, -2, 24, Rgb, 12}, {5, 3, 32, Argb, 20}, {7, -4, 32, Argb, 28}, {5, 2, 8, Index8, 8},
  };
  for (const Case& c : cases) {
    BmpSpec spec;
    spec.width = c.width;
    spec.height = c.height;
    spec.bitCount = c.bits;
    if (c.bits == 8) spec.palette = GreyRamp(256);
    // The sign belongs to the file alone: the decoded image must report a positive height and hold
    // the top row first for either sign, so one set of expected rows serves both.
    const int rows = c.height < 0 ? -c.height : c.height;
    const Rows expected = MakeRows(c.width, rows, c.fn);
    PixelImage img;
    ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeBmpRows(spec, expected)), &img), 0) << c.bits << " bits";
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, rows);
    EXPECT_EQ(img.pitch, c.expectPitch);
    EXPECT_EQ(img.format.bitDepth, c.bits);
    ExpectCodes(img, expected, "bmp");
    if (c.bits == 32) {
      EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
    }
    if (c.bits == 8) {
      EXPECT_EQ(img.format.palette[5].red, 5);
      EXPECT_EQ(img.format.palette[5].blue, 15);
      EXPECT_EQ(img.format.palette[5].reserved, 0);
    }
    FreePixelImage(&img);
  }
}

// Alpha 0 in all pixels could be taken for an unused channel and replaced by 255. This pins the
// other choice: the alpha mask stays and the zero alpha comes back as stored.
TEST_F(LoaderTest, Bmp32WithZeroAlphaStaysTransparent) {
  BmpSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.bitCount = 32;
  const Rows rows = {{0x00112233, 0x00445566}};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeBmpRows(spec, rows)), &img), 0);
  EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
  EXPECT_EQ(GetPixelImagePixelArgb(&img, 1, 0), 0x00445566u);
  FreePixelImage(&img);
}

TEST_F(LoaderTest, BmpPaletteIsReadWholeAndAfterLongHeaders) {
  // Declares 16 colours but 256 entries are read; the surplus comes from the bytes after.
  BmpSpec spec;
  spec.width = 4;
  spec.height = 1;
  spec.bitCount = 8;
  spec.colorsUsed = 16;
  spec.palette = GreyRamp(256);
  // Indices 16, 200 and 255 lie outside the 16 declared colours, so they have a colour just
  // because the whole table is read.
  const Rows rows = {{0, 16, 200, 255}};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeBmpRows(spec, rows)), &img), 0);
  EXPECT_EQ(img.format.palette[200].blue, (200 * 3) & 0xFF);
  FreePixelImage(&img);

  // The palette has to be found from the header's own size. With a fixed start, entries would be
  // taken from the extra header fields, and the checks on entries 1 and 255 cover both ends of the
  // table.
  for (int infoSize : {108, 124}) {
    spec.infoSize = infoSize;
    ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeBmpRows(spec, rows)), &img), 0) << infoSize;
    EXPECT_EQ(img.format.palette[1].blue, 3) << infoSize;
    EXPECT_EQ(img.format.palette[255].red, GreyRamp(256)[255] >> 16) << infoSize;
    ExpectCodes(img, rows, "v4/v5");
    FreePixelImage(&img);
  }
}

// Each nibble becomes a byte of its own, so the decoded pitch is 5 rounded up to 8 and not the
// packed size of the file's row. The file brings 16 palette entries, and entry 16, the first one
// past them, must read as zero.
TEST_F(LoaderTest, Bmp4BitSpreadsNibbles) {
  BmpSpec spec;
  spec.width = 5;
  spec.height = 3;
  spec.bitCount = 4;
  spec.palette = GreyRamp(16);
  const Rows rows = MakeRows(5, 3, Index4);
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeBmpRows(spec, rows)), &img), 0);
  EXPECT_EQ(img.pitch, 8);
  EXPECT_EQ(img.format.bytesPerPixel, 1);
  ExpectCodes(img, rows, "4-bit");
  EXPECT_EQ(img.format.palette[16].red, 0);
  FreePixelImage(&img);
}

// Compression 1 goes with 8-bit pixels and 2 with 4-bit ones. RunsOf8 offers runs of three, while
// Index4 has no equal neighbours. Both height signs must give the same picture, with the 11
// one-byte pixels of a row padded to a pitch of 12.
TEST_F(LoaderTest, BmpRle) {
  for (int compression : {1, 2}) {
    for (int height : {4, -4}) {
      BmpSpec spec;
      spec.width = 11;
      spec.height = height;
      spec.bitCount = compression == 1 ? 8 : 4;
      spec.compression = compression;
      spec.palette = GreyRamp(compression == 1 ? 256 : 16);
      const Rows rows = MakeRows(11, 4, compression == 1 ? RunsOf8 : Index4);
      PixelImage img;
      ASSERT_EQ(DecodeAll(BuildBmp(spec, EncodeRle(spec, rows)), &img), 0) << compression << " " << height;
      EXPECT_EQ(img.pitch, 12);
      ExpectCodes(img, rows, compression == 1 ? "rle8" : "rle4");
      FreePixelImage(&img);
    }
  }
}

TEST_F(LoaderTest, BmpRleEscapesAndClipping) {
  BmpSpec spec;
  spec.width = 4;
  spec.height = 3;  // bottom-up: decoding starts on the bottom row
  spec.bitCount = 8;
  spec.compression = 1;
  spec.palette = GreyRamp(256);
  // Literal of 3 (padded to even), delta (0 right, 1 up), a run of 200 clipped at the
  // row end, then end of bitmap before the last row.
  const Bytes data = {0, 3, 7, 8, 9, 0, 0, 2, 0, 1, 200, 5, 0, 1};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildBmp(spec, data), &img), 0);
  // The literal leaves the position at column 3 of the bottom row, and the delta moves it up one
  // row in the same column. The run of 200 has room for a single pixel there; the other 199 are
  // dropped and do not wrap to the next row. Pixels that no code reached read as 0.
  ExpectCodes(img, Rows{{0, 0, 0, 0}, {0, 0, 0, 5}, {7, 8, 9, 0}}, "rle escapes");
  FreePixelImage(&img);

  // Runs, deltas and literals that leave the image or the data stop there.
  const Bytes wild = {0, 2, 250, 250, 255, 1, 0, 9, 1, 2};
  // The delta jumps 250 columns and rows away, a run of 255 follows from there, and the last
  // literal announces 9 bytes with two left. The decode still counts as a success; the pixels it
  // leaves are not checked.
  ASSERT_EQ(DecodeAll(BuildBmp(spec, wild), &img), 0);
  FreePixelImage(&img);
}

TEST_F(LoaderTest, BmpRefusesBadHeadersAndShortData) {
  BmpSpec spec;
  spec.width = 4;
  spec.height = 4;
  spec.bitCount = 24;
  const Bytes good = BuildBmp(spec, EncodeBmpRows(spec, MakeRows(4, 4, Rgb)));
  PixelImage img;
  // Each case below starts from the same valid file and spoils one thing, so a refusal can be
  // traced to that field. Here the last of the 48 pixel bytes are missing.
  Bytes cut(good.begin(), good.end() - 5);
  EXPECT_EQ(DecodeWith(LoadBmpImage, cut, &img), -1);
  for (int32_t width : {0, -3}) {
    Bytes bad = good;
    Set32(bad, 18, static_cast<uint32_t>(width));
    EXPECT_EQ(DecodeWith(LoadBmpImage, bad, &img), -1) << width;
  }
  // INT_MIN has no positive counterpart in an int, so it must be refused before a top-down height
  // is negated.
  for (int32_t height : {0, INT_MIN}) {
    Bytes bad = good;
    Set32(bad, 22, static_cast<uint32_t>(height));
    EXPECT_EQ(DecodeWith(LoadBmpImage, bad, &img), -1) << height;
  }
  Bytes hugeRows = good;
  // At 3 bytes per pixel the pitch is 0xC0000000, and four such rows make 0x300000000. Kept in 32
  // bits that product would be 0 and look like a tiny image.
  Set32(hugeRows, 18, 0x40000000);  // rows x pitch beyond 32 bits
  EXPECT_EQ(DecodeWith(LoadBmpImage, hugeRows, &img), -1);
  Bytes badOffset = good;
  Set32(badOffset, 10, 0x7FFFFFF0);
  EXPECT_EQ(DecodeWith(LoadBmpImage, badOffset, &img), -1);
  Bytes zeroBits = good;
  zeroBits[28] = 0;
  zeroBits[29] = 0;
  EXPECT_EQ(DecodeWith(LoadBmpImage, zeroBits, &img), -1);
  // The signature is right but the file ends inside the header, so the size fields cannot be read.
  EXPECT_EQ(DecodeWith(LoadBmpImage, Bytes{'B', 'M', 1, 2}, &img), -1);
}

#if !defined(_WIN32)
TEST_F(LoaderTest, BmpKindsForGdiAreRefusedWithoutGdi) {
  BmpSpec spec;
  spec.width = 8;
  spec.height = 2;
  spec.bitCount = 1;
  spec.palette = {0, 0xFFFFFF};
  PixelImage img;
  EXPECT_EQ(DecodeWith(LoadBmpImage, BuildBmp(spec, EncodeBmpRows(spec, MakeRows(8, 2, Index4))), &img), -1);
}
#endif

// ---- TGA ----

Bytes TgaPixels(const Rows& rows, int bytes, int descriptor) {
  // Rows arrive as they appear on screen and leave in the order the descriptor asks for: with
  // neither bit set, three rows are written 2, 1, 0 and each from left to right. The caller can
  // then compare the decoded image with the same rows for each descriptor.
  const bool rightToLeft = descriptor & 0x10;
  const bool topDown = descriptor & 0x20;
  Bytes out;
  const int h = static_cast<int>(rows.size());
  for (int i = 0; i < h; ++i) {
    const auto& row = rows[topDown ? i : h - 1 - i];
    const int w = static_cast<int>(row.size());
    for (int j = 0; j < w; ++j) {
      const uint32_t v = row[rightToLeft ? w - 1 - j : j];
      // Low byte first, so the code 0x030201 is written as 1, 2, 3.
      for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
  }
  return out;
}

// The mask keeps the top bit clear, which is the bit the 16-bit format reports as spare (0x8000).
uint32_t Code16(int x, int y) { return static_cast<uint32_t>((x * 1237 + y * 4099) & 0x7FFF); }

TEST_F(LoaderTest, TgaTrueColourEveryOrientationAndPacking) {
  for (int depth : {16, 24, 32}) {
    for (int descriptor : {0x00, 0x10, 0x20, 0x30}) {
      for (int type : {2, 10}) {
        TgaSpec spec;
        spec.type = type;
        spec.width = 5;
        spec.height = 3;
        spec.depth = depth;
        // The low descriptor bits give the number of alpha bits, 8 for 32-bit pixels; they are
        // kept out of the value passed to TgaPixels, which looks at the two orientation bits.
        spec.descriptor = descriptor | (depth == 32 ? 8 : 0);
        // The ID field puts 10 bytes between the header and the pixels, so a loader that did not
        // skip it would read every pixel from the wrong place.
        spec.idLength = 10;
        spec.footer = type == 10;
        const Rows rows = MakeRows(5, 3, depth == 16 ? Code16 : (depth == 24 ? Rgb : Argb));
        Bytes px = TgaPixels(rows, depth / 8, descriptor);
        // RLE packets run across rows.
        if (type == 10) px = EncodeTgaRle(px, depth / 8);
        PixelImage img;
        ASSERT_EQ(DecodeAll(BuildTga(spec, px), &img), 0) << depth << " " << descriptor << " " << type;
        // TGA rows are not padded: five 24-bit pixels give 15, where the BMP tests would expect
        // 16.
        EXPECT_EQ(img.pitch, 5 * depth / 8);
        ExpectCodes(img, rows, "tga");
        if (depth == 16) {
          EXPECT_EQ(img.format.spareMask, 0x8000u);
        }
        if (depth == 32) {
          EXPECT_EQ(img.format.alphaMask, 0xFF000000u);
        }
        FreePixelImage(&img);
      }
    }
  }
}

// In a packet header the top bit marks a run and the low seven bits hold its length less one, so
// 0x85 means 6 pixels, exactly the 3 x 2 image. The second packet starts when the image is already
// full.
TEST_F(LoaderTest, TgaRleRunsAcrossRows) {
  TgaSpec spec = TopDownTga(10, 3, 2, 24);
  // One run of 6 identical pixels covers both rows; extra packets past the image are dropped.
  const Bytes data = {0x85, 1, 2, 3, 0x85, 9, 9, 9};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildTga(spec, data), &img), 0);
  EXPECT_EQ(img.pitch, 9);
  ExpectCodes(img, Rows{{0x030201, 0x030201, 0x030201}, {0x030201, 0x030201, 0x030201}}, "rle rows");
  FreePixelImage(&img);
}

TEST_F(LoaderTest, TgaColourMapped) {
  for (int type : {1, 9}) {
    TgaSpec spec = TopDownTga(type, 4, 2, 8);
    spec.mapType = 1;
    // The three entries answer to indices 2, 3 and 4. Index 0, used by the last pixel of the first
    // row, lies below the map and must come out as colour 0. The image holds the looked-up 24-bit
    // colours, not the indices.
    spec.mapFirst = 2;
    spec.mapLength = 3;
    spec.mapEntryBits = 24;
    spec.map = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // entries 2, 3, 4
    const Bytes indices = {2, 3, 4, 0, 4, 4, 4, 2};
    PixelImage img;
    ASSERT_EQ(DecodeAll(BuildTga(spec, type == 9 ? EncodeTgaRle(indices, 1) : indices), &img), 0) << type;
    ExpectCodes(img, Rows{{0x030201, 0x060504, 0x090807, 0}, {0x090807, 0x090807, 0x090807, 0x030201}}, "mapped");
    FreePixelImage(&img);
  }
  // A map reaching past entry 255 is clipped; the pixels after it are still found.
  TgaSpec spec = TopDownTga(1, 2, 1, 8);
  spec.mapType = 1;
  spec.mapFirst = 250;
  spec.mapLength = 10;
  spec.mapEntryBits = 24;
  // Entries 250 to 255 use the first 18 of these 30 bytes, so index 255 is the sixth entry, bytes
  // 0x10, 0x11, 0x12. All 30 bytes must still be passed over: a loader that stopped after 18 would
  // take 19 and 20 for the two pixel indices.
  for (int i = 0; i < 30; ++i) spec.map.push_back(static_cast<uint8_t>(i + 1));
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildTga(spec, Bytes{250, 255}), &img), 0);
  ExpectCodes(img, Rows{{0x030201, 0x121110}}, "clipped map");
  FreePixelImage(&img);
}

// Mapped pixels of every index depth, stored and run-length coded: one-byte and two-byte
// indices (little-endian) read through the map, any other depth refused; a two-byte map
// reaches past entry 255.
TEST_F(LoaderTest, TgaColourMappedIndexDepths) {
  for (int depth : {8, 15, 16, 24}) {
    for (int type : {1, 9}) {
      TgaSpec spec = TopDownTga(type, 3, 2, depth);
      spec.mapType = 1;
      // Index 300 is stored as 0x2C, 0x01. If the high byte were dropped it would become 44, which
      // is below the map, so the 16-bit case fails unless both bytes are used.
      spec.mapFirst = depth == 16 ? 300 : 2;
      spec.mapLength = 3;
      spec.mapEntryBits = 24;
      spec.map = {1, 2, 3, 4, 5, 6, 7, 8, 9};
      // The size rounds up, so depth 15 is written with the same two-byte layout as depth 16 and
      // is refused for its depth alone.
      const int first = spec.mapFirst, bytes = (depth + 7) / 8;
      // The third, fourth and fifth picks are equal, so the repeat crosses from the first row of
      // three into the second.
      const int picks[6] = {first, first + 1, first + 2, first + 2, first + 2, first};
      Bytes indices;
      for (int p : picks)
        for (int k = 0; k < bytes; ++k) indices.push_back(static_cast<uint8_t>(p >> (8 * k)));
      PixelImage img;
      const int r = DecodeAll(BuildTga(spec, type == 9 ? EncodeTgaRle(indices, bytes) : indices), &img);
      // A refused decode hands over no image, so the loop moves on before the pixel check and
      // FreePixelImage.
      if (depth != 8 && depth != 16) {
        EXPECT_EQ(r, -1) << depth << " " << type;
        continue;
      }
      ASSERT_EQ(r, 0) << depth << " " << type;
      ExpectCodes(img, Rows{{0x030201, 0x060504, 0x090807}, {0x090807, 0x090807, 0x030201}}, "mapped");
      FreePixelImage(&img);
    }
  }
}

// True-colour pixels do not use the map, but its 2 x 3 bytes still stand before them. Were they
// not skipped, both pixels would read 0xEEEEEE.
TEST_F(LoaderTest, TgaMapOnTrueColourIsSkipped) {
  TgaSpec spec = TopDownTga(2, 2, 1, 24);
  spec.mapType = 1;
  spec.mapLength = 2;
  spec.mapEntryBits = 24;
  spec.map = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildTga(spec, Bytes{1, 2, 3, 4, 5, 6}), &img), 0);
  ExpectCodes(img, Rows{{0x030201, 0x060504}}, "map skipped");
  FreePixelImage(&img);
}

TEST_F(LoaderTest, TgaRefusals) {
  TgaSpec spec;
  spec.width = 2;
  spec.height = 2;
  spec.depth = 24;
  const Bytes px(12, 1);
  PixelImage img;
  TgaSpec grey = spec;
  grey.type = 3;
  grey.depth = 8;
  EXPECT_EQ(DecodeWith(LoadTgaImage, BuildTga(grey, Bytes(4, 1)), &img), -1);
  TgaSpec origin = spec;
  origin.originY = 1;
  EXPECT_EQ(DecodeWith(LoadTgaImage, BuildTga(origin, px), &img), -1);
  TgaSpec map15 = spec;
  map15.type = 1;
  map15.depth = 8;
  map15.mapType = 1;
  map15.mapLength = 1;
  // The 8-bit indices are a depth the loader accepts elsewhere; it is the 15-bit map entry, two
  // bytes each, that is refused.
  map15.mapEntryBits = 15;
  map15.map = {0, 0};
  EXPECT_EQ(DecodeWith(LoadTgaImage, BuildTga(map15, Bytes(4, 0)), &img), -1);
  TgaSpec big = spec;
  big.width = 8193;
  EXPECT_EQ(DecodeWith(LoadTgaImage, BuildTga(big, px), &img), -1);
  EXPECT_EQ(DecodeWith(LoadTgaImage, BuildTga(spec, Bytes(11, 1)), &img), -1);  // short pixels
}

// ---- raw BGRA ----

TEST_F(LoaderTest, Bgra8And16) {
  // The bytes are blue, green, red, alpha, and read as one little-endian value they give
  // 0x04030201 for the first pixel.
  const Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildBgra8(2, 1, px), &img), 0);
  EXPECT_EQ(img.pitch, 8);
  ExpectCodes(img, Rows{{0x04030201, 0x08070605}}, "bgra8");
  FreePixelImage(&img);
  // Each 16-bit channel keeps its high byte and is cut, not rounded: 0x12AB becomes 0x12 and
  // 0x56FF becomes 0x56.
  ASSERT_EQ(DecodeAll(BuildBgra16(1, 2, {0x12AB, 0x3400, 0x56FF, 0x7801, 0x9A00, 0xBC00, 0xDE00, 0xF000}), &img), 0);
  ExpectCodes(img, Rows{{0x78563412}, {0xF0DEBC9A}}, "bgra16");
  FreePixelImage(&img);
}

TEST_F(LoaderTest, BgraRefusals) {
  PixelImage img;
  EXPECT_EQ(DecodeWith(LoadBgraImage, BuildBgra8(-1, 1, Bytes(4)), &img), -1);
  EXPECT_EQ(DecodeWith(LoadBgraImage, BuildBgra8(1, 0, Bytes(4)), &img), -1);
  // The byte count would be 2 to the power 62, whose low 32 bits are 0, so the sizes must be
  // checked without wrapping.
  EXPECT_EQ(DecodeWith(LoadBgraImage, BuildBgra8(0x40000000, 0x40000000, Bytes(4)), &img), -1);
  // 2 x 2 pixels need 16 bytes and get 15; the 16-bit case below needs 8 values and gets 7.
  EXPECT_EQ(DecodeWith(LoadBgraImage, BuildBgra8(2, 2, Bytes(15)), &img), -1);
  EXPECT_EQ(DecodeWith(LoadBgraImage, BuildBgra16(2, 1, std::vector<uint16_t>(7)), &img), -1);
  Bytes depth = BuildBgra8(1, 1, Bytes(4));
  depth[4] = 4;
  EXPECT_EQ(DecodeWith(LoadBgraImage, depth, &img), -1);
}

TEST_F(LoaderTest, OversizedImagesAreRefusedWithTheirSizeInTheLog) {
  const DdsSpec dds = MaskedDds32(4096, 4096, 13);  // 64 MiB exactly at the first level
  // The first level of the DDS file meets the limit exactly, so its refusal shows that all levels
  // count: 13 of them add up to 89478484 bytes. The BGRA size is 8192 x 8193 x 4.
  struct Case {
    const char* name;
    ImageLoaderFunc loader;
    Bytes file;
    const char* size;
  } cases[] = {
      {"BGRA 8192 x 8193", LoadBgraImage, BuildBgra8(8192, 8193, Bytes(64)), "268468224"},
      {"DDS 4096 x 4096 with 13 levels", LoadDdsImage, BuildDds(dds, Bytes(64)), "89478484"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PixelImage img;
    EXPECT_EQ(DecodeWith(c.loader, c.file, &img), -1);
    // Both files carry just 64 bytes of pixels, so -1 could also come from the missing data. The
    // logged text shows that the size limit was the reason and that the size was worked out from
    // the header.
    const std::string expected = std::string("画像の展開後のサイズ ") + c.size + " バイトが上限の 64MB を超えているため";
    EXPECT_NE(log.Joined().find(expected), std::string::npos) << log.Joined();
  }
}

// ---- DDS ----

TEST_F(LoaderTest, DdsDxtWithMips) {
  // Sizes count 4 x 4 blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5, with partial blocks
  // counted whole. The 64 x 64 DXT5 image starts with 256 blocks, 4096 bytes, and its 2 x 2 and 1
  // x 1 levels still take 16 each. The 6 x 6 DXT3 image needs 2 x 2 blocks, 64 bytes.
  struct Case {
    const char* fourCC;
    int w, h, mips, expectedBytes;
  } cases[] = {
      {"DXT5", 64, 64, 7, 4096 + 1024 + 256 + 64 + 16 + 16 + 16},
      {"DXT1", 16, 16, 3, 128 + 32 + 8},
      {"DXT3", 6, 6, 0, 64},
  };
  for (const Case& c : cases) {
    DdsSpec spec;
    spec.width = c.w;
    spec.height = c.h;
    spec.pfFlags = 0x4;
    spec.fourCC = FourCC(c.fourCC);
    // Without the mip fields the decoded image must report a count of 0, not 1, though its one
    // level is there.
    if (c.mips) {
      spec.flags |= 0x20000;
      spec.mipCount = static_cast<uint32_t>(c.mips);
      spec.caps |= 0x400008;
    }
    Bytes data(static_cast<size_t>(c.expectedBytes));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    PixelImage img;
    ASSERT_EQ(DecodeAll(BuildDds(spec, data), &img), 0) << c.fourCC;
    // The storage kind is the digit in the FourCC. A block covers 16 pixels, so 8 bytes make 4
    // bits per pixel and 16 bytes make 8. Blocks have no pixel rows, hence the pitch of 0, and
    // they must arrive byte for byte as stored.
    EXPECT_EQ(img.format.storageKind, static_cast<uint32_t>(c.fourCC[3] - '0'));
    EXPECT_EQ(img.format.bitDepth, c.fourCC[3] == '1' ? 4 : 8);
    EXPECT_EQ(img.pitch, 0);
    EXPECT_EQ(img.mipCount, c.mips);
    EXPECT_EQ(GetPixelImageDataSize(&img), c.expectedBytes);
    EXPECT_EQ(std::memcmp(img.pixels, data.data(), data.size()), 0);
    FreePixelImage(&img);
    // One byte short fails in the read.
    Bytes cut = BuildDds(spec, data);
    cut.pop_back();
    EXPECT_EQ(DecodeWith(LoadDdsImage, cut, &img), -1);
  }
}

TEST_F(LoaderTest, DdsUncompressed) {
  // FourCC 23 (R5G6B5) with the pitch flag; pitch wider than the row.
  DdsSpec spec;
  spec.width = 3;
  spec.height = 2;
  spec.flags |= 0x8;
  // Three 2-byte pixels fill 6 of the 8 bytes, and the zero pair closing each row in the data is
  // padding. If rows were read as packed, the second would come out as 0, 4, 5.
  spec.pitch = 8;
  spec.pfFlags = 0x4;
  spec.fourCC = 23;
  const Bytes data = {1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 5, 0, 6, 0, 0, 0};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildDds(spec, data), &img), 0);
  EXPECT_EQ(img.format.greenMask, 0x7E0u);
  EXPECT_EQ(img.pitch, 8);
  ExpectCodes(img, Rows{{1, 2, 3}, {4, 5, 6}}, "r5g6b5");
  FreePixelImage(&img);

  // Masks, 32-bit with alpha, three mip levels sized from their own dimensions.
  const DdsSpec masks = MaskedDds32(4, 2, 3);
  // The levels are 4 x 2, 2 x 1 and 1 x 1, so the height stops at 1 while the width goes on
  // halving: 32 + 8 + 4 = 44 bytes.
  Bytes px(static_cast<size_t>(4 * 2 * 4 + 2 * 1 * 4 + 1 * 1 * 4));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(DecodeAll(BuildDds(masks, px), &img), 0);
  EXPECT_EQ(img.format.redShift, 0);
  EXPECT_EQ(img.format.blueShift, 16);
  EXPECT_EQ(img.pitch, 16);
  EXPECT_EQ(GetPixelImageDataSize(&img), static_cast<int>(px.size()));
  FreePixelImage(&img);
}

TEST_F(LoaderTest, DdsR3G3B2CodesShowTheirColours) {
  // FourCC 27: one byte per pixel, red in the top three bits, blue in the low two.
  DdsSpec spec;
  spec.width = 4;
  spec.height = 2;
  spec.pfFlags = 0x4;
  spec.fourCC = 27;
  const Bytes codes = {0xE0, 0x1C, 0x03, 0xFF, 0x00, 0x24, 0x92, 0x6D};
  PixelImage img;
  ASSERT_EQ(DecodeAll(BuildDds(spec, codes), &img), 0);
  EXPECT_EQ(img.pitch, 4);
  EXPECT_EQ(img.format.bytesPerPixel, 1);
  PixelImage argb;
  // The codes are checked by two routes, reading single pixels and copying into an ARGB image, and
  // both must give the same colours. This second image is a tracked allocation too and has to be
  // freed.
  ASSERT_EQ(CreateArgb8PixelImage(4, 2, &argb), 0);
  ASSERT_EQ(CopyPixelImage(0, 0, &img, &argb), 0);
  for (int i = 0; i < 8; ++i) {
    const uint32_t c = codes[static_cast<size_t>(i)];
    // Each field is stretched to 0 to 255 by its own maximum, 7 or 3, with the fraction dropped.
    // Code 0x6D holds 3, 3 and 1, which gives 109, 109 and 85.
    const uint32_t r = (c >> 5) * 255 / 7, g = ((c >> 2) & 7) * 255 / 7, b = (c & 3) * 255 / 3;
    const int x = i % 4, y = i / 4;
    EXPECT_EQ(CodeAt(img, x, y), c) << i;
    EXPECT_EQ(GetPixelImagePixelArgb(&img, x, y), r << 16 | g << 8 | b) << i;
    // The format has no alpha, and the single-pixel read returns 0 in the top byte. The copy's
    // alpha is masked out and so left unchecked here.
    EXPECT_EQ(CodeAt(argb, x, y) & 0xFFFFFFu, r << 16 | g << 8 | b) << i;
  }
  FreePixelImage(&argb);
  FreePixelImage(&img);
}

TEST_F(LoaderTest, DdsRefusals) {
  PixelImage img;
  DdsSpec ati;
  ati.width = ati.height = 4;
  ati.pfFlags = 0x4;
  ati.fourCC = FourCC("ATI2");
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(ati, Bytes(16)), &img), -1);
  DdsSpec grey;
  grey.width = grey.height = 2;
  grey.pfFlags = 0x40;
  grey.rgbBits = 8;
  // These masks describe the same bit layout as FourCC 27, which loads in the test above;
  // described by masks at 8 bits it is refused.
  grey.masks[0] = 0xE0;
  grey.masks[1] = 0x1C;
  grey.masks[2] = 0x3;
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(grey, Bytes(4)), &img), -1);
  DdsSpec odd = grey;
  odd.rgbBits = 12;
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(odd, Bytes(16)), &img), -1);
  DdsSpec narrow = grey;
  narrow.rgbBits = 32;
  narrow.flags |= 0x8;
  narrow.pitch = 4;  // below 2 x 4
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(narrow, Bytes(64)), &img), -1);
  DdsSpec mips;
  mips.width = mips.height = 4;
  mips.pfFlags = 0x4;
  mips.fourCC = FourCC("DXT1");
  mips.flags |= 0x20000;
  mips.mipCount = 4;  // a 4 x 4 image has 3 levels
  mips.caps |= 0x400008;
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(mips, Bytes(64)), &img), -1);
  DdsSpec negative = ati;
  negative.fourCC = FourCC("DXT1");
  negative.width = -4;
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(negative, Bytes(64)), &img), -1);
  DdsSpec huge = negative;
  // The product of the two sides is close to 2 to the power 62 and would wrap to 256 in 32 bits, a
  // size that could pass for a small image.
  huge.width = huge.height = 0x7FFFFFF0;
  EXPECT_EQ(DecodeWith(LoadDdsImage, BuildDds(huge, Bytes(64)), &img), -1);
}

}  // namespace

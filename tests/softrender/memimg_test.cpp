// MEMIMG storage: creation, views, release, fills, run table, premultiplied copy,
// and the lookup tables.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

// A cleared record is the required starting state: CreateMemImg refuses a record that is already
// valid, so leftover stack bytes must not be able to pass for one.
MEMIMG Blank() {
  MEMIMG m;
  std::memset(&m, 0, sizeof(m));
  return m;
}

TEST(MemImgCreate, PitchAndPitchShift) {
  // A pitch of -1 asks for a computed one: the row's bytes rounded up to a multiple of 16. Three
  // pixels of 4 bytes give 12, so 16; ten give 40, so 48. The shift is the pitch's base-2
  // logarithm, or -1 where the pitch is no power of two, as with 48.
  struct Case {
    int width, pitch, format, alpha, expectPitch, expectShift;
  } cases[] = {
      {3, -1, 1, 0, 16, 4},  {10, -1, 1, 0, 48, -1}, {5, 4096, 1, 0, 4096, 12},
      {8, -1, 0, 0, 16, 4},  {3, -1, 0, 1, 16, 4},   {17, -1, 2, 0, 32, 5},
  };
  for (const Case& c : cases) {
    MEMIMG m = Blank();
    ASSERT_EQ(CreateMemImg(&m, c.width, 2, c.pitch, 0, c.format, 0, c.alpha, 0, nullptr), 0);
    EXPECT_EQ(m.base->pitch, c.expectPitch) << c.width;
    EXPECT_EQ(m.base->pitchShift, c.expectShift) << c.width;
    EXPECT_EQ(m.magic, MemImgMagic);
    EXPECT_EQ(m.base->refCount, 1);
    ReleaseMemImg(&m);
  }
}

TEST(MemImgCreate, FlagsPixelSizesAndRefusals) {
  MEMIMG m = Blank();
  ASSERT_EQ(CreateMemImg(&m, 4, 4, -1, 7, 2, 1, 1, 1, nullptr), 0);  // format 2: no palette, no alpha
  EXPECT_EQ(m.base->paletted, 0);
  EXPECT_EQ(m.base->alpha, 0);
  EXPECT_EQ(m.base->pixelBytes, 1);
  EXPECT_EQ(m.base->runTable, nullptr);  // format 2 never gets a run table
  // The refusal must also leave m's storage attached, since the release below still has to free
  // it.
  EXPECT_EQ(CreateMemImg(&m, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), -1) << "valid record refused";
  ReleaseMemImg(&m);

  MEMIMG p = Blank();
  ASSERT_EQ(CreateMemImg(&p, 4, 4, -1, 0, 1, 1, 1, 0, nullptr), 0);  // paletted forces no alpha
  EXPECT_EQ(p.base->alpha, 0);
  EXPECT_EQ(p.base->pixelBytes, 1);
  ASSERT_NE(p.base->paletteBlock, nullptr);
  // The palette and its copy share one block: 256 entries of 4 bytes put the copy 1024 bytes in.
  EXPECT_EQ(p.base->paletteCopy, p.base->paletteBlock + 1024);
  ReleaseMemImg(&p);

  MEMIMG e = Blank();
  // Exactly 4 rows at pitch 16. The array lives on the stack, so ReleaseMemImg must drop the
  // record without freeing these pixels.
  alignas(4) uint8_t pixels[64];
  ASSERT_EQ(CreateMemImg(&e, 4, 4, 16, 0, 1, 0, 1, 1, pixels), 0);
  EXPECT_EQ(e.pixels, pixels);
  EXPECT_EQ(e.base->externalPixels, 1);
  EXPECT_NE(e.premultiplied, nullptr);
  EXPECT_NE(e.base->runTable, nullptr);
  ReleaseMemImg(&e);

  // One record serves every refusal, which works only while each failed call leaves it invalid.
  MEMIMG bad = Blank();
  EXPECT_EQ(CreateMemImg(&bad, -1, 4, -1, 0, 1, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(CreateMemImg(&bad, 4, 4, 8, 0, 1, 0, 0, 0, nullptr), -1) << "pitch below the row";
  // Multiplied in 32 bits, the row size 0x40000000 * 4 wraps to 0 and would look acceptable, so
  // sizes need wider arithmetic.
  EXPECT_EQ(CreateMemImg(&bad, 0x40000000, 0x40000000, -1, 0, 1, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(CreateMemImg(&bad, 4, 4, -1, 0, 4, 0, 0, 0, nullptr), -1);
  // With height 0 the total size is 0, so only a check on the row itself can refuse this.
  EXPECT_EQ(CreateMemImg(&bad, 0x7FFFFFFF, 0, -1, 0, 1, 0, 0, 1, nullptr), -1) << "row beyond 2^31 bytes";
  EXPECT_EQ(CreateMemImg(&bad, 4, 4, -7, 0, 1, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(IsMemImgValid(&bad), 0);
  EXPECT_EQ(bad.base, nullptr) << "a failed creation leaves nothing attached";
}

TEST(MemImgSub, BoundsNestingAndSharedRelease) {
  MEMIMG m = Blank();
  ASSERT_EQ(CreateMemImg(&m, 10, 8, -1, 0, 1, 0, 0, 0, nullptr), 0);
  MEMIMG v = Blank();
  CreateSubMemImg(&v, &m, 6, 2, 4, 3);  // right edge equals the width: accepted
  ASSERT_EQ(IsMemImgValid(&v), 1);
  // The pitch is 48 here, so the view starts 6 * 4 + 2 * 48 = 120 bytes into the image.
  EXPECT_EQ(v.pixels, m.pixels + 6 * 4 + 2 * m.base->pitch);
  EXPECT_EQ(m.base->refCount, 2);

  // The 0x7FFFFFFF cases catch a bounds test written as x + w <= width: 1 + 0x7FFFFFFF wraps
  // negative in 32 bits and would pass. The last case ends at row 9 of 8.
  struct Bad {
    int x, y, w, h;
  } refused[] = {{7, 2, 4, 3}, {-1, 0, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, -2},
                 {1, 1, 0x7FFFFFFF, 1}, {1, 1, 1, 0x7FFFFFFF}, {0, 6, 1, 3}};
  for (const Bad& b : refused) {
    MEMIMG r = Blank();
    CreateSubMemImg(&r, &m, b.x, b.y, b.w, b.h);
    EXPECT_EQ(IsMemImgValid(&r), 0) << b.x << "," << b.y << "," << b.w << "," << b.h;
  }
  // A refused view must take no reference, or the storage would never be freed.
  EXPECT_EQ(m.base->refCount, 2);

  MEMIMG vv = Blank();
  CreateSubMemImg(&vv, &v, 1, 1, 3, 2);  // positioned from the first view
  ASSERT_EQ(IsMemImgValid(&vv), 1);
  EXPECT_EQ(vv.pixels, v.pixels + 4 + m.base->pitch);
  MEMIMG tooWide = Blank();
  CreateSubMemImg(&tooWide, &v, 1, 0, 4, 1);  // bounded by the first view's size
  EXPECT_EQ(IsMemImgValid(&tooWide), 0);

  // The shared base is kept aside because m stops being valid on release. Three records hold it at
  // this point, so the count goes 3, 2, 1, and base may be read only until vv, the last holder, is
  // released.
  MemImgBase* base = m.base;
  ReleaseMemImg(&m);
  EXPECT_EQ(IsMemImgValid(&m), 0);
  EXPECT_EQ(base->refCount, 2);
  v.pixels[0] = 1;  // storage still alive for the views
  ReleaseMemImg(&v);
  ReleaseMemImg(&v);  // second release of an invalid record does nothing
  EXPECT_EQ(base->refCount, 1);
  ReleaseMemImg(&vv);
}

TEST(MemImgFill, ClipsAndWritesPixelSize) {
  for (int format : {0, 1, 2}) {
    MEMIMG m = Blank();
    ASSERT_EQ(CreateMemImg(&m, 5, 4, -1, 0, format, 0, 0, 0, nullptr), 0);
    // The pixels outside the rectangle are compared with 0, so the background has to be known
    // before the fill.
    std::memset(m.base->pixelBlock, 0, size_t(m.base->pitch) * 4);
    // Clipped to the 5 by 4 image, this covers columns 0 to 1 and rows 1 to 3.
    const RECT r{-3, 1, 2, 100};
    FillMemImgRect(&m, &r, 0xA1B2C3D4u);
    const RECT empty{3, 3, 3, 3};
    FillMemImgRect(&m, &empty, 0xFFFFFFFFu);
    const int bpp = m.base->pixelBytes;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Narrow pixels overwrite only the low bytes of v on a little-endian machine, so the rest
        // must start at 0. The fill keeps the low bytes of its colour: 0xC3D4 for two bytes, 0xD4
        // for one.
        uint32_t v = 0;
        std::memcpy(&v, m.pixels + y * m.base->pitch + x * bpp, size_t(bpp));
        const uint32_t want = (y >= 1 && x < 2) ? (bpp == 4 ? 0xA1B2C3D4u : bpp == 2 ? 0xC3D4u : 0xD4u) : 0;
        EXPECT_EQ(v, want) << format << " " << x << "," << y;
      }
    ReleaseMemImg(&m);
  }
}

// A run code holds its kind in the top two bits and its length minus one in the low six, so one
// code covers at most 64 pixels. The 70 keyed pixels split into 0x3F (64) and 0x05 (6), and 0xC0
// follows the last run.
TEST(MemImgRunTable, CodesRunsAndKinds) {
  MEMIMG k = Blank();
  ASSERT_EQ(CreateMemImg(&k, 70, 1, -1, 0x123456, 1, 0, 0, 1, nullptr), 0);
  for (int x = 0; x < 70; ++x) std::memcpy(k.pixels + 4 * x, "\x56\x34\x12\x00", 4);
  BuildMemImgRunTable(&k);
  EXPECT_EQ(k.base->runTable[0], 0x3F);
  EXPECT_EQ(k.base->runTable[1], 0x05);
  EXPECT_EQ(k.base->runTable[2], 0xC0);
  EXPECT_EQ(k.base->runTableValid, 1);
  ReleaseMemImg(&k);

  MEMIMG a = Blank();
  ASSERT_EQ(CreateMemImg(&a, 5, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
  const uint8_t alphas[5] = {0, 0, 128, 255, 255};
  for (int x = 0; x < 5; ++x) a.pixels[4 * x + 3] = alphas[x];
  BuildMemImgRunTable(&a);
  // Two pixels of alpha 0 (kind 0), one partly transparent (kind 2), two opaque (kind 1), then the
  // end code.
  const uint8_t want[] = {0x01, 0x80, 0x41, 0xC0};
  EXPECT_EQ(std::memcmp(a.base->runTable, want, 4), 0);
  ReleaseMemImg(&a);
}

// The expected values fit colour * alpha >> 8, not a division by 255: 255 * 128 >> 8 is 127, while
// MemImgMulTable gives 128 for the same pair. Swapping one method for the other changes pixels.
TEST(MemImgPremultiplied, BothFormats) {
  MEMIMG a = Blank();
  ASSERT_EQ(CreateMemImg(&a, 1, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
  const uint8_t px[4] = {200, 100, 255, 128};
  std::memcpy(a.pixels, px, 4);
  BuildMemImgPremultiplied(&a);
  EXPECT_EQ(a.premultiplied[0], 100);
  EXPECT_EQ(a.premultiplied[1], 50);
  EXPECT_EQ(a.premultiplied[2], 127);
  EXPECT_EQ(a.premultiplied[3], 128);
  ReleaseMemImg(&a);

  MEMIMG b = Blank();
  ASSERT_EQ(CreateMemImg(&b, 1, 1, -1, 0, 0, 0, 1, 1, nullptr), 0);
  const uint16_t c = 0xFFFF;  // red 31, green 63, blue 31
  std::memcpy(b.pixels, &c, 2);
  // With alpha, a format 0 pixel keeps its 16-bit colour in bytes 0 and 1 and its alpha in byte 2.
  b.pixels[2] = 128;
  BuildMemImgPremultiplied(&b);
  uint16_t out;
  std::memcpy(&out, b.premultiplied, 2);
  // Each channel is scaled at its own width: 31 * 128 >> 8 is 15 and 63 * 128 >> 8 is 31.
  EXPECT_EQ(out, (15 << 11) | (31 << 5) | 15);
  EXPECT_EQ(b.premultiplied[2], 128);
  EXPECT_EQ(b.premultiplied[3], 0);
  ReleaseMemImg(&b);
}

TEST(SoftTables, EntriesFromTheirFormulas) {
  BuildMemImgLookupTables();
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(MemImgMulTable[255][a], a);
    EXPECT_EQ(MemImgMulTable[0][a], 0);
    EXPECT_EQ(MemImgMulTable[a][0], 0);
    // MemImgDeltaRow points at the middle of its row, so differences from -255 to 255 index it
    // directly. The symmetry holds because quotients are cut towards zero on both sides.
    for (int d = -255; d <= 255; ++d) ASSERT_EQ(MemImgDeltaRow(a)[d], -MemImgDeltaRow(a)[-d]);
  }
  EXPECT_EQ(MemImgMulTable[128][255], 128);
  EXPECT_EQ(MemImgMulTable[100][200], 78);
  EXPECT_EQ(MemImgDeltaRow(1)[254], 0);
  EXPECT_EQ(MemImgDeltaRow(1)[255], 1);
  // -128 / 255 is about -0.5 and gives 0; rounding down would give -1.
  EXPECT_EQ(MemImgDeltaRow(128)[-1], 0);
  EXPECT_EQ(MemImgDeltaRow(255)[-255], -255);
  EXPECT_EQ(MemImgDeltaRow(200)[-100], -78);
  for (int r = 0; r < 64; ++r)
    for (int j = 0; j < 64; ++j) {
      ASSERT_EQ(MemImgLerp6Table[63][r][j], r);
      ASSERT_EQ(MemImgLerp6Table[0][r][j], j);
    }
  // 50 * 31 / 63 is about 24.6, cut to 24. The first index weighs the second against the third,
  // from 0 to 63.
  EXPECT_EQ(MemImgLerp6Table[50][31][0], 24);
}

// In the cases with a nonzero first argument p, entry p comes out as 256 - p: 1 for 255, 128 for
// 128, 255 for 1. A second argument of 0 makes a hard step there, and 255 a ramp rising by one per
// entry. A p of 0 gives full weight throughout.
TEST(SoftTables, BlendImageWeights) {
  BuildBlendImageWeights(0, 77);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendImageWeightTable[i], 255);
  BuildBlendImageWeights(255, 255);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(BlendImageWeightTable[i], 0) << i;
  EXPECT_EQ(BlendImageWeightTable[255], 1);
  BuildBlendImageWeights(128, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendImageWeightTable[i], i < 128 ? 0 : i == 128 ? 128 : 255) << i;
  BuildBlendImageWeights(1, 0);
  EXPECT_EQ(BlendImageWeightTable[0], 0);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(BlendImageWeightTable[i], 255);
  BuildBlendImageWeights(100, 255);  // i + 256 - 2p clamped
  // The ramp starts at 0 + 56 and reaches 255 at entry 199, where the upper clamp takes over.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(BlendImageWeightTable[i], std::min(255, std::max(0, i + 56)));
}

TEST(SoftScreen, SetupFillsBackgroundAndRelease) {
  // The setup takes its size, depth and background from these globals, so they must be set before
  // the call, and they keep their values after the test.
  SoftSettings.screenWidth = 8;
  SoftSettings.screenHeight = 4;
  SoftSettings.screenColorBits = 32;
  SoftSettings.backgroundRed = 10;
  SoftSettings.backgroundGreen = 20;
  SoftSettings.backgroundBlue = 30;
  ASSERT_EQ(SetupPrimarySurfaceMemImg(), 0);
  EXPECT_EQ(SoftDrawTarget, &PrimarySurfaceMemImg);
  EXPECT_EQ(PrimarySurfaceMemImg.base->format, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      uint32_t v;
      std::memcpy(&v, PrimarySurfaceMemImg.pixels + y * PrimarySurfaceMemImg.base->pitch + 4 * x, 4);
      // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, under a top byte of 0xFF.
      ASSERT_EQ(v, 0xFF0A141Eu);
    }
  EXPECT_EQ(IsMemImgValid(&TextScratchMemImg), 1);
  EXPECT_EQ(TextScratchAlphaMemImg.base->alpha, 1);
  ReleasePrimarySurfaceMemImg();
  EXPECT_EQ(IsMemImgValid(&PrimarySurfaceMemImg), 0);
  EXPECT_EQ(IsMemImgValid(&TextScratchMemImg), 0);

  SoftSettings.screenColorBits = 16;
  ASSERT_EQ(SetupPrimarySurfaceMemImg(), 0);
  uint16_t v;
  std::memcpy(&v, PrimarySurfaceMemImg.pixels, 2);
  // The background is cut to 5, 6 and 5 bits: 10 >> 3 is 1, 20 >> 2 is 5 and 30 >> 3 is 3.
  EXPECT_EQ(v, (1 << 11) | (5 << 5) | 3);
  ReleasePrimarySurfaceMemImg();
}

}  // namespace

// Exact values of the blend rules and of the plain and stretched kernels, each
// computed here from the rules themselves.
#include <gtest/gtest.h>

#include <vector>

#include "engine/softrender/soft_blit.h"
#include "tests/softrender/blit_test_util.h"

namespace {

// One 32-bit pixel of source over one destination pixel through RenderMemImg.
uint32_t Blend32(uint32_t d, uint32_t s, int mode, int p, int transparency = 0, uint32_t tint = 0xFFFFFF,
                 int alpha = 0, uint32_t key = 0) {
  TestImage dst(1, 1, 1), src(1, 1, 1, alpha, 0, key);
  dst.Set(0, 0, d);
  src.Set(0, 0, s);
  SetDraw(mode, p, tint, Whole(dst));
  RenderMemImg(&dst.m, &src.m, 0, 0, transparency, nullptr);
  return dst.Get(0, 0);
}
uint32_t Blend16(uint32_t d, uint32_t s, int mode, int p, uint32_t tint = 0xFFFFFF) {
  TestImage dst(1, 1, 0), src(1, 1, 0);
  dst.Set(0, 0, d);
  src.Set(0, 0, s);
  SetDraw(mode, p, tint, Whole(dst));
  RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr);
  return dst.Get(0, 0);
}

int Delta(int p, int e) { return e * p / 255; }
int Lerp6(int k, int r, int j) { return (k * r + (63 - k) * j) / 63; }

TEST(BlendRules, ParameterEdges) {
  const uint32_t d = 0x40102030, s = 0x11F08070;
  EXPECT_EQ(Blend32(d, s, 1, 255), Blend32(d, s, 0, 0));
  EXPECT_EQ(Blend32(d, s, 0, 0), s) << "plain copy of all four bytes";
  for (int mode : {1, 2, 3, 10, 11}) EXPECT_EQ(Blend32(d, s, mode, 0), d) << mode;
  for (int mode : {5, 6, 7, 8, 9, 12, 15, -1, -100}) EXPECT_EQ(Blend32(d, s, mode, 200), d) << mode;
  EXPECT_EQ(Blend16(0x1234, 0xFEDC, 2, 0), 0x1234u);
}

TEST(BlendRules, KeyComparesWholePixel) {
  const uint32_t key = 0x00112233;
  EXPECT_EQ(Blend32(0x55555555, key, 0, 0, 1, 0xFFFFFF, 0, key), 0x55555555u);
  EXPECT_EQ(Blend32(0x55555555, key | 0x01000000, 0, 0, 1, 0xFFFFFF, 0, key), key | 0x01000000);
  EXPECT_EQ(Blend32(0x55555555, key, 0, 0, 0, 0xFFFFFF, 0, key), key) << "no transparency: drawn";
}

TEST(BlendRules, AlphaSourceModeZero) {
  // White tint, no transparency: copied whole, alpha byte included.
  EXPECT_EQ(Blend32(0x00373737, 0x80FBFBFB, 0, 0, 0, 0xFFFFFF, 1), 0x80FBFBFBu);
  // Tinted: blended by alpha toward the tinted colour; X byte kept.
  const int tintR = 200, a = 0x80;
  const int tR = 0xFB * tintR / 255;
  const int wantR = (0x37 * 256 + (tR - 0x37) * a) >> 8;
  const int wantG = (0x37 * 256 + (0xFB - 0x37) * a) >> 8;
  const uint32_t got = Blend32(0x99373737, 0x80FBFBFB, 0, 0, 0, 0xC8FFFF, 1);
  EXPECT_EQ(got, 0x99000000u | uint32_t(wantR) << 16 | uint32_t(wantG) << 8 | uint32_t(wantG));
}

TEST(BlendRules, Mode4AlphaZeroPerPixelAndRunLength) {
  TestImage dst(2, 1, 1), src(2, 1, 1, 1);
  MEMIMG runs{};
  ASSERT_EQ(CreateMemImg(&runs, 2, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
  const uint32_t px[2] = {0x00FFFFFF, 0xFF808080};
  std::memcpy(runs.pixels, px, 8);
  BuildMemImgRunTable(&runs);
  dst.Set(0, 0, 0x00646464);
  dst.Set(1, 0, 0x00646464);
  SetDraw(4, 0, 0xFFFFFF, Whole(dst));
  RenderMemImg(&dst.m, &runs, 0, 0, 1, nullptr);  // run-length: alpha 0 run skipped
  EXPECT_EQ(dst.Get(0, 0), 0x00646464u);
  EXPECT_EQ(dst.Get(1, 0), uint32_t((100 * 128) >> 8) * 0x010101u) << "opaque run drops alpha";
  dst.Set(1, 0, 0x00646464);
  RenderMemImg(&dst.m, &runs, 0, 0, 2, nullptr);  // transparency 2: per pixel, alpha 0 is black
  EXPECT_EQ(dst.Get(0, 0), 0u);
  // Moving the draw area one pixel in also leaves the run-length path.
  dst.Set(0, 0, 0x00646464);
  SetDraw(4, 0, 0xFFFFFF, RECT{0, 0, 1, 1});
  RenderMemImg(&dst.m, &runs, 0, 0, 1, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0u);
  ReleaseMemImg(&runs);
}

TEST(BlendRules, PackedAddAndSubtract32) {
  // Add saturates; the X byte becomes the carry out of red. At parameter 255 with
  // white tint the lowest green and red bits are the carry out of the channel below.
  EXPECT_EQ(Blend32(0x00FF10FF, 0x00FF10FF, 2, 255), 0x01FF21FFu);
  EXPECT_EQ(Blend32(0x00FF0000, 0x00FF0000, 2, 255), 0x01FF0000u);
  EXPECT_EQ(Blend32(0x00FF0000, 0x00010000, 2, 255), 0x00FE0000u) << "lowest red bit dropped";
  // The general add (tinted) takes the OR of the lowest green and red bits instead.
  EXPECT_EQ(Blend32(0x00010100, 0x00010100, 2, 255, 0, 0xFFFFFE), 0x00010100u);
  // Subtract below zero gives 0 and X byte 0; green and red keep their lowest bit
  // forced to 1 in the destination.
  EXPECT_EQ(Blend32(0x7F102030, 0x00FFFFFF, 3, 255), 0u);
  EXPECT_EQ(Blend32(0x7F405060, 0x00102030, 3, 255), 0x00313130u);
}

TEST(BlendRules, SixteenBitPairsCarryIntoUpperBlue) {
  TestImage dst(3, 1, 0), src(3, 1, 0);
  dst.Set(0, 0, Rgb16(31, 0, 0));
  dst.Set(1, 0, Rgb16(0, 0, 0));
  dst.Set(2, 0, Rgb16(30, 1, 2));
  src.Set(0, 0, Rgb16(2, 0, 0));
  src.Set(1, 0, Rgb16(0, 0, 0));
  src.Set(2, 0, Rgb16(1, 1, 1));
  SetDraw(2, 255, 0xFFFFFF, Whole(dst));
  RenderMemImg(&dst.m, &src.m, 0, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), Rgb16(31, 0, 0));
  EXPECT_EQ(dst.Get(1, 0), Rgb16(0, 0, 1)) << "carry out of the lower pixel's red";
  // Odd width: the last pixel alone, one-pixel form without the OR term.
  const uint32_t e = (Rgb16(1, 1, 1) & 0xF7DFu) + (Rgb16(30, 1, 2) & 0xF7DFu);
  const uint32_t c = e & 0x10820u;
  EXPECT_EQ(dst.Get(2, 0), ((c - (c >> 5)) | e) & 0xFFFFu);
}

TEST(BlendRules, SixteenBitModeOne) {
  const uint32_t d = Rgb16(20, 40, 10), s = Rgb16(10, 63, 30);
  for (int p : {1, 2, 3}) {
    EXPECT_EQ(Blend16(d, s, 1, p), d) << p;
    EXPECT_NE(Blend32(0x00A0A0A0, 0x00101010, 1, p), 0x00A0A0A0u) << p;
  }
  EXPECT_EQ(Blend16(d, s, 1, 200), Rgb16(Lerp6(50, 10, 20), Lerp6(50, 63, 40), Lerp6(50, 30, 10)));
  const int tr = 10 * 254 / 255;
  EXPECT_EQ(Blend16(d, s, 1, 200, 0xFEFFFF),
            Rgb16(20 + Delta(200, tr - 20), 40 + Delta(200, 63 - 40), 10 + Delta(200, 30 - 10)));
  EXPECT_EQ(Blend16(d, s, 1, 128), ((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu));
}

TEST(BlendRules, ModesFourTenEleven32) {
  const uint32_t d = 0x11C86432, s = 0x22804020;
  auto ch = [](uint32_t v, int c) { return int(v >> (8 * c) & 0xFF); };
  uint32_t want4 = 0x11000000, want10 = 0x11000000, want11 = 0x11000000;
  for (int c = 0; c < 3; ++c) {
    const int dc = ch(d, c), sc = ch(s, c);
    want4 |= uint32_t((dc * sc * 1) >> 8) << (8 * c);
    want10 |= uint32_t((dc * 256 + ((255 - sc) - dc) * 100) >> 8) << (8 * c);
    const int x = (dc * sc) >> 8;
    want11 |= uint32_t((dc * 256 + (x - dc) * 100) >> 8) << (8 * c);
  }
  EXPECT_EQ(Blend32(d, s, 4, 77), want4);
  EXPECT_EQ(Blend32(d, s, 10, 100), want10);
  EXPECT_EQ(Blend32(d, s, 11, 100), want11);
  EXPECT_EQ(Blend32(d, s, 1, 128), ((s >> 1) & 0x7F7F7Fu) + ((d >> 1) & 0x7F7F7Fu));
}

TEST(PlainKernel, RefusalsAndClipping) {
  TestImage d32(4, 4, 1), d16(4, 4, 0), s32(2, 2, 1), pal(4, 4, 1, 0, 1), alpha(4, 4, 1, 1);
  s32.Fill(0x00ABCDEF);
  SetDraw(0, 0, 0xFFFFFF, Whole(d32));
  RenderMemImg(&d16.m, &s32.m, 0, 0, 0, nullptr);
  RenderMemImg(&pal.m, &s32.m, 0, 0, 0, nullptr);
  RenderMemImg(&alpha.m, &s32.m, 0, 0, 0, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d16.Get(i, i), 0u);
    EXPECT_EQ(pal.Get(i, i), 0u);
    EXPECT_EQ(alpha.Get(i, i), 0u);
  }
  // Negative position: only the part inside, from the matching source offset; the
  // blend graphic is read at the same offset.
  TestImage src(3, 3, 1), blend(3, 3, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) src.Set(x, y, uint32_t(0x00100000 * (x + 1) + 0x10 * (y + 1)));
  blend.Set(2, 2, 255);
  BuildBlendImageWeights(128, 0);  // 0 below 128, 255 above
  SetDraw(0, 0, 0xFFFFFF, RECT{0, 0, 4, 4});
  RenderMemImg(&d32.m, &src.m, -2, -2, 0, &blend.m);
  // Source (2, 2) = 0x00300030 with weight 255 (of 256): 0x30 * 255 >> 8 = 0x2F.
  EXPECT_EQ(d32.Get(0, 0), uint32_t(0x002F002F));
  EXPECT_EQ(d32.Get(1, 0), 0u);
  // A source that was never created (a text scratch image whose creation failed) and
  // a null blend graphic record draw nothing and do not crash.
  MEMIMG never{};
  const RECT some{0, 0, 3, 3};
  RenderMemImg(&d32.m, &never, 0, 0, 1, nullptr);
  RenderMemImgStretched(&d32.m, &never, &some, 1, nullptr);
  RenderMemImgRotated(&d32.m, &never, 1, 1, 0.5f, 1.0f, 1, 0, nullptr);
  RenderMemImgRotated(&d32.m, &never, 1, 1, 0.5f, 1.0f, 1, 1, nullptr);
  RenderMemImg(&d32.m, &s32.m, 0, 0, 1, &never);
  EXPECT_EQ(d32.Get(3, 3), 0u);
  // Zero-size draw area: nothing.
  TestImage z(2, 2, 1);
  SetDraw(0, 0, 0xFFFFFF, RECT{1, 1, 1, 2});
  RenderMemImg(&z.m, &s32.m, 0, 0, 0, nullptr);
  EXPECT_EQ(z.Get(1, 1), 0u);
}

// Source columns shown by a one-row stretched draw of a source whose pixel x is x.
std::vector<int> StretchColumns(int srcW, RECT rect, uint32_t tint, RECT area) {
  TestImage dst(64, 1, 1), src(srcW, 1, 1);
  for (int x = 0; x < srcW; ++x) src.Set(x, 0, uint32_t(x + 1));
  dst.Fill(0x00FFFFFF);
  SetDraw(0, 0, tint, area);
  RenderMemImgStretched(&dst.m, &src.m, &rect, 0, nullptr);
  std::vector<int> cols;
  for (int x = 0; x < 64; ++x)
    if (dst.Get(x, 0) != 0x00FFFFFF) cols.push_back(int(dst.Get(x, 0) & 0xFF) - 1);
  return cols;
}

TEST(StretchedKernel, ColumnsByCounterRule) {
  const RECT all{0, 0, 64, 1};
  EXPECT_EQ(StretchColumns(3, RECT{0, 0, 7, 1}, 0xFFFFFF, all), (std::vector<int>{0, 0, 0, 1, 1, 2, 2}));
  // Tinted (inclusive rule; the red tint leaves the blue index value alone) against
  // the plain copy (strict rule).
  EXPECT_EQ(StretchColumns(8, RECT{0, 0, 6, 1}, 0xFEFFFF, all), (std::vector<int>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(StretchColumns(8, RECT{0, 0, 6, 1}, 0xFFFFFF, all), (std::vector<int>{0, 1, 2, 3, 5, 6}));
  EXPECT_EQ(StretchColumns(8, RECT{0, 0, 6, 1}, 0xFEFFFF, RECT{3, 0, 64, 1}), (std::vector<int>{4, 5, 6}));
  // Clipping three columns away: both rules start inclusively at source column 4.
  EXPECT_EQ(StretchColumns(8, RECT{0, 0, 6, 1}, 0xFFFFFF, RECT{3, 0, 64, 1}), (std::vector<int>{4, 5, 6}));
  // Mirrored same-size rectangle (ratio 65536) and whole factors: a counter that reaches
  // 0 moves on at least once under both rules, so no column is shown twice or lost.
  EXPECT_EQ(StretchColumns(4, RECT{14, 0, 10, 1}, 0xFEFFFF, all), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(StretchColumns(4, RECT{14, 0, 10, 1}, 0xFFFFFF, all), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(StretchColumns(3, RECT{0, 0, 6, 1}, 0xFFFFFF, all), (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(StretchColumns(3, RECT{9, 0, 0, 1}, 0xFFFFFF, all), (std::vector<int>{2, 2, 2, 1, 1, 1, 0, 0, 0}));
  // Empty rectangles and zero-size sources draw nothing.
  EXPECT_TRUE(StretchColumns(4, RECT{5, 0, 5, 1}, 0xFFFFFF, all).empty());
  EXPECT_TRUE(StretchColumns(4, RECT{0, 0, 8, 0}, 0xFFFFFF, all).empty());
  EXPECT_TRUE(StretchColumns(4, RECT{70, 0, 90, 1}, 0xFFFFFF, all).empty());
}

TEST(StretchedKernel, TintedColumnsFollowInclusiveRule) {
  // Mode 4 with white source and tint keeps the destination value and shows which
  // source pixels were drawn through the key: use a keyed source instead.
  TestImage dst(6, 1, 1), src(8, 1, 1, 0, 0, 0);
  for (int x = 0; x < 8; ++x) src.Set(x, 0, x == 3 ? 0u : 0x00FFFFFFu);  // column 3 is the key
  SetDraw(0, 0, 0xFEFEFE, Whole(dst));
  dst.Fill(0x00123456);
  const RECT r{0, 0, 6, 1};
  RenderMemImgStretched(&dst.m, &src.m, &r, 1, nullptr);
  // Inclusive rule shows 0, 1, 2, 4, 5, 6: column 3 is never shown, nothing stays.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.Get(x, 0), 0x00FEFEFEu) << x;
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  dst.Fill(0x00123456);
  RenderMemImgStretched(&dst.m, &src.m, &r, 1, nullptr);
  EXPECT_EQ(dst.Get(3, 0), 0x00123456u) << "strict rule shows the key column 3";
}

TEST(StretchedKernel, RuleDifferencesFromPlain) {
  TestImage dst(2, 2, 1), src(1, 1, 1, 1);
  // Mode 0, white, alpha source, no transparency: blended by alpha even at 255.
  src.Set(0, 0, 0xFFFBFBFB);
  dst.Fill(0x77373737);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  RECT r{0, 0, 2, 2};
  RenderMemImgStretched(&dst.m, &src.m, &r, 0, nullptr);
  EXPECT_EQ(dst.Get(1, 1), 0x77FAFAFAu);
  // Mode 1 at 128 without the halving shortcut; X byte kept.
  TestImage plainSrc(1, 1, 1);
  plainSrc.Set(0, 0, 0x00787878);  // 120
  dst.Fill(0x55F5F5F5);            // 245
  SetDraw(1, 128, 0xFFFFFF, Whole(dst));
  RenderMemImgStretched(&dst.m, &plainSrc.m, &r, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0x55B6B6B6u);  // 182
  // Mode 4, alpha 0 under transparency: unchanged (the plain kernel writes black).
  src.Set(0, 0, 0x00FFFFFF);
  dst.Fill(0x00646464);
  SetDraw(4, 0, 0xFFFFFF, Whole(dst));
  RenderMemImgStretched(&dst.m, &src.m, &r, 1, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0x00646464u);
  // A one-pixel key source changes nothing; without the key it fills.
  TestImage keyed(1, 1, 1, 0, 0, 0x00ABCDEF);
  keyed.Set(0, 0, 0x00ABCDEF);
  dst.Fill(0);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  RenderMemImgStretched(&dst.m, &keyed.m, &r, 1, nullptr);
  EXPECT_EQ(dst.Get(1, 1), 0u);
  RenderMemImgStretched(&dst.m, &keyed.m, &r, 0, nullptr);
  EXPECT_EQ(dst.Get(1, 1), 0x00ABCDEFu);
}

TEST(StretchedKernel, HugeRectanglesAndRatiosStayInBounds) {
  TestImage dst(16, 16, 1), one(1, 1, 1), wide(4, 4, 1);
  one.Set(0, 0, 0x00010203);
  SetDraw(0, 0, 0xFFFFFF, Whole(dst));
  const RECT r32767{-32000, 0, 767, 3};  // 32767 wide: ratio 2147418112
  RenderMemImgStretched(&dst.m, &one.m, &r32767, 0, nullptr);
  EXPECT_EQ(dst.Get(15, 2), 0x00010203u);
  dst.Fill(0);
  for (RECT r : {RECT{-32001, 0, 767, 3}, RECT{0, 0, 3, 70000}, RECT{0, 0, 65536, 3},
                 RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, RECT{INT32_MAX, 0, INT32_MIN, 5}}) {
    RenderMemImgStretched(&dst.m, &one.m, &r, 0, nullptr);
    RenderMemImgStretched(&dst.m, &wide.m, &r, 1, nullptr);
  }
  EXPECT_EQ(dst.Get(0, 0), 0u);
  MEMIMG empty{};
  CreateSubMemImg(&empty, &wide.m, 0, 0, 0, 4);
  ASSERT_EQ(IsMemImgValid(&empty), 1);
  const RECT r{0, 0, 8, 8};
  RenderMemImgStretched(&dst.m, &empty, &r, 0, nullptr);
  RenderMemImg(&dst.m, &empty, 0, 0, 0, nullptr);
  EXPECT_EQ(dst.Get(0, 0), 0u);
  ReleaseMemImg(&empty);
}

TEST(StretchedKernel, SameSizeIsThePlainKernel) {
  TestImage a(8, 8, 0), b(8, 8, 0), src(3, 2, 0, 0, 0, 0x1234);
  src.Set(0, 0, 0x1234);
  src.Set(1, 0, 0xF00F);
  src.Set(2, 1, 0x0FF0);
  a.Fill(0x5555);
  b.Fill(0x5555);
  SetDraw(2, 255, 0xFFFFFF, Whole(a));
  const RECT r{2, 3, 5, 5};
  RenderMemImgStretched(&a.m, &src.m, &r, 1, nullptr);
  RenderMemImg(&b.m, &src.m, 2, 3, 1, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(a.Get(x, y), b.Get(x, y)) << x << "," << y;
}

}  // namespace

// The converter's fast paths against the converter without them, with SSE2 and AVX2
// each forced in turn: every pair of the table over widths around the 8-, 16- and
// 32-pixel groups, odd pitches, source and destination offsets and forced
// transparent-colour pixels; and every 5-6-5 code once.
#include "engine/image/convert_fast_paths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"
#include "tests/image/forced_simd.h"

namespace {

ColorFormat Argb8() {
  ColorFormat f{};
  SetArgb8ColorFormat(&f);
  return f;
}
ColorFormat Xrgb8() {
  ColorFormat f{};
  SetXrgb8ColorFormat(&f);
  return f;
}
ColorFormat Rgb24() {
  ColorFormat f{};
  SetRgb24ColorFormat(&f);
  return f;
}
ColorFormat R565() {
  ColorFormat f{};
  SetColorFormatFromMasks(&f, 16, 0xF800, 0x7E0, 0x1F, 0);
  return f;
}
// A palette of assorted colours whose entry 5 is the transparent colour used below.
ColorFormat Palette() {
  ColorFormat f{};
  SetPaletteColorFormat(&f);
  for (int i = 0; i < 256; ++i) {
    f.palette[i] = PaletteEntry{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 13), 0};
  }
  f.palette[5] = PaletteEntry{255, 0, 255, 0};
  return f;
}
// Standard layouts whose spare bits differ from the constructors' ones: the written
// codes must carry exactly these.
ColorFormat WithSpare(ColorFormat f, uint32_t spare) {
  f.spareMask = spare;
  return f;
}

struct PairCase {
  const char* name;
  ColorFormat src;
  ColorFormat dest;
  int keyToAlpha;
};

std::vector<PairCase> Pairs() {
  return {
      {"ARGB8 -> ARGB8", Argb8(), Argb8(), 0},
      {"ARGB8 -> ARGB8 key", Argb8(), Argb8(), 1},
      {"XRGB8 -> XRGB8", Xrgb8(), Xrgb8(), 0},
      {"ARGB8 -> XRGB8", Argb8(), Xrgb8(), 0},
      {"ARGB8 -> XRGB8 no spare", Argb8(), WithSpare(Xrgb8(), 0), 0},
      {"ARGB8 -> XRGB8 key", Argb8(), Xrgb8(), 1},
      {"XRGB8 -> ARGB8", Xrgb8(), Argb8(), 0},
      {"XRGB8 -> ARGB8 key", Xrgb8(), Argb8(), 1},
      {"RGB565 -> ARGB8", R565(), Argb8(), 0},
      {"RGB565 -> ARGB8 key", R565(), Argb8(), 1},
      {"RGB565 -> XRGB8", R565(), Xrgb8(), 0},
      {"RGB565 -> XRGB8 key", R565(), Xrgb8(), 1},
      {"ARGB8 -> RGB565", Argb8(), R565(), 0},
      {"ARGB8 -> RGB565 spare", Argb8(), WithSpare(R565(), 0x0020), 0},
      {"XRGB8 -> RGB565", Xrgb8(), R565(), 0},
      {"RGB24 -> XRGB8", Rgb24(), Xrgb8(), 0},
      {"RGB24 -> ARGB8", Rgb24(), Argb8(), 0},
      {"RGB24 -> ARGB8 key", Rgb24(), Argb8(), 1},
      {"palette -> XRGB8", Palette(), Xrgb8(), 0},
      {"palette -> XRGB8 no spare", Palette(), WithSpare(Xrgb8(), 0), 0},
      {"palette -> ARGB8", Palette(), Argb8(), 0},
      {"palette -> ARGB8 key", Palette(), Argb8(), 1},
  };
}

constexpr uint32_t kKey = 0x00FF00FF;

// Source pixels that equal the transparent colour in each source layout (5-6-5 also
// with green's lowest bit set, which the comparison at 5-5-5 ignores; the palette's
// entry 5).
std::vector<uint32_t> KeyCodes(const ColorFormat& src) {
  if (src.bytesPerPixel == 1) return {5, 5};
  if (src.bytesPerPixel == 2) return {0xF81F, 0xF83F};
  if (src.bytesPerPixel == 3) return {kKey, kKey};
  return {kKey, kKey | 0xFF000000u, kKey | 0x7F000000u};
}

void Write(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Layout {
  int width, srcLeft, srcPad, destX, destPad;
};

// Which fast paths a comparison forces: an instruction set, and the string move for
// unchanged copies or not.
struct Forcing {
  SimdLevel level;
  bool stringCopy;
};

// Runs one conversion through the converter with and without its fast paths on the same
// source and the same sentinel-filled destination; true when both wrote the same bytes.
::testing::AssertionResult SameAsUnaccelerated(const Forcing& forcing, const PairCase& p, const Layout& l,
                                               uint32_t seed) {
  const int sb = p.src.bytesPerPixel, db = p.dest.bytesPerPixel, h = 3;
  const int srcPitch = (l.srcLeft + l.width) * sb + l.srcPad;
  const int destPitch = (l.destX + l.width) * db + l.destPad;
  std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * (h + 1));
  std::mt19937 rng(seed);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  // Key pixels spread over the first row, and in the later rows only in the last
  // quarters of 16-pixel groups, so that a loop that looks at part of a group alone
  // meets a group whose key pixels all lie elsewhere.
  const std::vector<uint32_t> keys = KeyCodes(p.src);
  const std::vector<int> keyAt[] = {{0, 3, 6, 9, 14, 21, 27, 30, 33, 70, 101}, {11, 26, 45, 90}, {15, 31, 63, 127}};
  for (int row = 0; row < h; ++row) {
    for (size_t i = 0; i < keyAt[row].size() && keyAt[row][i] < l.width; ++i) {
      Write(src.data() + (1 + row) * srcPitch + (l.srcLeft + keyAt[row][i]) * sb, sb, keys[i % keys.size()]);
    }
  }
  std::vector<uint8_t> fast(static_cast<size_t>(destPitch) * (h + 2), 0xA5), slow = fast;
  const RECT rect{l.srcLeft, 1, l.srcLeft + l.width, 1 + h};
  ConvertOptions o;
  o.keyToAlpha = p.keyToAlpha;
  o.key = kKey;
  o.widest = forcing.level;
  o.stringCopy = forcing.stringCopy ? 1 : 0;
  const int a = ConvertPixelRectWith(fast.data(), destPitch, &p.dest, src.data(), srcPitch, &p.src, nullptr, 0, nullptr,
                                     l.destX, 1, &rect, o);
  const int b = ConvertPixelRectUnaccelerated(slow.data(), destPitch, &p.dest, src.data(), srcPitch, &p.src, nullptr, 0,
                                              nullptr, l.destX, 1, &rect, o);
  if (a != b) return ::testing::AssertionFailure() << "results " << a << " and " << b;
  for (size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != slow[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " (row " << i / destPitch << "): fast " << int{fast[i]}
                                           << ", unaccelerated " << int{slow[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ConvertFastPathTest, EveryTablePairHasAFastPath) {
  for (const PairCase& p : Pairs()) {
    FastConvert f{};
    // The key option is settled before the lookup: it stays only where the destination
    // has alpha and the source has none.
    const int settledKey = p.dest.alphaWidth != 0 && p.src.alphaWidth == 0 ? p.keyToAlpha : 0;
    EXPECT_TRUE(FindFastConvert(FastConvertKey{&p.src, &p.dest, settledKey, kKey, SimdLevel::Sse2}, &f)) << p.name;
  }
}

TEST(ConvertFastPathTest, UnusualRecordsAreLeftToTheConverter) {
  ColorFormat paletteBits = Argb8();
  paletteBits.bytesPerPixel = 1;  // masks of ARGB8 on one byte per pixel
  ColorFormat shifted = Xrgb8();
  shifted.redShift = 15;  // a record whose shift disagrees with its mask
  ColorFormat compressed = R565();
  compressed.storageKind = StorageDxt1;
  const ColorFormat argb = Argb8();
  FastConvert f{};
  EXPECT_FALSE(FindFastConvert(FastConvertKey{&paletteBits, &argb, 0, 0, SimdLevel::Sse2}, &f));
  EXPECT_FALSE(FindFastConvert(FastConvertKey{&shifted, &argb, 0, 0, SimdLevel::Sse2}, &f));
  EXPECT_FALSE(FindFastConvert(FastConvertKey{&compressed, &argb, 0, 0, SimdLevel::Sse2}, &f));
}

using ForcedConvertFastPathTest = ForcedSimdTest;

// The 32-bit copies have AVX2 spans: forcing AVX2 must reach them, or the comparison
// below would hold the SSE2 loops twice.
TEST_P(ForcedConvertFastPathTest, ThirtyTwoBitCopiesTakeTheWideSpansOfTheirLevel) {
  const bool wide = Level() == SimdLevel::Avx2;
  for (const PairCase& p : Pairs()) {
    if (p.src.bytesPerPixel != 4 || p.dest.bytesPerPixel != 4) continue;
    const int settledKey = p.dest.alphaWidth != 0 && p.src.alphaWidth == 0 ? p.keyToAlpha : 0;
    FastConvert f{};
    ASSERT_TRUE(FindFastConvert(FastConvertKey{&p.src, &p.dest, settledKey, kKey, Level()}, &f)) << p.name;
    EXPECT_EQ(f.wide != nullptr, wide) << p.name;
  }
}

// Widths around the groups and steps of the vector loops.
const std::vector<int> kVectorWidths = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 47, 63, 64, 65, 100, 129};

// Each pair of `pairs` over `widths`, with and without gaps between the rows.
void ExpectEveryLayoutMatches(const Forcing& forcing, const std::vector<PairCase>& pairs,
                              const std::vector<int>& widths) {
  // Rows without gaps in both images, in one of them only, and in neither.
  const Layout offsets[] = {{0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 1, 0, 0, 0},
                            {0, 1, 3, 2, 1}, {0, 3, 1, 1, 3}, {0, 2, 2, 5, 2}};
  for (const PairCase& p : pairs) {
    for (int w : widths) {
      for (Layout l : offsets) {
        l.width = w;
        EXPECT_TRUE(SameAsUnaccelerated(forcing, p, l, static_cast<uint32_t>(w * 7919 + l.srcLeft)))
            << p.name << ", width " << w << ", source left " << l.srcLeft << ", destination x " << l.destX;
      }
    }
  }
}

TEST_P(ForcedConvertFastPathTest, FastPathsMatchTheConverterWithoutThem) {
  ExpectEveryLayoutMatches(Forcing{Level(), false}, Pairs(), kVectorWidths);
}

INSTANTIATE_TEST_SUITE_P(Forced, ForcedConvertFastPathTest,
                         EverySimdLevel(), SimdLevelName);

// Unchanged 32-bit copies by the string move, on processors where it is the fastest
// copy; it must be the span chosen for them, whatever the instruction set. It takes
// runs of 1,024 pixels and more (rows, or rows without gaps taken as one run) and hands
// shorter ones to the vector loops.
TEST(ConvertFastPathTest, StringCopiesMatchTheConverterWithoutThem) {
  if (!HasFastStringCopy()) GTEST_SKIP() << "this processor has no enhanced string moves";
  std::vector<PairCase> copies;
  for (const PairCase& p : Pairs()) {
    const bool sameLayout = p.src.bytesPerPixel == 4 && p.dest.bytesPerPixel == 4 && p.src.alphaMask == p.dest.alphaMask;
    if (!sameLayout) continue;
    FastConvert f{};
    ASSERT_TRUE(FindFastConvert(FastConvertKey{&p.src, &p.dest, 0, kKey, SimdLevel::Sse2, true}, &f)) << p.name;
    EXPECT_NE(f.wide, nullptr) << p.name;
    copies.push_back(p);
  }
  ASSERT_FALSE(copies.empty());
  const std::vector<int> widths = {15, 341, 342, 1000, 1023, 1024, 1025, 1100};
  for (SimdLevel level : {SimdLevel::Sse2, WidestSimdLevel()}) {
    ExpectEveryLayoutMatches(Forcing{level, true}, copies, widths);
  }
}

// Copies of a rectangle within one image, as copying a graphic's rectangle to another
// place of itself does: the source rectangle moved by (dx, dy) pixels.
struct OverlapCase {
  const char* name;
  int dx, dy;
};
const OverlapCase kOverlaps[] = {
    {"one pixel right", 1, 0}, {"one pixel left", -1, 0}, {"33 pixels right", 33, 0},
    {"one row down", 0, 1},    {"one row up", 0, -1},     {"down and right", 5, 2},
};

// 4 rows of 1,200 pixels (a run the string move takes) inside an image with a margin,
// moved by the case's offset through `convert`; the result must be that of a copy of
// the source taken first. `convert` gets the image, its pitch and the destination x, y.
template <typename ConvertFn>
void ExpectOverlappingCopiesMatchACopyFirst(ConvertFn convert) {
  constexpr int kWidth = 1200, kRows = 4, kMargin = 40;
  constexpr int kPitch = (kWidth + 2 * kMargin) * 4, kHeight = kRows + 2 * kMargin / 10;
  const ColorFormat argb = Argb8();
  for (const OverlapCase& c : kOverlaps) {
    std::vector<uint32_t> image(static_cast<size_t>(kPitch / 4) * kHeight);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint32_t>(i * 2654435761u);
    const RECT rect{kMargin, kMargin / 10, kMargin + kWidth, kMargin / 10 + kRows};
    std::vector<uint32_t> want = image;
    const std::vector<uint32_t> copy = image;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kWidth; ++x)
        want[static_cast<size_t>(rect.top + c.dy + y) * (kPitch / 4) + rect.left + c.dx + x] =
            copy[static_cast<size_t>(rect.top + y) * (kPitch / 4) + rect.left + x];
    ASSERT_EQ(convert(image.data(), kPitch, &argb, rect, rect.left + c.dx, rect.top + c.dy), 0) << c.name;
    size_t wrong = 0;
    for (size_t i = 0; i < image.size(); ++i) wrong += image[i] != want[i];
    EXPECT_EQ(wrong, 0u) << c.name << ": pixels unlike a copy through a temporary";
  }
}

// Each forced instruction set's loops; the converter without fast paths below.
TEST_P(ForcedConvertFastPathTest, OverlappingCopiesMatchACopyThroughATemporary) {
  ConvertOptions o;
  o.widest = Level();
  o.stringCopy = 0;
  ExpectOverlappingCopiesMatchACopyFirst([&](uint32_t* p, int pitch, const ColorFormat* f, const RECT& r, int x, int y) {
    return ConvertPixelRectWith(p, pitch, f, p, pitch, f, nullptr, 0, nullptr, x, y, &r, o);
  });
}

TEST(ConvertFastPathTest, OverlappingCopiesWithoutFastPathsMatchACopyThroughATemporary) {
  ExpectOverlappingCopiesMatchACopyFirst([](uint32_t* p, int pitch, const ColorFormat* f, const RECT& r, int x, int y) {
    return ConvertPixelRectUnaccelerated(p, pitch, f, p, pitch, f, nullptr, 0, nullptr, x, y, &r, ConvertOptions{});
  });
}

// The string move, in front of the loops of each instruction set this processor runs.
TEST(ConvertFastPathTest, OverlappingStringCopiesMatchACopyThroughATemporary) {
  if (!HasFastStringCopy()) GTEST_SKIP() << "this processor has no enhanced string moves";
  for (SimdLevel level : {SimdLevel::Sse2, WidestSimdLevel()}) {
    ConvertOptions o;
    o.widest = level;
    o.stringCopy = 1;
    ExpectOverlappingCopiesMatchACopyFirst(
        [&](uint32_t* p, int pitch, const ColorFormat* f, const RECT& r, int x, int y) {
          return ConvertPixelRectWith(p, pitch, f, p, pitch, f, nullptr, 0, nullptr, x, y, &r, o);
        });
  }
}

TEST(ConvertFastPathTest, Every565CodeMatchesTheConverterWithoutThem) {
  const ColorFormat src = R565();
  const ColorFormat dests[] = {Argb8(), Xrgb8()};
  std::vector<uint16_t> codes(65536);
  for (int i = 0; i < 65536; ++i) codes[i] = static_cast<uint16_t>(i);
  const RECT rect{0, 0, 256, 256};
  for (const ColorFormat& dest : dests) {
    for (int key = 0; key <= 1; ++key) {
      ConvertOptions o;
      o.keyToAlpha = key;
      o.key = 0x00FF00FF;
      std::vector<uint32_t> fast(65536), slow(65536);
      ConvertPixelRectWith(fast.data(), 1024, &dest, codes.data(), 512, &src, nullptr, 0, nullptr, 0, 0, &rect, o);
      ConvertPixelRectUnaccelerated(slow.data(), 1024, &dest, codes.data(), 512, &src, nullptr, 0, nullptr, 0, 0, &rect,
                                    o);
      for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(fast[i], slow[i]) << "code " << i << " into alpha width " << int{dest.alphaWidth} << ", key " << key;
      }
    }
  }
}

}  // namespace

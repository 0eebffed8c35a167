// The YUV fast paths of each instruction set this processor runs, forced in turn,
// against the general rows: every layout over widths around the sixteen- and
// thirty-two-pixel groups, odd heights, padded output pitches and unaligned frames; and
// every U, V pair with luma at both ends, where the clamping happens. A set the
// processor or system lacks is reported skipped.
#include "engine/image/yuv_fast_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/image/yuv.h"
#include "tests/image/forced_simd.h"

namespace {

struct LayoutCase {
  const char* name;
  YuvLayout layout;
};

constexpr LayoutCase kLayouts[] = {{"YV12", YuvLayout::Yv12}, {"NV12", YuvLayout::Nv12}, {"NV11", YuvLayout::Nv11},
                                   {"YUY2", YuvLayout::Yuy2}, {"UYVY", YuvLayout::Uyvy}, {"YVYU", YuvLayout::Yvyu}};

using Sample = std::function<uint8_t(int, int)>;

// A frame of `layout` from per-pixel luma and per-chroma-sample U and V.
std::vector<uint8_t> Frame(YuvLayout layout, int w, int h, const Sample& y, const Sample& u, const Sample& v) {
  std::vector<uint8_t> f;
  const bool packed = layout == YuvLayout::Yuy2 || layout == YuvLayout::Uyvy || layout == YuvLayout::Yvyu;
  if (packed) {
    for (int row = 0; row < h; ++row) {
      for (int cx = 0; cx < w / 2; ++cx) {
        const uint8_t y0 = y(2 * cx, row), y1 = y(2 * cx + 1, row), cu = u(cx, row), cv = v(cx, row);
        if (layout == YuvLayout::Yuy2) f.insert(f.end(), {y0, cu, y1, cv});
        if (layout == YuvLayout::Uyvy) f.insert(f.end(), {cu, y0, cv, y1});
        if (layout == YuvLayout::Yvyu) f.insert(f.end(), {y0, cv, y1, cu});
      }
      if (w % 2) f.insert(f.end(), {0x5A, 0xA5});  // rows of 2w bytes
    }
    return f;
  }
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) f.push_back(y(x, row));
  if (layout == YuvLayout::Yv12) {
    for (const Sample* plane : {&v, &u})
      for (int cy = 0; cy < h / 2; ++cy)
        for (int cx = 0; cx < w / 2; ++cx) f.push_back((*plane)(cx, cy));
    return f;
  }
  const int rows = layout == YuvLayout::Nv12 ? h / 2 : h;
  const int pairs = layout == YuvLayout::Nv12 ? w / 2 : w / 4;
  for (int cy = 0; cy < rows; ++cy)
    for (int cx = 0; cx < pairs; ++cx) f.insert(f.end(), {u(cx, cy), v(cx, cy)});
  return f;
}

struct Geometry {
  int width, height, pitchPad, frameOffset;
};

// Both converters on the same frame (placed `frameOffset` bytes into its buffer) into
// sentinel-filled outputs with rows `pitchPad` bytes longer than the pixels; success
// when every byte of the two outputs, padding and untouched edges included, is equal.
::testing::AssertionResult SameAsGeneral(SimdLevel level, YuvLayout layout, const Geometry& g,
                                         const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> source(frame.size() + g.frameOffset + 16, 0xEE);
  std::copy(frame.begin(), frame.end(), source.begin() + g.frameOffset);
  const int pitch = g.width * 4 + g.pitchPad;
  std::vector<uint8_t> fast(static_cast<size_t>(pitch) * g.height + 1, 0x3C), general = fast;
  PixelImage a{}, b{};
  a.width = b.width = g.width;
  a.height = b.height = g.height;
  a.pitch = b.pitch = pitch;
  a.pixels = fast.data();
  b.pixels = general.data();
  const uint8_t* in = source.data() + g.frameOffset;
  const int ra = ConvertYuvFrameWith(level, layout, in, g.width, g.height, &a);
  const int rb = ConvertYuvFrameUnaccelerated(layout, in, g.width, g.height, &b);
  if (ra != rb) return ::testing::AssertionFailure() << "results " << ra << " and " << rb;
  for (size_t i = 0; i < fast.size(); ++i) {
    if (fast[i] != general[i]) {
      return ::testing::AssertionFailure() << "byte " << i << " (row " << i / pitch << ", pixel " << (i % pitch) / 4
                                           << "): fast " << int{fast[i]} << ", general " << int{general[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// Each instruction set with fast paths, forced: the tests below run once per set.
using YuvFastPathTest = ForcedSimdTest;

TEST_P(YuvFastPathTest, EveryLayoutHasAFastPath) {
  for (const LayoutCase& l : kLayouts) EXPECT_NE(FindYuvFastPath(l.layout, Level()), nullptr) << l.name;
}

TEST_P(YuvFastPathTest, OddSizesPitchesAndOffsetsMatchTheGeneralRows) {
  const int widths[] = {1, 2, 3, 4, 5, 14, 15, 16, 17, 18, 20, 31, 32, 33, 36, 47, 48, 50, 63, 64, 65, 66, 97, 130};
  const int heights[] = {1, 2, 3, 5, 6};
  const Geometry extras[] = {{0, 0, 0, 0}, {0, 0, 3, 1}, {0, 0, 12, 3}, {0, 0, 1, 7}};
  std::mt19937 rng(2718);
  for (const LayoutCase& l : kLayouts) {
    for (int w : widths) {
      for (int h : heights) {
        std::vector<uint8_t> bytes(4096);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        auto pick = [&bytes](int salt) {
          return [&bytes, salt](int x, int y) { return bytes[(x * 31 + y * 17 + salt) & 4095]; };
        };
        const std::vector<uint8_t> frame = Frame(l.layout, w, h, pick(0), pick(1000), pick(2000));
        for (Geometry g : extras) {
          g.width = w;
          g.height = h;
          EXPECT_TRUE(SameAsGeneral(Level(), l.layout, g, frame))
              << l.name << " " << w << " x " << h << ", pitch padding " << g.pitchPad << ", frame offset "
              << g.frameOffset;
        }
      }
    }
  }
}

// Every U, V pair once (one chroma sample per pair), its pixels' luma taking 0, 255 and
// the values next to them as well as the middle, so that every clamp at both ends and
// every term's rounding is compared.
TEST_P(YuvFastPathTest, EveryChromaPairAndTheClampingEdgesMatchTheGeneralRows) {
  const uint8_t lumas[] = {0, 255, 1, 254, 128, 16, 235, 127};
  for (const LayoutCase& l : kLayouts) {
    // 65536 chroma samples: 256 per chroma row.
    int w = 512, h = 512;  // 4:2:0
    if (l.layout == YuvLayout::Nv11) w = 1024, h = 256;
    if (l.layout == YuvLayout::Yuy2 || l.layout == YuvLayout::Uyvy || l.layout == YuvLayout::Yvyu) w = 512, h = 256;
    const int chromaW = l.layout == YuvLayout::Nv11 ? 4 : 2;
    auto luma = [&lumas, chromaW](int x, int y) { return lumas[(x % chromaW + y * 3 + x / chromaW) % 8]; };
    auto u = [](int cx, int) { return static_cast<uint8_t>(cx); };
    auto v = [](int, int cy) { return static_cast<uint8_t>(cy); };
    const std::vector<uint8_t> frame = Frame(l.layout, w, h, luma, u, v);
    EXPECT_TRUE(SameAsGeneral(Level(), l.layout, Geometry{w, h, 0, 0}, frame)) << l.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forced, YuvFastPathTest,
                         EverySimdLevel(), SimdLevelName);

// A small YUY2 frame and its output image, filled with a sentinel.
struct SmallFrame {
  std::vector<uint8_t> frame = std::vector<uint8_t>(64 * 2 * 2, 0x80);
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 4 * 2, 0x11);
  int Convert(SimdLevel level) {
    PixelImage image{};
    image.width = 64;
    image.height = 2;
    image.pitch = 64 * 4;
    image.pixels = pixels.data();
    return ConvertYuvFrameWith(level, YuvLayout::Yuy2, frame.data(), 64, 2, &image);
  }
};

// The converters' own choice is the widest set that runs here.
TEST(YuvDispatchTest, TheWidestSetThatRunsIsChosen) {
  const SimdLevel widest = WidestSimdLevel();
  EXPECT_EQ(widest, CanRunSimd(SimdLevel::Avx2) ? SimdLevel::Avx2 : SimdLevel::Sse2);
  SmallFrame f;
  EXPECT_EQ(f.Convert(widest), 0);
  EXPECT_EQ(f.pixels[0], 128);  // grey: Y 128 with no chroma
}

// A forced set that cannot run is refused with nothing written.
TEST(YuvDispatchTest, ASetThatCannotRunIsRefused) {
  if (CanRunSimd(SimdLevel::Avx2)) GTEST_SKIP() << "this processor runs every set: none to refuse";
  SmallFrame f;
  EXPECT_EQ(f.Convert(SimdLevel::Avx2), -1);
  EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0x11), static_cast<long>(f.pixels.size()));
}

}  // namespace

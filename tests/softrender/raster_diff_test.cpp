// Differential suite: every kernel against the reference model over seeded random cases
// (formats, source kinds, variants, modes, parameters, tints, shapes and draw areas); the
// whole destination, canaries included, must match bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "engine/softrender/raster.h"
#include "tests/softrender/raster_reference.h"
#include "tests/softrender/raster_test_image.h"

namespace {

using rastertest::SetDraw;
using rastertest::TestImage;

constexpr int kW = 32, kH = 24;

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  uint32_t U32() { return gen(); }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  // Values at the edges of their range turn up often.
  int Byte() {
    switch (Int(0, 5)) {
      case 0: return 0;
      case 1: return 255;
      case 2: return Int(0, 1) ? 1 : 254;
      default: return Int(0, 255);
    }
  }
};

const int kModes[] = {0, 1, 1, 2, 2, 3, 3, 4, 10, 10, 11, 11, 5, 9, 12, -1};

void RandomSettings(Rng& r) {
  const int mode = kModes[r.Int(0, int(sizeof(kModes) / sizeof(kModes[0])) - 1)];
  uint32_t tint = 0xFFFFFF;
  if (r.Chance(50)) tint = uint32_t(r.Byte()) | uint32_t(r.Byte()) << 8 | uint32_t(r.Byte()) << 16;
  if (r.Chance(20)) tint |= r.U32() & 0xFF000000u;  // byte 3 plays no part
  RECT area;
  area.left = r.Int(0, kW / 2);
  area.top = r.Int(0, kH / 2);
  area.right = r.Int(area.left + 1, kW);
  area.bottom = r.Int(area.top + 1, kH);
  if (r.Chance(30)) area = RECT{0, 0, kW, kH};
  SetDraw(mode, r.Byte(), tint, area);
}

void RandomFill(Rng& r, TestImage& img, int format) {
  for (int y = 0; y < img.img.height; ++y)
    for (int x = 0; x < img.img.width; ++x) {
      uint32_t v = r.U32();
      if (r.Chance(15)) v = r.Chance(50) ? 0 : 0xFFFFFFFF;
      img.Set(x, y, format == 1 ? v : (v & 0xFFFF));
    }
}

std::string Describe(const MemImgVertex* v) {
  std::string s;
  for (int i = 0; i < 3; ++i)
    s += "(" + std::to_string(v[i].x) + "," + std::to_string(v[i].y) + "," + std::to_string(v[i].u) +
         "," + std::to_string(v[i].v) + ") ";
  s += "mode " + std::to_string(SoftSettings.blendMode) + " P " + std::to_string(SoftSettings.blendParam) +
       " tint " + std::to_string(SoftSettings.tint);
  return s;
}

struct Source {
  TestImage img;
  Source(Rng& r, int format, int kind, int w, int h) : img(w, h, format, kind == 2, kind == 1, r.Int(0, 3) * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (kind == 2) {
          img.Set(x, y, uint32_t(r.Int(0, 255)));
          continue;
        }
        uint32_t v = r.U32();
        if (kind == 1) {
          const uint32_t a = uint32_t(r.Chance(60) ? (r.Chance(50) ? 0 : 255) : r.Int(0, 255));
          v = format == 1 ? (v & 0xFFFFFF) | a << 24 : (v & 0xFFFF) | a << 16 | (v & 0xFF000000u);
        } else if (format == 0) {
          v &= 0xFFFF;
        }
        img.Set(x, y, v);
      }
    if (kind == 2)
      for (int i = 0; i < 256; ++i) img.SetPalette(i, format == 1 ? r.U32() : (r.U32() & 0xFFFF));
    // The key matches some texels: a copy of one, or an index.
    const uint32_t some = img.Get(r.Int(0, w - 1), r.Int(0, h - 1));
    img.base.colorKey = r.Chance(80) ? some : r.U32();
    if (kind == 2 && r.Chance(10)) img.base.colorKey = 0x100 + uint32_t(r.Int(0, 5));
  }
};

TEST(RasterDifferential, TexturedTriangles) {
  Rng r(20240601);
  for (int iter = 0; iter < 8000; ++iter) {
    RandomSettings(r);
    BuildBlendImageWeights(r.Byte(), r.Byte());
    const int format = r.Int(0, 1), kind = r.Int(0, 2);
    const int sw = r.Int(1, 12), sh = r.Int(1, 12);
    Source src(r, format, kind, sw, sh);
    TestImage blend(sw + r.Int(0, 2), sh + r.Int(0, 2), 2);
    for (int y = 0; y < blend.img.height; ++y)
      for (int x = 0; x < blend.img.width; ++x) blend.Set(x, y, uint32_t(r.Int(0, 255)));
    const MEMIMG* b = r.Chance(40) ? blend.M() : nullptr;
    MemImgVertex v[3];
    for (MemImgVertex& p : v) {
      p = MemImgVertex{r.Int(-12, kW + 12), r.Int(-12, kH + 12), r.Int(-3, sw + 3), r.Int(-3, sh + 3)};
      if (r.Chance(20)) p.y = v[0].y;  // flat tops and bottoms
    }
    const int transparency = r.Chance(50) ? r.Int(1, 3) : 0;
    TestImage d1(kW, kH, format, false, false, 8), d2(kW, kH, format, false, false, 8);
    Rng fill{uint32_t(iter)};
    RandomFill(fill, d1, format);
    Rng fill2{uint32_t(iter)};
    RandomFill(fill2, d2, format);
    RenderTriangleToMemImg(d1.M(), src.img.M(), v, transparency, b, int(r.U32()));
    rasterref::Triangle(d2.M(), src.img.M(), v, transparency, b, 0);
    ASSERT_EQ(d1.buffer, d2.buffer) << "iteration " << iter << " format " << format << " kind " << kind
                                    << " keyed " << transparency << " blend " << (b != nullptr) << " "
                                    << Describe(v);
  }
}

// A blend graphic of random bytes at least as large as the source.
void FillBlend(Rng& r, TestImage& blend) {
  for (int y = 0; y < blend.img.height; ++y)
    for (int x = 0; x < blend.img.width; ++x) blend.Set(x, y, uint32_t(r.Int(0, 255)));
}

// Two destinations with the same random pixels: one for the kernel, one for the reference.
struct DestPair {
  TestImage fast, ref;
  DestPair(int iter, int w, int h, int format, int extraPitch)
      : fast(w, h, format, false, false, extraPitch), ref(w, h, format, false, false, extraPitch) {
    Rng a{uint32_t(iter)}, b{uint32_t(iter)};
    RandomFill(a, fast, format);
    RandomFill(b, ref, format);
  }
};

// Axis-aligned quads: no change of the source row along a span, wide spans that read
// wholly inside the source (four texels at a time) next to spans that leave it, every
// source kind, variant and mode; the fill rows start at every alignment.
TEST(RasterDifferential, AxisAlignedTexturedQuads) {
  Rng r(20261213);
  for (int iter = 0; iter < 3000; ++iter) {
    RandomSettings(r);
    BuildBlendImageWeights(r.Byte(), r.Byte());
    const int format = r.Int(0, 1), kind = r.Int(0, 2);
    const int sw = r.Int(1, 12), sh = r.Int(1, 12);
    Source src(r, format, kind, sw, sh);
    TestImage blend(sw + r.Int(0, 2), sh + r.Int(0, 2), 2);
    FillBlend(r, blend);
    const MEMIMG* b = r.Chance(30) ? blend.M() : nullptr;
    const int x0 = r.Int(-6, kW / 2), y0 = r.Int(-6, kH / 2);
    const int x1 = x0 + r.Int(1, kW + 6), y1 = y0 + r.Int(1, kH);
    const int32_t corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
    const int transparency = r.Chance(50) ? r.Int(1, 3) : 0;
    DestPair d(iter, kW, kH, format, 8);
    RenderMemImgQuad(d.fast.M(), src.img.M(), corners, transparency, b);
    rasterref::Quad(d.ref.M(), src.img.M(), corners, transparency, b);
    ASSERT_EQ(d.fast.buffer, d.ref.buffer) << "iteration " << iter << " format " << format << " kind " << kind
                                    << " keyed " << transparency << " blend " << (b != nullptr) << " quad " << x0
                                    << "," << y0 << "-" << x1 << "," << y1 << " mode " << SoftSettings.blendMode
                                    << " P " << SoftSettings.blendParam << " tint " << SoftSettings.tint;
  }
}

// Triangles whose texture row does not change along a row (two corners share their y and
// their v) and whose rows repeat source rows: each row may repeat the row above where the
// two start alike, and must not where they differ in start, length or texels.
TEST(RasterDifferential, RowConstantTexturedTriangles) {
  Rng r(4242);
  for (int iter = 0; iter < 4000; ++iter) {
    RandomSettings(r);
    const bool plainCopy = r.Chance(60);  // the rows that repeat the row above
    if (plainCopy) SetDraw(0, r.Byte(), 0xFFFFFF, SoftSettings.drawArea);
    const int format = r.Int(0, 1), kind = plainCopy ? 0 : r.Int(0, 2);
    const int sw = r.Int(1, 12), sh = r.Int(1, 6);
    Source src(r, format, kind, sw, sh);
    // A flat top or a flat bottom whose two corners share v, or one v for all three corners
    // (then the rows of the middle corner are walked twice).
    const int y0 = r.Int(-4, kH / 2), h = r.Int(1, kH + 4), vPair = r.Int(-1, sh);
    const int shape = r.Int(0, 2);
    const int pairY = shape == 1 ? y0 + h : y0, otherY = shape == 1 ? y0 : shape == 0 ? y0 + h : r.Int(-4, kH + 4);
    MemImgVertex v[3] = {{r.Int(-8, kW + 8), pairY, r.Int(-2, sw + 2), vPair},
                         {r.Int(-8, kW + 8), shape == 2 ? r.Int(-4, kH + 4) : pairY, r.Int(-2, sw + 2), vPair},
                         {r.Int(-8, kW + 8), otherY, r.Int(-2, sw + 2), shape == 2 ? vPair : r.Int(-1, sh + 1)}};
    if (r.Chance(40)) v[2].x = v[0].x, v[2].u = v[0].u;  // an upright edge along one source column
    if (r.Chance(50)) std::swap(v[0], v[2]);
    const int transparency = !plainCopy && r.Chance(30) ? 1 : 0;
    DestPair d(iter, kW, kH, format, 8);
    RenderTriangleToMemImg(d.fast.M(), src.img.M(), v, transparency, nullptr, 0);
    rasterref::Triangle(d.ref.M(), src.img.M(), v, transparency, nullptr, 0);
    ASSERT_EQ(d.fast.buffer, d.ref.buffer) << "iteration " << iter << " format " << format << " kind " << kind << " "
                                    << Describe(v);
  }
}

// Rectangles with long rows, and whole images without gaps between their rows, which the
// fill stores as one run: every width about the length at which the store changes
// method, every start alignment, every mode, both formats.
TEST(RasterDifferential, LongRectangleSpans) {
  Rng r(303);
  for (int width : {255, 256, 257, 300, 520}) {
    for (int extraPitch : {0, 4, 8}) {
      for (int iter = 0; iter < 24; ++iter) {
        const int format = iter % 2, height = 1 + iter % 3;
        const RECT area{0, 0, width, height};
        SetDraw(kModes[r.Int(0, int(sizeof(kModes) / sizeof(kModes[0])) - 1)], r.Byte(),
                r.Chance(50) ? 0xFFFFFFu : r.U32() & 0xFFFFFF, area);
        DestPair d(iter, width, height, format, extraPitch);
        const int left = r.Int(0, 3);
        const RECT rect{left, 0, width - r.Int(0, 1), height};
        const RECT* which = r.Chance(40) ? nullptr : &rect;
        const int color = int(r.U32());
        RenderRectToMemImg(d.fast.M(), which, color);
        rasterref::Rect(d.ref.M(), which, color);
        ASSERT_EQ(d.fast.buffer, d.ref.buffer) << "width " << width << " pitch +" << extraPitch << " height " << height
                                        << " format " << format << " left " << (which ? left : 0) << " mode "
                                        << SoftSettings.blendMode << " P " << SoftSettings.blendParam;
      }
    }
  }
}

TEST(RasterDifferential, SolidTrianglesAndQuads) {
  Rng r(777);
  for (int iter = 0; iter < 4000; ++iter) {
    RandomSettings(r);
    const int format = r.Int(0, 1);
    TestImage d1(kW, kH, format, false, false, 8), d2(kW, kH, format, false, false, 8);
    Rng f1{uint32_t(iter)}, f2{uint32_t(iter)};
    RandomFill(f1, d1, format);
    RandomFill(f2, d2, format);
    if (iter % 2 == 0) {
      MemImgVertex v[3];
      for (MemImgVertex& p : v) p = MemImgVertex{r.Int(-12, kW + 12), r.Int(-12, kH + 12), 0, 0};
      const uint32_t color = format == 1 ? r.U32() : (r.U32() & 0xFFFF);
      RenderTriangleToMemImg(d1.M(), nullptr, v, r.Int(0, 1), nullptr, int(color));
      rasterref::Triangle(d2.M(), nullptr, v, 0, nullptr, int(color));
      ASSERT_EQ(d1.buffer, d2.buffer) << "iteration " << iter << " " << Describe(v);
    } else {
      const int kind = r.Int(0, 2);
      const int sw = r.Int(1, 10), sh = r.Int(1, 10);
      Source src(r, format, kind, sw, sh);
      int32_t c[8];
      for (int i = 0; i < 8; ++i) c[i] = i % 2 ? r.Int(-8, kH + 8) : r.Int(-8, kW + 8);
      const int transparency = r.Int(0, 1);
      RenderMemImgQuad(d1.M(), src.img.M(), c, transparency, nullptr);
      rasterref::Quad(d2.M(), src.img.M(), c, transparency, nullptr);
      ASSERT_EQ(d1.buffer, d2.buffer) << "quad iteration " << iter;
    }
  }
}

TEST(RasterDifferential, RectanglesLinesAndCircles) {
  Rng r(4242);
  for (int iter = 0; iter < 6000; ++iter) {
    RandomSettings(r);
    const int format = r.Int(0, 1);
    TestImage d1(kW, kH, format, false, false, 8), d2(kW, kH, format, false, false, 8);
    Rng f1{uint32_t(iter)}, f2{uint32_t(iter)};
    RandomFill(f1, d1, format);
    RandomFill(f2, d2, format);
    const uint32_t color = format == 1 ? r.U32() : (r.U32() & 0xFFFF);
    switch (iter % 3) {
      case 0: {
        const RECT rect{r.Int(-10, kW + 10), r.Int(-10, kH + 10), r.Int(-10, kW + 10), r.Int(-10, kH + 10)};
        const bool whole = r.Chance(10);
        RenderRectToMemImg(d1.M(), whole ? nullptr : &rect, int(color));
        rasterref::Rect(d2.M(), whole ? nullptr : &rect, int(color));
        break;
      }
      case 1: {
        const int x1 = r.Int(-40, kW + 40), y1 = r.Int(-40, kH + 40);
        const int x2 = r.Chance(10) ? x1 : r.Int(-40, kW + 40), y2 = r.Chance(10) ? y1 : r.Int(-40, kH + 40);
        RenderLineToMemImg(d1.M(), x1, y1, x2, y2, int(color));
        rasterref::Line(d2.M(), x1, y1, x2, y2, int(color));
        break;
      }
      default: {
        const int cx = r.Int(-30, kW + 30), cy = r.Int(-30, kH + 30);
        const int radius = r.Chance(20) ? r.Int(0, 3) : r.Int(0, 60);
        const int fill = r.Chance(50) ? r.Int(1, 9) : 0;
        RenderCircleToMemImg(d1.M(), cx, cy, radius, int(color), fill);
        rasterref::Circle(d2.M(), cx, cy, radius, int(color), fill);
        break;
      }
    }
    ASSERT_EQ(d1.buffer, d2.buffer) << "iteration " << iter << " kernel " << iter % 3;
  }
}

// Circles far larger than the image, whose steps are partly jumped, against the reference
// walk of every step.
TEST(RasterDifferential, LargeCirclesMatchTheFullWalk) {
  Rng r(99);
  for (int iter = 0; iter < 300; ++iter) {
    RandomSettings(r);
    const int format = r.Int(0, 1);
    TestImage d1(kW, kH, format), d2(kW, kH, format);
    d1.Fill(0);
    d2.Fill(0);
    const int radius = r.Int(100, 20000);
    // Centres that put the arc across the image from every side.
    const int side = r.Int(0, 3);
    int cx = r.Int(-10, kW + 10), cy = r.Int(-10, kH + 10);
    if (side == 0) cx = -radius + r.Int(-5, kW + 5);
    if (side == 1) cx = kW + radius - r.Int(-5, kW + 5);
    if (side == 2) cy = -radius + r.Int(-5, kH + 5);
    if (side == 3) cy = kH + radius - r.Int(-5, kH + 5);
    if (r.Chance(20)) {  // along the diagonal, where the octants meet
      const int off = int(radius * 0.7071);
      cx = -off + r.Int(-5, kW + 5);
      cy = -off + r.Int(-5, kH + 5);
    }
    const int fill = r.Int(0, 1);
    RenderCircleToMemImg(d1.M(), cx, cy, radius, 0x12345, fill);
    rasterref::Circle(d2.M(), cx, cy, radius, 0x12345, fill);
    ASSERT_EQ(d1.buffer, d2.buffer) << "iteration " << iter << " c " << cx << "," << cy << " r " << radius
                                    << " fill " << fill;
  }
}

}  // namespace

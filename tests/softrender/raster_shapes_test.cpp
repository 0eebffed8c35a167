// Which pixels the kernels cover, and how often: the triangle frame's truncation,
// inclusive spans, anchor and doubled middle row; the quad's shared diagonal; rectangles,
// lines, circles and discs; and safety with input far outside the limits.
#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_circle.h"
#include "engine/softrender/soft_blit.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"
#include "tests/softrender/raster_reference.h"
#include "tests/softrender/raster_test_image.h"
#include "tests/support/leak_watch.h"

namespace {

using rastertest::SetDraw;
using rastertest::TestImage;

constexpr uint32_t kWhite = 0xFFFFFF;

// A 32-bit image on which each drawn pixel adds 1 to blue (mode 2, P = 255, colour 1), so
// blue counts how often a kernel applied its rule to the pixel.
struct CountImage {
  TestImage img;
  CountImage(int w, int h, RECT area) : img(w, h, 1) {
    img.Fill(0);
    SetDraw(2, 255, kWhite, area);
  }
  int At(int x, int y) { return int(img.Get(x, y) & 0xFF); }
  int Total() {
    int n = 0;
    for (int y = 0; y < img.img.height; ++y)
      for (int x = 0; x < img.img.width; ++x) n += At(x, y);
    return n;
  }
  // Row y as a string of counts, e.g. "0111100".
  std::string Row(int y) {
    std::string s;
    for (int x = 0; x < img.img.width; ++x) s += char('0' + At(x, y));
    return s;
  }
};

std::string Counts(int width, int from, int to, int count = 1) {
  std::string s(size_t(width), '0');
  for (int x = from; x <= to; ++x) s[size_t(x)] = char('0' + count);
  return s;
}

void SolidTriangle(CountImage& c, MemImgVertex a, MemImgVertex b, MemImgVertex d) {
  const MemImgVertex v[3] = {a, b, d};
  RenderTriangleToMemImg(c.img.M(), nullptr, v, 0, nullptr, 1);
}

// --- triangle frame -----------------------------------------------------------------------

TEST(RasterTriangleFrame, SpansIncludeBothEndsAndSkipTheBottomRow) {
  CountImage c(16, 16, RECT{0, 0, 16, 16});
  SolidTriangle(c, {0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0});
  for (int k = 0; k < 10; ++k) EXPECT_EQ(c.Row(k), Counts(16, 0, 10 - k)) << "row " << k;
  EXPECT_EQ(c.Row(10), Counts(16, 0, -1));
  EXPECT_TRUE(c.img.GuardsIntact());
}

TEST(RasterTriangleFrame, AnyOrderAndWindingCoverTheSamePixels) {
  const MemImgVertex v[3] = {{2, 1, 0, 0}, {13, 4, 0, 0}, {5, 12, 0, 0}};
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<std::string> first;
  for (const auto& p : perms) {
    CountImage c(16, 16, RECT{0, 0, 16, 16});
    SolidTriangle(c, v[p[0]], v[p[1]], v[p[2]]);
    std::vector<std::string> rows;
    for (int y = 0; y < 16; ++y) rows.push_back(c.Row(y));
    if (first.empty()) first = rows;
    EXPECT_EQ(rows, first);
  }
}

TEST(RasterTriangleFrame, DegenerateTrianglesDrawNothing) {
  CountImage c(16, 16, RECT{0, 0, 16, 16});
  SolidTriangle(c, {1, 1, 0, 0}, {5, 5, 0, 0}, {9, 9, 0, 0});
  SolidTriangle(c, {3, 3, 0, 0}, {3, 3, 0, 0}, {9, 2, 0, 0});
  SolidTriangle(c, {4, 4, 0, 0}, {4, 4, 0, 0}, {4, 4, 0, 0});
  EXPECT_EQ(c.Total(), 0);
}

// Top at y = -3: the whole part of its row is -2, so ten rows start at -2 and the bottom
// vertex's row 7 is drawn; row y covers columns 0 to 8 - y.
TEST(RasterTriangleFrame, TopAboveZeroStartsOneRowLower) {
  CountImage c(16, 16, RECT{0, 0, 16, 16});
  SolidTriangle(c, {0, -3, 0, 0}, {10, -3, 0, 0}, {0, 7, 0, 0});
  for (int y = 0; y <= 7; ++y) EXPECT_EQ(c.Row(y), Counts(16, 0, 8 - y)) << "row " << y;
  EXPECT_EQ(c.Row(8), Counts(16, 0, -1));
}

// T (5,-2), M (0,3) on the left, B (6,8): the left edge turns at M and the row counter
// restarts at row 3, which is walked twice (columns 1..5, then 0..5).
TEST(RasterTriangleFrame, MiddleRowWalkedTwiceWhenTopIsAboveZero) {
  CountImage c(12, 12, RECT{0, 0, 12, 12});
  SolidTriangle(c, {5, -2, 0, 0}, {0, 3, 0, 0}, {6, 8, 0, 0});
  EXPECT_EQ(c.Row(0), Counts(12, 4, 5));
  EXPECT_EQ(c.Row(1), Counts(12, 3, 5));
  EXPECT_EQ(c.Row(2), Counts(12, 2, 5));
  EXPECT_EQ(c.Row(3), "122222000000");
  EXPECT_EQ(c.Row(4), Counts(12, 1, 6));
  EXPECT_EQ(c.Row(5), Counts(12, 2, 6));
  EXPECT_EQ(c.Row(6), Counts(12, 4, 6));
  EXPECT_EQ(c.Row(7), Counts(12, 5, 6));
  EXPECT_EQ(c.Row(8), Counts(12, 0, -1));
}

TEST(RasterTriangleFrame, EdgeBetweenMinusOneAndZeroHasWholePartZero) {
  CountImage c(8, 12, RECT{0, 0, 8, 12});
  SolidTriangle(c, {-1, 0, 0, 0}, {-1, 10, 0, 0}, {0, 10, 0, 0});
  for (int y = 0; y < 10; ++y) EXPECT_EQ(c.Row(y), Counts(8, 0, 0)) << "row " << y;
  EXPECT_EQ(c.Total(), 10);
}

TEST(RasterTriangleFrame, ClippedToTheDrawAreaOnly) {
  TestImage img(16, 16, 1);
  img.Fill(0);
  SetDraw(0, 0, kWhite, RECT{3, 2, 7, 6});
  const MemImgVertex v[3] = {{-20, -20, 0, 0}, {40, -20, 0, 0}, {-20, 40, 0, 0}};
  RenderTriangleToMemImg(img.M(), nullptr, v, 0, nullptr, 0x123456);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(img.Get(x, y), (x >= 3 && x < 7 && y >= 2 && y < 6) ? 0x123456u : 0u) << x << "," << y;
  EXPECT_TRUE(img.GuardsIntact(16 * 4));
}

// A 4 x 4 source mapped onto itself: every pixel takes its own texel, and (4, 0), added by
// the inclusive span end, lies outside the source and is skipped.
TEST(RasterTriangleFrame, TexelsMapOneToOne) {
  TestImage src(4, 4, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, uint32_t(0x100 + y * 16 + x));
  TestImage dst(8, 8, 1);
  dst.Fill(0);
  SetDraw(0, 0, kWhite, RECT{0, 0, 8, 8});
  const MemImgVertex v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
  RenderTriangleToMemImg(dst.M(), src.M(), v, 0, nullptr, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = y < 4 && x <= 4 - y && x < 4;
      EXPECT_EQ(dst.Get(x, y), inside ? uint32_t(0x100 + y * 16 + x) : 0u) << x << "," << y;
    }
}

// Two vertices share the smallest x: the first in argument order anchors the texture, and
// the truncated gradient (1/3 texel per row) reaches texel row 1 at row 3 only from B.
TEST(RasterTriangleFrame, FirstOfTheLeftmostVerticesIsTheAnchor) {
  TestImage src(1, 2, 1);
  src.Set(0, 0, 0xAA);
  src.Set(0, 1, 0xBB);
  SetDraw(0, 0, kWhite, RECT{0, 0, 8, 8});
  const MemImgVertex a{0, 0, 0, 0}, b{0, 6, 0, 2}, c{6, 0, 0, 0};
  TestImage d1(8, 8, 1), d2(8, 8, 1);
  d1.Fill(0);
  d2.Fill(0);
  const MemImgVertex abc[3] = {a, b, c}, bac[3] = {b, a, c};
  RenderTriangleToMemImg(d1.M(), src.M(), abc, 0, nullptr, 0);
  RenderTriangleToMemImg(d2.M(), src.M(), bac, 0, nullptr, 0);
  EXPECT_EQ(d1.Get(0, 3), 0xAAu);
  EXPECT_EQ(d2.Get(0, 3), 0xBBu);
  for (int y = 0; y < 6; ++y)
    if (y != 3) {
      EXPECT_EQ(d1.Get(0, y), d2.Get(0, y)) << y;
    }
}

TEST(RasterTriangleFrame, IgnoredArguments) {
  TestImage src(4, 4, 1);
  src.Fill(0x00112233);
  TestImage blend(4, 4, 2);
  blend.Fill(0);
  SetDraw(0, 0, kWhite, RECT{0, 0, 8, 8});
  const MemImgVertex v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
  TestImage d1(8, 8, 1), d2(8, 8, 1), s1(8, 8, 1), s2(8, 8, 1);
  for (TestImage* t : {&d1, &d2, &s1, &s2}) t->Fill(7);
  RenderTriangleToMemImg(d1.M(), src.M(), v, 0, nullptr, 0x55);
  RenderTriangleToMemImg(d2.M(), src.M(), v, 0, nullptr, 0x66);
  EXPECT_EQ(d1.Pixels(), d2.Pixels());  // the colour does nothing with a source
  RenderTriangleToMemImg(s1.M(), nullptr, v, 0, nullptr, 0x55);
  RenderTriangleToMemImg(s2.M(), nullptr, v, 1, blend.M(), 0x55);
  EXPECT_EQ(s1.Pixels(), s2.Pixels());  // key and blend graphic do nothing without one
  EXPECT_EQ(s1.Get(1, 1), 0x55u);
}

TEST(RasterTriangleFrame, RefusedImages) {
  SetDraw(0, 0, kWhite, RECT{0, 0, 8, 8});
  const MemImgVertex v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
  TestImage src32(4, 4, 1), src16(4, 4, 0);
  src32.Fill(0x123);
  src16.Fill(0x123);
  TestImage d16(8, 8, 0), pal(8, 8, 1, true), alpha(8, 8, 1, false, true);
  for (TestImage* t : {&d16, &pal, &alpha}) t->Fill(0);
  RenderTriangleToMemImg(d16.M(), src32.M(), v, 0, nullptr, 0);  // formats differ
  RenderTriangleToMemImg(pal.M(), nullptr, v, 0, nullptr, 1);
  RenderTriangleToMemImg(alpha.M(), nullptr, v, 0, nullptr, 1);
  for (TestImage* t : {&d16, &pal, &alpha}) {
    for (uint8_t b : t->Pixels()) ASSERT_EQ(b, 0);
  }
  RenderTriangleToMemImg(d16.M(), src16.M(), v, 0, nullptr, 0);
  EXPECT_EQ(d16.Get(1, 1), 0x123u);

  // Records claiming more than their base holds (wider or taller, or a view reaching
  // past the base's corner) are refused instead of read beyond the pixel block.
  TestImage d32(8, 8, 1), tiny(1, 1, 1), blend(4, 4, 2);
  tiny.Fill(0x77);
  struct Claim {
    int width, height, pixelOffset;
  };
  for (const Claim& claim : {Claim{4, 1, 0}, Claim{1, 4, 0}, Claim{1, 1, 4}}) {
    d32.Fill(0);
    tiny.img.width = claim.width;
    tiny.img.height = claim.height;
    tiny.img.pixels = tiny.base.pixelBlock + claim.pixelOffset;
    RenderTriangleToMemImg(d32.M(), tiny.M(), v, 0, nullptr, 0);
    for (uint8_t b : d32.Pixels()) ASSERT_EQ(b, 0) << claim.width << "x" << claim.height << "+" << claim.pixelOffset;
  }
  tiny.img.width = tiny.img.height = 1;
  tiny.img.pixels = tiny.base.pixelBlock;
  blend.img.height = 5;
  RenderTriangleToMemImg(d32.M(), tiny.M(), v, 0, blend.M(), 0);
  for (uint8_t b : d32.Pixels()) ASSERT_EQ(b, 0) << "blend graphic taller than its base";
  RenderTriangleToMemImg(d32.M(), tiny.M(), v, 0, nullptr, 0);
  EXPECT_EQ(d32.Get(0, 0), 0x77u);
}

// Sources above 8192 pixels a side would overflow the 14.18 bound: they are refused, and
// vertices anywhere in the int range only ever write inside the draw area.
TEST(RasterTriangleFrame, OversizedSourcesAndExtremeVertices) {
  SetDraw(0, 0, kWhite, RECT{2, 2, 14, 14});
  TestImage wide(8192, 1, 1), wider(8193, 1, 1);
  wide.Fill(0x11);
  wider.Fill(0x22);
  const MemImgVertex v[3] = {{0, 0, 0, 0}, {16, 0, 16, 0}, {0, 16, 0, 1}};
  TestImage d(16, 16, 1);
  d.Fill(0);
  RenderTriangleToMemImg(d.M(), wider.M(), v, 0, nullptr, 0);
  for (uint8_t b : d.Pixels()) ASSERT_EQ(b, 0);
  RenderTriangleToMemImg(d.M(), wide.M(), v, 0, nullptr, 0);
  EXPECT_EQ(d.Get(3, 2), 0x11u);
  wider.img.width = -5;  // a negative size would unbound the texel test
  d.Fill(0);
  RenderTriangleToMemImg(d.M(), wider.M(), v, 0, nullptr, 0);
  for (uint8_t b : d.Pixels()) ASSERT_EQ(b, 0);

  const int32_t extremes[] = {INT_MIN, INT_MAX, -8193, 8192, 1 << 29, -(1 << 29), 5, 9};
  TestImage src(4, 4, 1);
  src.Fill(0x33);
  for (int i = 0; i < 500; ++i) {
    MemImgVertex t[3];
    for (int k = 0; k < 3; ++k)
      t[k] = MemImgVertex{extremes[(i + k * 3) % 8], extremes[(i / 8 + k) % 8], extremes[(i * 7 + k) % 8],
                          extremes[(i * 5 + k) % 8]};
    d.Fill(0);
    RenderTriangleToMemImg(d.M(), i % 2 ? src.M() : nullptr, t, 0, nullptr, 0x44);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        if (d.Get(x, y)) {
          ASSERT_TRUE(x >= 2 && x < 14 && y >= 2 && y < 14) << i << ": " << x << "," << y;
        }
      }
    ASSERT_TRUE(d.GuardsIntact(64));
  }
}

// Corners past the 14.18 span (-8192..8191 pixels) must not wrap: each of these covers the
// whole 20 x 16 area, so every pixel there is drawn exactly once.
TEST(RasterTriangleFrame, FarCornersCoverTheAreaOnce) {
  constexpr int32_t F = 2147483000;  // near the int range's ends
  struct Case {
    const char* name;
    int32_t c[8];  // triangle: three corners; quad: top-left, top-right, bottom-left, bottom-right
    bool quad;
  } cases[] = {
      {"triangle to 9000", {-10, -10, 9000, -10, -10, 9000}, false},
      {"triangle to 9000 below", {-9000, -10, 9000, -10, 8, 9000}, false},
      {"triangle to 2^31", {-10, -10, F, -10, -10, F}, false},
      {"triangle from -2^31 to 2^31", {-10, -F, F, 8, -10, F}, false},
      {"quad to 9000", {-10, -10, 9000, -10, -10, 9000, 9000, 9000}, true},
      {"quad to 16400", {-16400, -10, 16400, -10, -16400, 16400, 40, 16400}, true},
      {"quad over +-2^31", {-F, -10, F, -10, -F, F, F, F}, true},
  };
  TestImage src(4, 4, 1);
  src.Fill(0x010101);
  for (const Case& k : cases) {
    CountImage c(20, 16, RECT{0, 0, 20, 16});
    if (k.quad) {
      RenderMemImgQuad(c.img.M(), src.M(), k.c, 0, nullptr);
    } else {
      SolidTriangle(c, {k.c[0], k.c[1], 0, 0}, {k.c[2], k.c[3], 0, 0}, {k.c[4], k.c[5], 0, 0});
    }
    for (int y = 0; y < 16; ++y) EXPECT_EQ(c.Row(y), Counts(20, 0, 19)) << k.name << ", row " << y;
  }
}

// Far corners against the triangle's own formulas, worked in long double (64-bit
// mantissas: the edge functions of int corners are exact to a fraction of a pixel): a
// pixel more than one pixel inside every edge is drawn with the texel of the affine
// mapping at its corner, one more than a pixel outside is left alone. Texels whose
// position lies within 2^-22 of a texel's border (a sixteenth of the fixed point's unit)
// may take either neighbour.
struct FarTriangle {
  int32_t x[3], y[3], u[3], v[3];

  long double Edge(int i, long double px, long double py) const {
    const int j = (i + 1) % 3;
    using L = long double;
    const L ex = L(x[j]) - x[i], ey = L(y[j]) - y[i];
    return (ex * (py - y[i]) - ey * (px - x[i])) / std::hypot(ex, ey);
  }
  // -1 outside by more than a pixel, 1 inside by more than a pixel, 0 near an edge.
  int Cover(int px, int py) const {
    const long double area = Edge(0, x[2], y[2]);
    const long double sign = area > 0 ? 1 : -1;
    int cover = 1;
    for (int i = 0; i < 3; ++i) {
      const long double d = sign * Edge(i, px, py);
      if (d < -1) return -1;
      if (d <= 1) cover = 0;
    }
    return cover;
  }
  // Texture position at the pixel's integer column and row, in texels.
  void Texture(int px, int py, long double* pu, long double* pv) const {
    using L = long double;
    const L x1 = L(x[1]) - x[0], y1 = L(y[1]) - y[0], x2 = L(x[2]) - x[0], y2 = L(y[2]) - y[0];
    const L det = x1 * y2 - x2 * y1;
    const L dx = L(px) - x[0], dy = L(py) - y[0];
    const L a = (dx * y2 - dy * x2) / det, b = (x1 * dy - y1 * dx) / det;
    *pu = u[0] + a * (L(u[1]) - u[0]) + b * (L(u[2]) - u[0]);
    *pv = v[0] + a * (L(v[1]) - v[0]) + b * (L(v[2]) - v[0]);
  }
};

bool NearBorder(long double t) { return std::fabs(t - std::round(t)) < 1.0L / (1 << 22); }

// Pixels that break the formulas, and how many are covered in all; texels are W x H with
// the value row * W + column + 1.
struct FarCheck {
  int wrong = 0, covered = 0;
  std::string first;
  void Triangle(TestImage& d, const FarTriangle& t, int w, int h, bool textured) {
    for (int py = 0; py < d.img.height; ++py)
      for (int px = 0; px < d.img.width; ++px) {
        const int cover = t.Cover(px, py);
        const uint32_t got = d.Get(px, py);
        uint32_t want = 0;
        if (cover == 0) continue;
        if (cover > 0) {
          ++covered;
          want = 1;
          if (textured) {
            long double tu, tv;
            t.Texture(px, py, &tu, &tv);
            if (NearBorder(tu) || NearBorder(tv)) continue;
            const bool inside = tu >= 0 && tu < w && tv >= 0 && tv < h;
            want = inside ? uint32_t(int(std::floor(tv)) * w + int(std::floor(tu)) + 1) : 0;
          }
        }
        if (got == want) continue;
        if (wrong++ == 0)
          first = "(" + std::to_string(px) + "," + std::to_string(py) + ") " + std::to_string(got) +
                  " for " + std::to_string(want);
      }
  }
};

// Edges from corners billions of rows away land where they lie, and spans on a texture a
// whole screen across step through it, though a pixel moves the texture position by a
// small fraction of the fixed point's unit.
TEST(RasterTriangleFrame, FarCornersPlaceEdgesAndTexelsWhereTheyLie) {
  struct Case {
    const char* name;
    FarTriangle t;
    bool textured;
  } cases[] = {
      {"edge from 2e9 rows up", {{0, 320, 0}, {-2000000000, 240, 240}, {}, {}}, false},
      {"edge from 2e7 rows up", {{0, 320, 0}, {-20000000, 240, 240}, {}, {}}, false},
      {"wedge to 2e9 right", {{-5, 2000000000, 2000000000}, {120, -2000000000, 2000000000}, {}, {}}, false},
      {"wedge to -2^31", {{160, INT_MIN, INT_MIN}, {120, -2000000000, INT_MAX}, {}, {}}, false},
      {"texture pulled to (5e7, -5e7)", {{0, 50000000, 0}, {0, -50000000, 64}, {0, 64, 0}, {0, 0, 64}}, true},
      {"slanted texture edge pulled to (5e7, -5e7)", {{10, 50000000, 0}, {0, -50000000, 200}, {0, 64, 0}, {0, 0, 64}}, true},
      {"texture from the far quad", {{-2014776141, 192724213, 22}, {-8193, 37, 14}, {0, 8, 0}, {0, 0, 8}}, true},
      {"texture across 2e9", {{-2000000000, 2000000000, 10}, {10, 30, 2000000000}, {0, 16, 8}, {0, 3, 16}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    constexpr int kW = 320, kH = 240;
    TestImage d(kW, kH, 1);
    d.Fill(0);
    SetDraw(0, 0, kWhite, RECT{0, 0, kW, kH});
    const int sw = 64, sh = 64;
    TestImage src(sw, sh, 1);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) src.Set(x, y, uint32_t(y * sw + x + 1));
    MemImgVertex v[3];
    for (int i = 0; i < 3; ++i) v[i] = MemImgVertex{k.t.x[i], k.t.y[i], k.t.u[i], k.t.v[i]};
    RenderTriangleToMemImg(d.M(), k.textured ? src.M() : nullptr, v, 0, nullptr, 1);
    FarCheck check;
    check.Triangle(d, k.t, sw, sh, k.textured);
    EXPECT_GT(check.covered, 1000);
    EXPECT_EQ(check.wrong, 0) << "of " << check.covered << " covered; first " << check.first;
  }
}

// --- quad ------------------------------------------------------------------------------

TEST(RasterQuad, SharedDiagonalIsDrawnTwice) {
  TestImage src(8, 8, 1);
  src.Fill(0x010101);
  TestImage dst(40, 40, 1);
  dst.Fill(0);
  SetDraw(2, 255, kWhite, RECT{0, 0, 40, 40});
  const int32_t corners[8] = {10, 10, 25, 10, 10, 25, 25, 25};
  RenderMemImgQuad(dst.M(), src.M(), corners, 0, nullptr);
  int twice = 0, once = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t b = dst.Get(x, y) & 0xFF;
      if (b == 2) ++twice;
      if (b == 1) ++once;
      if (b == 2) {
        EXPECT_EQ(x + y, 35) << x << "," << y;  // the diagonal from (25,10) to (10,25)
      }
    }
  EXPECT_EQ(twice, 15);
  EXPECT_GT(once, 150);
  EXPECT_TRUE(dst.GuardsIntact(40 * 4));
}

TEST(RasterQuad, BoxMarginDecidesWhetherTrianglesAreTried) {
  // Whether the triangles are tried cannot be seen in pixels (they would draw nothing
  // inside the area either way); what matters is that nothing is drawn and that the
  // kernel agrees with the reference on these margins.
  SetDraw(0, 0, kWhite, RECT{5, 5, 30, 30});
  TestImage src(4, 4, 1);
  src.Fill(0x77);
  struct Case {
    int32_t corners[8];
    bool tried;
  } cases[] = {
      {{-5, 10, 1, 10, -5, 20, 1, 20}, false},  // largest x 1 = left - 4
      {{32, 10, 40, 10, 32, 20, 40, 20}, false},  // smallest x 32 = right + 2
      {{10, -5, 20, -5, 10, 1, 20, 1}, false},
      {{10, 32, 20, 32, 10, 40, 20, 40}, false},
      {{-5, 10, 2, 10, -5, 20, 2, 20}, true},  // largest x 2 = left - 3
      {{31, 10, 40, 10, 31, 20, 40, 20}, true},
  };
  for (const Case& c : cases) {
    TestImage dst(40, 40, 1);
    dst.Fill(0);
    RenderMemImgQuad(dst.M(), src.M(), c.corners, 0, nullptr);
    TestImage ref(40, 40, 1);
    ref.Fill(0);
    rasterref::Quad(ref.M(), src.M(), c.corners, 0, nullptr);
    EXPECT_EQ(dst.Pixels(), ref.Pixels());
    for (uint8_t b : dst.Pixels()) ASSERT_EQ(b, 0);  // nothing lies inside the area
  }
}

TEST(RasterQuad, MirroredCornersMirrorTheImage) {
  TestImage src(4, 4, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, uint32_t(x + 1));
  TestImage dst(16, 16, 1);
  dst.Fill(0);
  SetDraw(0, 0, kWhite, RECT{0, 0, 16, 16});
  const int32_t mirrored[8] = {8, 0, 0, 0, 8, 8, 0, 8};  // corners in the order 1, 0, 3, 2
  RenderMemImgQuad(dst.M(), src.M(), mirrored, 0, nullptr);
  // Columns 0..7 show source columns from right to left (two pixels per texel).
  EXPECT_EQ(dst.Get(1, 4), 4u);
  EXPECT_EQ(dst.Get(6, 4), 2u);
  EXPECT_EQ(dst.Get(7, 4), 1u);
  EXPECT_EQ(dst.Get(3, 2), 3u);
}

// The rotated blit's turn flag mirrors the picture about its own vertical axis before
// the turn: the same pixels as the unturned draw of the source read from right to left,
// at any angle and scale, even and odd sizes alike (so both renderers place it alike).
TEST(RasterQuad, TurnedRotatedBlitDrawsTheUnturnedPictureMirrored) {
  struct Case {
    int width, height;
    float angle, scale;
  } cases[] = {{4, 2, 0.0f, 1.0f}, {5, 3, 0.0f, 1.0f}, {5, 3, 0.7f, 1.0f}, {4, 2, 0.3f, 2.0f}, {5, 3, 1.5707964f, 3.0f}};
  for (const Case& c : cases) {
    TestImage src(c.width, c.height, 1), mirrored(c.width, c.height, 1);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        src.Set(x, y, uint32_t(0x100 * (y + 1) + x + 1));
        mirrored.Set(c.width - 1 - x, y, uint32_t(0x100 * (y + 1) + x + 1));
      }
    for (int mode : {0, 1, 2}) {
      SetDraw(mode, 200, kWhite, RECT{0, 0, 32, 32});
      TestImage dst(32, 32, 1), ref(32, 32, 1);
      dst.Fill(0x00202020);
      ref.Fill(0x00202020);
      RenderMemImgRotated(dst.M(), src.M(), 16, 18, c.angle, c.scale, 0, 1, nullptr);
      RenderMemImgRotated(ref.M(), mirrored.M(), 16, 18, c.angle, c.scale, 0, 0, nullptr);
      EXPECT_EQ(dst.Pixels(), ref.Pixels()) << c.width << " x " << c.height << " angle " << c.angle << " mode " << mode;
    }
  }
  // 4 x 2 at angle 0, scale 1, centre (16, 18): the unturned picture covers columns
  // 14..17 and rows 17..18; turned, column 14 shows the source's last column.
  TestImage src(4, 2, 1);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.Set(x, y, uint32_t(0x100 * (y + 1) + x + 1));
  SetDraw(0, 0, kWhite, RECT{0, 0, 32, 32});
  TestImage dst(32, 32, 1);
  dst.Fill(0x00202020);
  RenderMemImgRotated(dst.M(), src.M(), 16, 18, 0.0f, 1.0f, 0, 1, nullptr);
  EXPECT_EQ(dst.Get(14, 17), 0x104u);
  EXPECT_EQ(dst.Get(17, 17), 0x101u);
  EXPECT_EQ(dst.Get(15, 18), 0x203u);
  EXPECT_EQ(dst.Get(13, 17), 0x00202020u);
  EXPECT_EQ(dst.Get(18, 17), 0x00202020u);
}

// --- rectangle -----------------------------------------------------------------------------

TEST(RasterRect, NormalisedAndClipped) {
  struct Case {
    RECT rect;
    RECT area;
    RECT expect;  // filled columns and rows (right and bottom excluded)
  } cases[] = {
      {{10, 5, 4, 8}, {0, 0, 32, 24}, {4, 5, 10, 8}},
      {{4, 5, 10, 8}, {0, 0, 32, 24}, {4, 5, 10, 8}},
      {{0, 0, 1, 1}, {0, 0, 32, 24}, {0, 0, 1, 1}},
      {{3, 3, 3, 9}, {0, 0, 32, 24}, {0, 0, 0, 0}},
      {{-50, -50, -10, -10}, {0, 0, 32, 24}, {0, 0, 0, 0}},
      {{-5, 20, 7, 40}, {2, 3, 30, 22}, {2, 20, 7, 22}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {2, 3, 30, 22}, {2, 3, 30, 22}},
  };
  for (const Case& c : cases) {
    CountImage img(32, 24, c.area);
    RenderRectToMemImg(img.img.M(), &c.rect, 1);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool in = x >= c.expect.left && x < c.expect.right && y >= c.expect.top && y < c.expect.bottom;
        ASSERT_EQ(img.At(x, y), in ? 1 : 0) << x << "," << y;
      }
    EXPECT_TRUE(img.img.GuardsIntact(32 * 4));
  }
}

TEST(RasterRect, NullMeansTheWholeImageWithinTheArea) {
  CountImage img(40, 30, RECT{2, 3, 30, 20});
  RenderRectToMemImg(img.img.M(), nullptr, 1);
  EXPECT_EQ(img.Total(), 28 * 17);
  EXPECT_EQ(img.At(2, 3), 1);
  EXPECT_EQ(img.At(29, 19), 1);
  EXPECT_EQ(img.At(30, 19), 0);
}

TEST(RasterRect, OddWidth16BitFillStopsAtTheRightEdge) {
  for (int left = 0; left < 3; ++left)
    for (int width = 1; width < 8; ++width) {
      TestImage img(12, 3, 0, false, false, 6);  // pitch padding past column 11
      img.Fill(0);
      SetDraw(0, 0, kWhite, RECT{0, 0, 12, 3});
      const RECT r{left, 1, left + width, 2};
      RenderRectToMemImg(img.M(), &r, 0xABCD);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
          ASSERT_EQ(img.Get(x, y), (y == 1 && x >= left && x < left + width) ? 0xABCDu : 0u);
      EXPECT_TRUE(img.GuardsIntact(24));
    }
}

TEST(RasterRect, RefusesPalettedAndAlphaImagesAndTintsByShifts) {
  SetDraw(0, 0, kWhite, RECT{0, 0, 4, 4});
  TestImage pal(4, 4, 1, true), alpha(4, 4, 1, false, true);
  pal.Fill(0);
  alpha.Fill(0);
  RenderRectToMemImg(pal.M(), nullptr, 0x55);
  RenderRectToMemImg(alpha.M(), nullptr, 0x55);
  for (uint8_t b : pal.Pixels()) ASSERT_EQ(b, 0);
  for (uint8_t b : alpha.Pixels()) ASSERT_EQ(b, 0);
  TestImage img(4, 4, 1);
  SetDraw(0, 0, 0x808080, RECT{0, 0, 4, 4});
  RenderRectToMemImg(img.M(), nullptr, int(0xFFFF0000));
  EXPECT_EQ(img.Get(3, 3), 0xFF7F0000u);
  SetDraw(0, 0, 0xFF123456 | 0xFFFFFF, RECT{0, 0, 4, 4});  // byte 3 is not part of the tint
  RenderRectToMemImg(img.M(), nullptr, 0x00ABCDEF);
  EXPECT_EQ(img.Get(0, 0), 0x00ABCDEFu);
}

// --- line ---------------------------------------------------------------------------------

std::set<std::pair<int, int>> LinePixels(int x1, int y1, int x2, int y2) {
  CountImage img(100, 100, RECT{0, 0, 100, 100});
  RenderLineToMemImg(img.img.M(), x1, y1, x2, y2, 1);
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      EXPECT_LE(img.At(x, y), 1);
      if (img.At(x, y)) s.insert({x, y});
    }
  EXPECT_TRUE(img.img.GuardsIntact(400));
  return s;
}

std::set<std::pair<int, int>> RowRun(int x0, int x1, int y) {
  std::set<std::pair<int, int>> s;
  for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) s.insert({x, y});
  return s;
}

TEST(RasterLine, FirstEndDrawnSecondNot) {
  using P = std::set<std::pair<int, int>>;
  EXPECT_EQ(LinePixels(0, 0, 5, 0), RowRun(0, 4, 0));
  EXPECT_EQ(LinePixels(5, 0, 0, 0), RowRun(1, 5, 0));
  EXPECT_EQ(LinePixels(3, 3, 3, 3), P());
  EXPECT_EQ(LinePixels(0, 0, 3, 3), (P{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(LinePixels(0, 0, 4, 2), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
  EXPECT_EQ(LinePixels(4, 2, 0, 0), (P{{4, 2}, {3, 2}, {2, 1}, {1, 1}}));
  EXPECT_EQ(LinePixels(0, 0, 2, 5), (P{{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(LinePixels(-10, 5, 10, 5), RowRun(0, 9, 5));
  EXPECT_EQ(LinePixels(10, 5, -10, 5), RowRun(0, 10, 5));
  EXPECT_EQ(LinePixels(5, -3, 5, 3), (P{{5, 0}, {5, 1}, {5, 2}}));
  EXPECT_EQ(LinePixels(-4, -2, 6, 3), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}));
  EXPECT_EQ(LinePixels(98, 50, 110, 50), (P{{98, 50}, {99, 50}}));
  P column;
  for (int y = 50; y < 100; ++y) column.insert({50, y});
  EXPECT_EQ(LinePixels(50, 50, 50, 120), column);
  // Passing outside the top-left corner, the clamped ends still draw (0, 0).
  EXPECT_EQ(LinePixels(-10, 5, 5, -10), (P{{0, 0}}));
  // Ends more than 2^31 apart: the line's slope comes from their true difference, so
  // it crosses the area along row 50 (a wrapped difference put one pixel at (0, 0)).
  EXPECT_EQ(LinePixels(-2000000000, 0, 2000000000, 100), RowRun(0, 99, 50));
  P middleColumn;
  for (int y = 0; y < 100; ++y) middleColumn.insert({50, y});
  EXPECT_EQ(LinePixels(0, -2000000000, 100, 2000000000), middleColumn);
}

TEST(RasterLine, ListDrawsEachRecordAndSharedPixelsTwice) {
  CountImage img(20, 20, RECT{0, 0, 20, 20});
  const MemImgLineSpec box[4] = {{2, 2, 10, 2, 1, 0}, {10, 2, 10, 10, 1, 0}, {10, 10, 2, 10, 1, 0},
                                 {2, 10, 2, 2, 1, 0}};
  RenderLinesToMemImg(img.img.M(), box, 0);
  RenderLinesToMemImg(img.img.M(), box, -3);
  EXPECT_EQ(img.Total(), 0);
  RenderLinesToMemImg(img.img.M(), box, 4);
  EXPECT_EQ(img.Total(), 32);
  const MemImgLineSpec cross[2] = {{0, 5, 10, 5, 1, 0}, {5, 0, 5, 10, 1, 0}};
  CountImage c2(20, 20, RECT{0, 0, 20, 20});
  RenderLinesToMemImg(c2.img.M(), cross, 2);
  EXPECT_EQ(c2.At(5, 5), 2);
}

TEST(RasterLine, EmptyAreaAndExtremeEndsStayInside) {
  TestImage img(16, 16, 1);
  img.Fill(0);
  SetDraw(0, 0, kWhite, RECT{4, 4, 4, 10});  // empty: the clamps would reach left - 1
  RenderLineToMemImg(img.M(), 0, 5, 15, 5, 0x55);
  for (uint8_t b : img.Pixels()) ASSERT_EQ(b, 0);
  const int ends[][4] = {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MAX, INT_MIN, INT_MIN, INT_MAX},
                         {INT_MIN, 5, INT_MAX, 6},           {-2000000000, 3, 2000000000, 12},
                         {7, INT_MIN, 8, INT_MAX},          {INT_MIN, INT_MIN, 5, 5}};
  SetDraw(0, 0, kWhite, RECT{3, 2, 11, 9});
  for (const auto& e : ends) {
    img.Fill(0);
    RenderLineToMemImg(img.M(), e[0], e[1], e[2], e[3], 0x55);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (img.Get(x, y)) {
          ASSERT_TRUE(x >= 3 && x < 11 && y >= 2 && y < 9) << x << "," << y;
        }
    EXPECT_TRUE(img.GuardsIntact(64));
  }
}

// --- circle and disc ------------------------------------------------------------------------

struct CircleCase {
  int r;
  int outlinePixels, outlineApplications, discPixels;
};

TEST(RasterCircle, PixelCountsAndDoubles) {
  const CircleCase cases[] = {{0, 1, 4, 1}, {1, 4, 4, 5}, {2, 12, 12, 21}, {3, 16, 20, 37}, {8, 44, 44, 221}};
  for (const CircleCase& c : cases) {
    SCOPED_TRACE(c.r);
    CountImage outline(40, 40, RECT{0, 0, 40, 40});
    RenderCircleToMemImg(outline.img.M(), 20, 20, c.r, 1, 0);
    int pixels = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) pixels += outline.At(x, y) ? 1 : 0;
    EXPECT_EQ(pixels, c.outlinePixels);
    EXPECT_EQ(outline.Total(), c.outlineApplications);
    CountImage disc(40, 40, RECT{0, 0, 40, 40});
    RenderCircleToMemImg(disc.img.M(), 20, 20, c.r, 1, 7);  // any fill flag but 0
    EXPECT_EQ(disc.Total(), c.discPixels);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        ASSERT_LE(disc.At(x, y), 1);
        if (outline.At(x, y)) {
          ASSERT_EQ(disc.At(x, y), 1) << "the disc covers its outline";
        }
      }
  }
  CountImage r3(40, 40, RECT{0, 0, 40, 40});
  RenderCircleToMemImg(r3.img.M(), 20, 20, 3, 1, 0);
  EXPECT_EQ(r3.At(22, 22), 2);
  EXPECT_EQ(r3.At(18, 18), 2);
  CountImage r8(40, 40, RECT{0, 0, 40, 40});
  RenderCircleToMemImg(r8.img.M(), 20, 20, 8, 1, 0);
  EXPECT_EQ(r8.Row(12), Counts(40, 18, 22));
  CountImage d8(40, 40, RECT{0, 0, 40, 40});
  RenderCircleToMemImg(d8.img.M(), 20, 20, 8, 1, 1);
  EXPECT_EQ(d8.Row(12), Counts(40, 18, 22));
  EXPECT_EQ(d8.Row(13), Counts(40, 16, 24));
  CountImage d2(40, 40, RECT{0, 0, 40, 40});
  RenderCircleToMemImg(d2.img.M(), 20, 20, 2, 1, 1);
  EXPECT_EQ(d2.Row(18), Counts(40, 19, 21));
}

TEST(RasterCircle, DiscBlendsEveryPixelOnce) {
  TestImage img(40, 40, 1);
  img.Fill(0);
  SetDraw(1, 128, kWhite, RECT{0, 0, 40, 40});
  RenderCircleToMemImg(img.M(), 20, 20, 12, 0xFFFFFF, 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t v = img.Get(x, y);
      ASSERT_TRUE(v == 0 || v == 0x7F7F7F) << x << "," << y << " " << std::hex << v;
    }
}

TEST(RasterCircle, ClippedDiscsAndRefusals) {
  CountImage img(40, 40, RECT{10, 10, 30, 30});
  RenderCircleToMemImg(img.img.M(), 5, 20, 8, 1, 1);  // centre left of the area
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (img.At(x, y)) {
        ASSERT_TRUE(x >= 10 && x < 30 && y >= 10 && y < 30);
      }
  EXPECT_GT(img.Total(), 0);
  CountImage above(40, 40, RECT{10, 10, 30, 30});
  RenderCircleToMemImg(above.img.M(), 20, -5, 8, 1, 1);
  EXPECT_EQ(above.Total(), 0);

  LeakWatch leaks;
  TestImage t(40, 40, 1);
  t.Fill(0);
  SetDraw(5, 255, kWhite, RECT{0, 0, 40, 40});  // a mode without rules: the flags are freed
  RenderCircleToMemImg(t.M(), 20, 20, 8, 0x55, 1);
  // A bottom the allocator refuses: nothing drawn, nothing leaked.
  SetDraw(0, 0, kWhite, RECT{0, 0, 40, INT_MAX});
  RenderCircleToMemImg(t.M(), 20, 20, 8, 0x55, 1);
  leaks.Check();
  for (uint8_t b : t.Pixels()) ASSERT_EQ(b, 0);
}

// A huge circle whose arc crosses the area: 64-bit stepping, the box test and the jump to
// the steps that matter keep it fast and inside; the pixels lie on the circle.
TEST(RasterCircle, HugeRadiiAreFastAndInside) {
  struct Case {
    int cx, cy, r;
  } cases[] = {{20, 1000000020, 1000000000}, {-1073741800, 20, 1073741820}, {20, 20, INT_MAX},
               {INT_MIN, INT_MIN, INT_MAX},   {INT_MAX, 20, INT_MAX},        {20, -2147483000, 2147483000}};
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    for (int fill = 0; fill < 2; ++fill) {
      CountImage img(40, 40, RECT{5, 5, 35, 35});
      RenderCircleToMemImg(img.img.M(), c.cx, c.cy, c.r, 1, fill);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          if (!img.At(x, y)) continue;
          ASSERT_TRUE(x >= 5 && x < 35 && y >= 5 && y < 35);
          ASSERT_LE(img.At(x, y), fill ? 1 : 2);
          const double dx = double(x) - c.cx, dy = double(y) - c.cy;
          const double dist = std::sqrt(dx * dx + dy * dy);
          if (fill)
            ASSERT_LE(dist, double(c.r) + 1.5);
          else
            ASSERT_NEAR(dist, double(c.r), 1.5) << x << "," << y;
        }
      EXPECT_TRUE(img.img.GuardsIntact(160));
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);  // a walk of every step would take minutes
}

// The closed-form step agrees with the walk at every step it is used for.
TEST(RasterCircle, ClosedFormStepMatchesTheWalk) {
  for (int64_t r = 2; r < 1500; r += (r < 100 ? 1 : 37)) {
    int64_t x = 0, y = r, d = 3 - 2 * r;
    auto update = [&] {
      if (d >= 0) {
        d += 4 * (x - y) + 10;
        --y;
      } else {
        d += 4 * x + 6;
      }
      ++x;
    };
    update();
    const int64_t last = raster::CircleLastExactStep(r);
    while (y >= x && x <= last) {
      const raster::CircleStep s = raster::CircleStepAt(r, x);
      ASSERT_EQ(s.y, y) << "r " << r << " x " << x;
      ASSERT_EQ(s.d, d) << "r " << r << " x " << x;
      update();
    }
    ASSERT_LE(y - x, 1) << "the walk is near its end at the last exact step, r " << r;
  }
}

// --- conversions ----------------------------------------------------------------------------

TEST(RasterConversions, DoubleToIntTruncatesWhateverTheRoundingMode) {
  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const int saved = std::fegetround();
  for (int m : modes) {
    std::fesetround(m);
    EXPECT_EQ(DoubleToInt(-0.5), 0);
    EXPECT_EQ(DoubleToInt(2.9), 2);
    EXPECT_EQ(DoubleToInt(-2.9), -2);
    EXPECT_EQ(DoubleToInt(2147483647.9), INT_MAX);
    EXPECT_EQ(DoubleToInt(-2147483648.9), INT_MIN);
    EXPECT_EQ(DoubleToInt(2147483648.0), INT_MIN);
    EXPECT_EQ(DoubleToInt(-1e300), INT_MIN);
    EXPECT_EQ(DoubleToInt(std::nan("")), INT_MIN);
    EXPECT_EQ(DoubleToInt(HUGE_VAL), INT_MIN);
    EXPECT_EQ(std::fegetround(), m);
  }
  std::fesetround(saved);
}

}  // namespace

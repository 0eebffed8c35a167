// Fuzz target: the rasterisers' coverage for shapes placed anywhere in the int range
// (past the 14.18 span of -8192..8191, near +-2^31, ends more than 2^31 apart). The
// expected coverage is decided from the shape's own formulas in exact 128-bit edge
// functions and long double distances, sharing nothing with the kernels' fixed-point
// walks: a pixel more than the margin from every edge must be drawn, one more than the
// margin outside must keep the background, and nothing outside the draw area changes.
// Pixels within the margin of an edge are the rounding rules' business (the differential
// tests). Triangles and quads have a margin of one pixel, and a quad's pixels inside one
// of its triangles show the texel of that triangle's exact affine mapping (in 128-bit
// rationals), either neighbour only where the position lies within a sixteenth of the
// fixed point's unit of a texel's border (or, with every corner inside the fixed-point
// span, within the truncated gradients' drift).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "tests/softrender/raster_fuzz_input.h"

namespace {

constexpr int kW = 64, kH = 48;
constexpr long double kMargin = 2.0L;
using i128 = __int128;

enum class Cover { kIn, kOut, kEdge };

struct Pt {
  int64_t x, y;
};

// A small value from one byte, so that short inputs already reach the far shapes.
int Small(rasterfuzz::Input& in, int lo, int hi) { return lo + in.Byte() % (hi - lo + 1); }

// Anywhere, with the far values the fixed point cannot hold weighted in.
int32_t FarCoord(rasterfuzz::Input& in) {
  switch (in.Byte() % 6) {
    case 0: return int32_t(in.U32());
    case 1: {
      const int32_t edges[] = {INT32_MIN, INT32_MAX, -8193, 8192, 9000, -9000, 16484, 1 << 30};
      return edges[in.Byte() % 8];
    }
    case 2: return in.Range(-20000, 20000);
    case 3: return int32_t(int64_t(in.U32() % 4000000001u) - 2000000000);
    default: return Small(in, -20, kW + 20);
  }
}

int32_t Saturate(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

// A far point and its mirror through a point of the canvas: shapes that cross the screen
// from far away, the case a wrapped difference gets wrong.
void Through(rasterfuzz::Input& in, Pt* a, Pt* b) {
  const int64_t px = Small(in, 0, kW - 1), py = Small(in, 0, kH - 1);
  a->x = FarCoord(in);
  a->y = FarCoord(in);
  b->x = Saturate(2 * px - a->x);
  b->y = Saturate(2 * py - a->y);
}

// Signed distance of p from the line a->b, positive on the left; the sign is exact.
long double EdgeDistance(Pt a, Pt b, Pt p) {
  const i128 e = i128(b.x - a.x) * (p.y - a.y) - i128(b.y - a.y) * (p.x - a.x);
  const long double len = std::hypot((long double)(b.x - a.x), (long double)(b.y - a.y));
  return (long double)e / len;
}

i128 Area2(Pt a, Pt b, Pt c) { return i128(b.x - a.x) * (c.y - a.y) - i128(b.y - a.y) * (c.x - a.x); }

bool InsideFixedSpan(const Pt* v, int n) {
  for (int i = 0; i < n; ++i)
    if (v[i].x < -8192 || v[i].x > 8191 || v[i].y < -8192 || v[i].y > 8191) return false;
  return true;
}

Cover TriangleCover(const Pt* v, Pt p) {
  const int s = Area2(v[0], v[1], v[2]) > 0 ? 1 : -1;
  // One pixel; inside the fixed-point span the edges step by truncated slopes, whose
  // drift down an edge at most 16384 rows tall adds a sixteenth.
  const long double margin = InsideFixedSpan(v, 3) ? 1.0625L : 1.0L;
  bool in = true;
  for (int i = 0; i < 3; ++i) {
    const Pt a = v[i], b = v[(i + 1) % 3];
    const long double d = s * EdgeDistance(a, b, p);
    if (d < -margin) return Cover::kOut;
    if (d <= margin) in = false;
  }
  return in ? Cover::kIn : Cover::kEdge;
}

// Floor of n / d and whether the quotient lies within tol of a whole number.
bool FloorNear(i128 n, i128 d, long double tol, int64_t* q) {
  if (d < 0) n = -n, d = -d;
  i128 f = n / d, r = n % d;
  if (r < 0) --f, r += d;
  *q = int64_t(f);
  const long double frac = (long double)r / (long double)d;
  return frac < tol || frac > 1 - tol;
}

// The texel of the affine mapping of t's corners to uv at the pixel's integer column and
// row, exact; false where either coordinate lies within the tolerance of a border.
bool ExactTexel(const Pt* t, const Pt* uv, Pt p, bool fixedSpan, int64_t* tu, int64_t* tv) {
  const i128 x1 = t[1].x - t[0].x, y1 = t[1].y - t[0].y, x2 = t[2].x - t[0].x, y2 = t[2].y - t[0].y;
  const i128 det = x1 * y2 - x2 * y1;
  const i128 dx = p.x - t[0].x, dy = p.y - t[0].y;
  const i128 a = dx * y2 - dy * x2, b = x1 * dy - y1 * dx;  // barycentrics times det
  const i128 nu = i128(uv[0].x) * det + a * (uv[1].x - uv[0].x) + b * (uv[2].x - uv[0].x);
  const i128 nv = i128(uv[0].y) * det + a * (uv[1].y - uv[0].y) + b * (uv[2].y - uv[0].y);
  long double tol = 1.0L / (1 << 22);
  if (fixedSpan) {
    int64_t far = 0;
    for (int i = 0; i < 3; ++i) far = std::max<int64_t>(far, std::llabs(p.x - t[i].x) + std::llabs(p.y - t[i].y));
    tol = (long double)(far + 2) / 262144.0L;
  }
  return !FloorNear(nu, det, tol, tu) && !FloorNear(nv, det, tol, tv);
}

Cover Union(Cover a, Cover b) {
  if (a == Cover::kIn || b == Cover::kIn) return Cover::kIn;
  return a == Cover::kOut && b == Cover::kOut ? Cover::kOut : Cover::kEdge;
}

struct Scene {
  rastertest::TestImage img;
  RECT area;
  const char* shape = "";
  long long args[8] = {};

  Scene(rasterfuzz::Input& in, int format) : img(kW, kH, format) {
    img.Fill(0);
    area.left = Small(in, 0, kW - 1);
    area.top = Small(in, 0, kH - 1);
    area.right = Small(in, area.left + 1, kW);
    area.bottom = Small(in, area.top + 1, kH);
    rastertest::SetDraw(0, 255, 0xFFFFFF, area);
  }
  bool InArea(int x, int y) const { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; }

  [[noreturn]] void Fail(int x, int y, const char* why) const {
    std::fprintf(stderr, "%s (%lld,%lld) (%lld,%lld) (%lld,%lld) (%lld,%lld), area %ld,%ld-%ld,%ld: pixel (%d,%d) %s\n",
                 shape, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                 long(area.left), long(area.top), long(area.right), long(area.bottom), x, y, why);
    std::abort();
  }

  // Every pixel against its cover: drawn inside the shape, background outside it.
  template <class F>
  void Check(F cover) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool drawn = img.Get(x, y) != 0;
        if (!InArea(x, y)) {
          if (drawn) Fail(x, y, "drawn outside the draw area");
          continue;
        }
        const Cover c = cover(Pt{x, y});
        if (c == Cover::kIn && !drawn) Fail(x, y, "inside the shape, not drawn");
        if (c == Cover::kOut && drawn) Fail(x, y, "outside the shape, drawn");
      }
  }
};

void Triangle(rasterfuzz::Input& in, Scene& s, uint32_t colour) {
  Pt v[3];
  if (in.Byte() & 1) {
    Through(in, &v[0], &v[1]);
    v[2] = Pt{FarCoord(in), FarCoord(in)};
  } else {
    for (Pt& p : v) p = Pt{FarCoord(in), FarCoord(in)};
  }
  MemImgVertex mv[3];
  for (int i = 0; i < 3; ++i) {
    mv[i] = MemImgVertex{int32_t(v[i].x), int32_t(v[i].y), 0, 0};
    s.args[2 * i] = v[i].x;
    s.args[2 * i + 1] = v[i].y;
  }
  s.shape = "triangle";
  RenderTriangleToMemImg(s.img.M(), nullptr, mv, 0, nullptr, int(colour));
  if (Area2(v[0], v[1], v[2]) == 0) return;  // draws at most its edge
  s.Check([&](Pt p) { return TriangleCover(v, p); });
}

// The whole source on four corners: two triangles sharing the top-right to bottom-left
// diagonal.
void Quad(rasterfuzz::Input& in, Scene& s, uint32_t colour) {
  Pt c[4];
  if (in.Byte() & 1) {
    Through(in, &c[0], &c[3]);
    Through(in, &c[1], &c[2]);
  } else {
    for (Pt& p : c) p = Pt{FarCoord(in), FarCoord(in)};
  }
  int32_t corners[8];
  for (int i = 0; i < 4; ++i) {
    corners[2 * i] = int32_t(c[i].x);
    corners[2 * i + 1] = int32_t(c[i].y);
    s.args[2 * i] = c[i].x;
    s.args[2 * i + 1] = c[i].y;
  }
  const int w = Small(in, 1, 8), h = Small(in, 1, 8);
  rastertest::TestImage src(w, h, s.img.base.format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.Set(x, y, uint32_t(y * w + x + 1));
  s.shape = "quad";
  RenderMemImgQuad(s.img.M(), src.M(), corners, 0, nullptr);
  const Pt t1[3] = {c[0], c[1], c[2]}, t2[3] = {c[1], c[3], c[2]};
  if (Area2(t1[0], t1[1], t1[2]) == 0 || Area2(t2[0], t2[1], t2[2]) == 0) return;
  // Each triangle's cover once per pixel, for the coverage and the texels.
  static Cover cover1[kH][kW], cover2[kH][kW];
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool in = s.InArea(x, y);
      cover1[y][x] = in ? TriangleCover(t1, Pt{x, y}) : Cover::kEdge;
      cover2[y][x] = in ? TriangleCover(t2, Pt{x, y}) : Cover::kEdge;
    }
  s.Check([&](Pt p) { return Union(cover1[p.y][p.x], cover2[p.y][p.x]); });
  // Texels: corners 0, 1, 2 take the source's (0,0) (w,0) (0,h); corners 1, 3, 2 of the
  // second triangle take (w,0) (w,h) (0,h).
  const Pt uv1[3] = {{0, 0}, {w, 0}, {0, h}}, uv2[3] = {{w, 0}, {w, h}, {0, h}};
  for (int y = s.area.top; y < s.area.bottom; ++y)
    for (int x = s.area.left; x < s.area.right; ++x) {
      const Cover a = cover1[y][x], b = cover2[y][x];
      const bool first = a == Cover::kIn && b == Cover::kOut, second = b == Cover::kIn && a == Cover::kOut;
      if (!first && !second) continue;
      const Pt* t = first ? t1 : t2;
      const Pt* uv = first ? uv1 : uv2;
      // Inside the fixed-point span the texture is anchored at the whole part of the
      // leftmost corner's position, one pixel right of (or below) a corner at a negative
      // column (or row): there the texel of the pixel left, above or above-left also
      // stands.
      const bool fixedSpan = InsideFixedSpan(t, 3);
      const uint32_t got = s.img.Get(x, y);
      int64_t tu = 0, tv = 0;
      uint32_t want = 0;
      bool settled = true, matched = false;
      for (int shift = 0; shift < (fixedSpan ? 4 : 1); ++shift) {
        int64_t cu, cv;
        if (!ExactTexel(t, uv, Pt{x - (shift & 1), y - (shift >> 1)}, fixedSpan, &cu, &cv)) {
          settled = false;
          break;
        }
        const bool inside = cu >= 0 && cu < w && cv >= 0 && cv < h;
        const uint32_t value = inside ? uint32_t(cv * w + cu + 1) : 0u;
        if (shift == 0) tu = cu, tv = cv, want = value;
        matched = matched || value == got;
      }
      if (!settled || matched) continue;
      char why[128];
      std::snprintf(why, sizeof why, "shows texel value %u, its exact mapping %u (texel %lld,%lld of %dx%d)", got, want,
                    (long long)tu, (long long)tv, w, h);
      s.Fail(x, y, why);
    }
}

// The screen's free quadrilateral reading the target it draws on: both triangles see the
// target as it was before the call, the same pixels a separate copy of it gives.
void SelfQuad(rasterfuzz::Input& in, Scene& s) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) s.img.Set(x, y, uint32_t(x * 40503u + y * 9973u) & 0x00FFFFFF);
  rastertest::TestImage copy(kW, kH, s.img.base.format), expected(kW, kH, s.img.base.format);
  copy.buffer = s.img.buffer;
  expected.buffer = s.img.buffer;
  int c[8];
  for (int& v : c) v = in.Byte() & 1 ? FarCoord(in) : Small(in, -10, kW + 10);
  s.shape = "self quad";
  for (int i = 0; i < 8; ++i) s.args[i] = c[i];
  MEMIMG* const saved = SoftDrawTarget;
  SoftDrawTarget = expected.M();
  RenderGraphicQuadToSoftTarget(copy.M(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0);
  SoftDrawTarget = s.img.M();
  RenderGraphicQuadToSoftTarget(s.img.M(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0);
  SoftDrawTarget = saved;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (s.img.Get(x, y) != expected.Get(x, y)) s.Fail(x, y, "differs from the quad drawn from a copy");
}

void Rect(rasterfuzz::Input& in, Scene& s, uint32_t colour) {
  RECT r;
  r.left = FarCoord(in);
  r.top = FarCoord(in);
  r.right = FarCoord(in);
  r.bottom = FarCoord(in);
  s.shape = "rectangle";
  s.args[0] = r.left, s.args[1] = r.top, s.args[2] = r.right, s.args[3] = r.bottom;
  RenderRectToMemImg(s.img.M(), &r, int(colour));
  const int64_t x0 = std::min<int64_t>(r.left, r.right), x1 = std::max<int64_t>(r.left, r.right);
  const int64_t y0 = std::min<int64_t>(r.top, r.bottom), y1 = std::max<int64_t>(r.top, r.bottom);
  // Exact: the corners' lower sides are in, the upper ones out.
  s.Check([&](Pt p) { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1 ? Cover::kIn : Cover::kOut; });
}

void Line(rasterfuzz::Input& in, Scene& s, uint32_t colour) {
  Pt a, b;
  if (in.Byte() % 4) Through(in, &a, &b);
  else a = Pt{FarCoord(in), FarCoord(in)}, b = Pt{FarCoord(in), FarCoord(in)};
  s.shape = "line";
  s.args[0] = a.x, s.args[1] = a.y, s.args[2] = b.x, s.args[3] = b.y;
  RenderLineToMemImg(s.img.M(), int(a.x), int(a.y), int(b.x), int(b.y), int(colour));
  if (a.x == b.x && a.y == b.y) return s.Check([](Pt) { return Cover::kOut; });
  // Along the major axis one pixel per step, within kMargin of the true line across it.
  const bool steep = std::llabs(b.y - a.y) > std::llabs(b.x - a.x);
  const int64_t m0 = steep ? a.y : a.x, m1 = steep ? b.y : b.x;
  const int64_t n0 = steep ? a.x : a.y, n1 = steep ? b.x : b.y;
  const int64_t lo = std::min(m0, m1), hi = std::max(m0, m1);
  auto across = [&](int64_t m) { return n0 + (long double)(m - m0) * (long double)(n1 - n0) / (long double)(m1 - m0); };
  const int areaLo = steep ? s.area.left : s.area.top, areaHi = steep ? s.area.right : s.area.bottom;
  // A line that misses the area may leave one pixel where its clipped ends are clamped
  // onto the area's border; only the area itself is checked then.
  bool meets = false;
  for (int m = steep ? s.area.top : s.area.left; m < (steep ? s.area.bottom : s.area.right); ++m) {
    const long double n = across(m);
    meets = meets || (m >= lo && m <= hi && n >= areaLo - kMargin && n <= areaHi - 1 + kMargin);
  }
  s.Check([&](Pt p) {
    if (!meets) return Cover::kEdge;
    const int64_t m = steep ? p.y : p.x, n = steep ? p.x : p.y;
    if (m < lo - 1 || m > hi + 1) return Cover::kOut;
    const long double d = (long double)n - across(m);
    if (std::fabs(d) > kMargin) return Cover::kOut;
    return Cover::kEdge;
  });
  // Every step strictly inside the line whose crossing lies well inside the area draws.
  for (int m = steep ? s.area.top : s.area.left; m < (steep ? s.area.bottom : s.area.right); ++m) {
    if (m <= lo + 1 || m >= hi - 1) continue;
    const long double n = across(m);
    if (n < areaLo + kMargin || n > areaHi - 1 - kMargin) continue;
    bool any = false;
    for (int k = int(std::floor(n - kMargin)); k <= int(std::ceil(n + kMargin)); ++k)
      any = any || s.img.Get(steep ? k : m, steep ? m : k) != 0;
    if (!any) s.Fail(steep ? int(n) : m, steep ? m : int(n), "on the line, no pixel drawn");
  }
}

void Circle(rasterfuzz::Input& in, Scene& s, uint32_t colour) {
  const int64_t r = in.Byte() & 1 ? in.Range(0, 100000) : in.Range(0, 300000);
  // Centres from which the disc reaches the canvas, and far ones.
  const int64_t cx = in.Byte() & 1 ? Saturate(in.Range(-20, kW + 20) + (in.Byte() & 1 ? r : -r)) : FarCoord(in);
  const int64_t cy = in.Range(-20, kH + 20);
  const int fill = in.Byte() & 1;
  s.shape = fill ? "disc" : "circle";
  s.args[0] = cx, s.args[1] = cy, s.args[2] = r;
  RenderCircleToMemImg(s.img.M(), int(cx), int(cy), int(r), int(colour), fill);
  s.Check([&](Pt p) {
    const long double d = std::hypot((long double)(p.x - cx), (long double)(p.y - cy));
    if (d > r + kMargin) return Cover::kOut;
    if (d < r - kMargin) return fill ? Cover::kIn : Cover::kOut;
    return Cover::kEdge;
  });
}

// A sprite zoomed about a point on or near the canvas until its corners pass the 14.18
// span, at any angle, turned or not, at a positive or negative scale, of odd and even
// sides: each pixel centre more than a quarter pixel inside the picture shows the texel
// under it (a half-turned picture at a negative scale), one more than a quarter pixel
// outside keeps the background. Positions are the rotation's formula in long double.
void Sprite(rasterfuzz::Input& in, Scene& s) {
  const int w = Small(in, 1, 64), h = Small(in, 1, 64);
  const int cx = Small(in, -40, kW + 40), cy = Small(in, -40, kH + 40);
  const float angle = float(in.Byte()) * 0.0246f;
  float scale = float(100 + in.Range(0, 300)) + float(in.Byte() % 4) * 0.25f;
  if (in.Byte() & 1) scale = -scale;
  const int turn = in.Byte() & 1;
  rastertest::TestImage src(w, h, s.img.base.format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.Set(x, y, uint32_t(y * w + x + 1));
  s.shape = "sprite";
  s.args[0] = cx, s.args[1] = cy, s.args[2] = w, s.args[3] = h, s.args[4] = (long long)(scale * 4);
  s.args[5] = (long long)(angle * 10000), s.args[6] = turn;
  RenderMemImgRotated(s.img.M(), src.M(), cx, cy, angle, scale, 0, turn, nullptr);
  const long double c = std::cos((long double)angle), sn = std::sin((long double)angle);
  const long double tol = 0.25L / std::fabs((long double)scale);  // a quarter pixel in texels
  auto near = [tol](long double t) { return std::fabs(t - std::round(t)) < tol; };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t got = s.img.Get(x, y);
      if (!s.InArea(x, y)) {
        if (got) s.Fail(x, y, "drawn outside the draw area");
        continue;
      }
      const long double dx = x + 0.5L - cx, dy = y + 0.5L - cy;
      const long double u = (dx * c + dy * sn) / scale + w / 2.0L, v = (dy * c - dx * sn) / scale + h / 2.0L;
      const bool outside = u < -tol || u >= w + tol || v < -tol || v >= h + tol;
      if (outside) {
        if (got) s.Fail(x, y, "outside the sprite, drawn");
        continue;
      }
      if (near(u) || near(v)) continue;
      const int64_t col = int64_t(std::floor(u)), row = int64_t(std::floor(v));
      const uint32_t want = uint32_t(row * w + (turn ? w - 1 - col : col) + 1);
      if (got != want) {
        char why[96];
        std::snprintf(why, sizeof why, "shows texel value %u, its place %u", got, want);
        s.Fail(x, y, why);
      }
    }
}

void RunOne(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  const int format = in.Byte() & 1;
  Scene scene(in, format);
  const uint32_t colour = format == 1 ? 0x00FFFFFF : 0xFFFF;
  switch (in.Byte() % 7) {
    case 6: Sprite(in, scene); break;
    case 0: Triangle(in, scene, colour); break;
    case 1: Quad(in, scene, colour); break;
    case 2: Rect(in, scene, colour); break;
    case 3: Line(in, scene, colour); break;
    case 4: Circle(in, scene, colour); break;
    default: SelfQuad(in, scene); break;
  }
}

// Before the fuzzer's own inputs: a fixed set of random ones long enough to build every
// shape, so a run that starts from an empty corpus meets far shapes from its first
// second. They are spread over the first calls, a share each, so no one call nears the
// fuzzer's time limit for an input.
void RunSeeds() {
  constexpr int kSeeds = 4000, kShare = 500;
  static uint64_t state = 0x9E3779B97F4A7C15u;
  static int done = 0;
  uint8_t bytes[48];
  for (int n = 0; n < kShare && done < kSeeds; ++n, ++done) {
    for (uint8_t& b : bytes) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      b = uint8_t(state >> 56);
    }
    RunOne(bytes, sizeof bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunSeeds();
  RunOne(data, size);
  return 0;
}

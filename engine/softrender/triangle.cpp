// The triangle kernel: fixed-point set-up, the walk over rows between a left and a right
// edge, clipping to the draw area, and one span loop per call, textured or solid.
//
// The frame's rules are deliberate and callers' pictures depend on them: whole parts
// truncate toward zero; a span includes both ends; the bottom vertex's row is not drawn;
// texture coordinates are anchored at the leftmost vertex with truncated gradients; when
// the left edge turns at the middle vertex the row counter restarts at its row.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"
#include "engine/softrender/source_copy.h"
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

constexpr uint32_t kMaxSourceSide = kMaxTexturedSourceSide;

// Positions are 14.18 carried in 64 bits: corners anywhere in the int range place their
// edges where the formula says instead of wrapping every 16384 pixels.
using Pos = int64_t;
inline int64_t Whole64(Pos v) { return v / kFixOne; }

// A segment's position after k rows is start + k * slope + (k * rem) / rows: rem is 0
// on the fixed-point frame (a truncated slope), and the remainder of a floored slope for
// corners beyond it, where a truncated slope would drift by thousands of pixels down an
// edge billions of rows tall. Rows stay below 2^32, so k * rem fits in 64 bits.
struct Segment {
  Pos start, slope;
  int64_t rows, rem;
};

struct Edge {
  Segment seg[2];
  int count;  // 1 or 2 segments
  int current;
  Pos pos, slope;
  int64_t rowsLeft;
  uint64_t err, rem, den;  // err / den: the position's fraction of a 14.18 unit

  void Enter(const Segment& sg) {
    pos = sg.start;
    slope = sg.slope;
    rowsLeft = sg.rows;
    err = 0;
    rem = uint64_t(sg.rem);
    den = uint64_t(sg.rows);
  }
  void Begin() {
    current = 0;
    Enter(seg[0]);
  }
  void Next() {
    current = 1;
    Enter(seg[1]);
  }
  void Step() {
    pos += slope;
    err += rem;
    if (err >= den) {
      err -= den;
      ++pos;
    }
    --rowsLeft;
  }
  void Skip(int64_t k) {
    pos += slope * k;
    rowsLeft -= k;
    if (rem == 0) return;
    const uint64_t t = err + rem * uint64_t(k);
    pos += Pos(t / den);
    err = t % den;
  }
};

struct Fixed {
  Pos x, y;
  int32_t u, v;
};

// A segment from a to b; false when its row count is not positive. Exact segments step
// by the floored slope and carry its remainder.
bool MakeSegment(Pos startX, Pos endX, Pos ya, Pos yb, bool exact, Segment* s) {
  s->rows = Whole64(yb - ya);
  if (s->rows <= 0) return false;
  s->start = startX;
  const Pos dx = endX - startX;
  s->slope = dx / s->rows;
  s->rem = 0;
  if (exact) {
    if (dx % s->rows < 0) --s->slope;
    s->rem = dx - s->slope * s->rows;
  }
  return true;
}

// Index order by a key: one exchange pass, equal keys never swapped (not stable).
void OrderBy(const Pos key[3], int order[3]) {
  order[0] = 0;
  order[1] = 1;
  order[2] = 2;
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (key[order[i]] > key[order[j]]) {
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
      }
}

// Everything the row walk needs besides the span loop.
struct Setup {
  Edge left, right;
  int64_t yTop, yMiddle;  // whole parts of Y of T and M
  int64_t ax, ay;
  int32_t au, av;
  int32_t dudx, dudy, dvdx, dvdy;
  // Corners beyond the 14.18 span: truncated gradients would lose the texture across
  // billions of pixels, so each span's start is placed from the exact ones.
  bool distant;
  long double udx, udy, vdx, vdy;
};

bool InsideFixedSpan(const MemImgVertex& v) {
  return v.x >= -8192 && v.x < 8192 && v.y >= -8192 && v.y < 8192;
}

bool BuildSetup(const MemImgVertex* vertices, Setup* s) {
  Fixed p[3];
  Pos keyX[3], keyY[3];
  for (int i = 0; i < 3; ++i) {
    p[i].x = Pos(vertices[i].x) * kFixOne + kFixHalf;
    p[i].y = Pos(vertices[i].y) * kFixOne + kFixHalf;
    p[i].u = WrapMul(vertices[i].u, kFixOne);
    p[i].v = WrapMul(vertices[i].v, kFixOne);
    keyX[i] = p[i].x;
    keyY[i] = p[i].y;
  }
  int ox[3], oy[3];
  OrderBy(keyX, ox);
  OrderBy(keyY, oy);
  const Fixed& p0 = p[ox[0]];
  const Fixed& p1 = p[ox[1]];
  const Fixed& p2 = p[ox[2]];

  const double dx1 = double(Whole64(p1.x - p0.x)), dy1 = double(Whole64(p1.y - p0.y));
  const double du1 = Whole(WrapSub(p1.u, p0.u)), dv1 = Whole(WrapSub(p1.v, p0.v));
  const double dx2 = double(Whole64(p2.x - p0.x)), dy2 = double(Whole64(p2.y - p0.y));
  const double du2 = Whole(WrapSub(p2.u, p0.u)), dv2 = Whole(WrapSub(p2.v, p0.v));
  // Exact in double while the whole parts stay below 2^26; beyond, a close gradient.
  const double area = dy1 * dx2 - dx1 * dy2;
  if (area == 0) return false;
  auto gradient = [area](double numerator) {
    return DoubleToInt(numerator * 262144.0 / area);
  };
  s->distant = !InsideFixedSpan(vertices[0]) || !InsideFixedSpan(vertices[1]) ||
           !InsideFixedSpan(vertices[2]);
  // Only far triangles place their spans from the exact gradients; the x87 divisions
  // would cost every other triangle a good part of its set-up.
  if (s->distant) {
    using L = long double;  // 64-bit mantissas: products of two 32-bit differences exact
    const L ldx1 = L(Whole64(p1.x - p0.x)), ldy1 = L(Whole64(p1.y - p0.y));
    const L ldx2 = L(Whole64(p2.x - p0.x)), ldy2 = L(Whole64(p2.y - p0.y));
    const L ldu1 = du1, ldv1 = dv1, ldu2 = du2, ldv2 = dv2;
    const L larea = ldy1 * ldx2 - ldx1 * ldy2;
    s->udx = (ldy1 * ldu2 - ldy2 * ldu1) * 262144.0L / larea;
    s->udy = (ldu1 * ldx2 - ldx1 * ldu2) * 262144.0L / larea;
    s->vdx = (ldy1 * ldv2 - ldy2 * ldv1) * 262144.0L / larea;
    s->vdy = (ldv1 * ldx2 - ldx1 * ldv2) * 262144.0L / larea;
  }
  s->dudx = gradient(dy1 * du2 - dy2 * du1);
  s->dudy = gradient(du1 * dx2 - dx1 * du2);
  s->dvdx = gradient(dy1 * dv2 - dy2 * dv1);
  s->dvdy = gradient(dv1 * dx2 - dx1 * dv2);
  s->ax = Whole64(p0.x);
  s->ay = Whole64(p0.y);
  // The whole part of a negative position is one pixel right of (or below) its vertex;
  // far corners anchor the texture at the vertex itself.
  if (s->distant) {
    s->ax = vertices[ox[0]].x;
    s->ay = vertices[ox[0]].y;
  }
  s->au = p0.u;
  s->av = p0.v;

  const Fixed& t = p[oy[0]];
  const Fixed& m = p[oy[1]];
  const Fixed& b = p[oy[2]];
  s->yTop = Whole64(t.y);
  s->yMiddle = Whole64(m.y);
  // Far corners take their rows and columns by floor: truncated toward zero, a vertex at
  // a negative row would start its segment a row below where it lies.
  if (s->distant) {
    s->yTop = t.y >> 18;
    s->yMiddle = m.y >> 18;
  }
  Edge& l = s->left;
  Edge& r = s->right;
  bool ok = true;
  if (t.y == m.y) {  // flat top
    const bool tLeft = t.x <= m.x;
    const Fixed& lv = tLeft ? t : m;
    const Fixed& rv = tLeft ? m : t;
    l.count = r.count = 1;
    ok &= MakeSegment(lv.x, b.x, lv.y, b.y, s->distant, &l.seg[0]);
    ok &= MakeSegment(rv.x, b.x, rv.y, b.y, s->distant, &r.seg[0]);
  } else if (m.y == b.y) {  // flat bottom
    const bool mLeft = m.x <= b.x;
    const Fixed& lv = mLeft ? m : b;
    const Fixed& rv = mLeft ? b : m;
    l.count = r.count = 1;
    ok &= MakeSegment(t.x, lv.x, t.y, lv.y, s->distant, &l.seg[0]);
    ok &= MakeSegment(t.x, rv.x, t.y, rv.y, s->distant, &r.seg[0]);
  } else {
    const double s1 = double(m.x - t.x) / (double(m.y - t.y) / kFixOne);
    const double s2 = double(b.x - t.x) / (double(b.y - t.y) / kFixOne);
    if (s1 < s2) {  // middle vertex on the left
      l.count = 2;
      r.count = 1;
      ok &= MakeSegment(t.x, m.x, t.y, m.y, s->distant, &l.seg[0]);
      ok &= MakeSegment(m.x, b.x, m.y, b.y, s->distant, &l.seg[1]);
      ok &= MakeSegment(t.x, b.x, t.y, b.y, s->distant, &r.seg[0]);
    } else {  // on the right: the lower segment starts one 14.18 unit right of M
      l.count = 1;
      r.count = 2;
      ok &= MakeSegment(t.x, b.x, t.y, b.y, s->distant, &l.seg[0]);
      ok &= MakeSegment(t.x, m.x, t.y, m.y, s->distant, &r.seg[0]);
      ok &= MakeSegment(m.x + 1, b.x, m.y, b.y, s->distant, &r.seg[1]);
    }
  }
  return ok;
}

// A span of a triangle with corners beyond the fixed-point span. Its gradients are far
// below one 14.18 unit a pixel there, which a truncated step loses, so positions carry 24
// more fraction bits and the span is drawn in runs over which the 14.18 positions step
// by a constant whole amount: every pixel reads the texel of its exact position.
// A texture position outside the int range stays outside the source instead of wrapping.
uint32_t ClampedPosition(long double p) {
  if (p <= -2147483648.0L) return 0x80000000u;
  if (p >= 2147483647.0L) return 0x7FFFFFFFu;
  return uint32_t(int32_t(std::floor(p)));
}

struct DistantSpan {
  static constexpr int kExtra = 24;
  static constexpr int64_t kFracMask = (int64_t(1) << kExtra) - 1;

  TexSpanFn loop;
  const TexCtx* c;
  int bytes;

  // Narrows [lo, hi] to the pixels k where p + k * d lies in [0, limit), widened by one
  // pixel each side against rounding; the rest would fail the texel test anyway.
  static void Narrow(long double p, long double d, long double limit, long double* lo,
                     long double* hi) {
    if (d == 0) {
      if (p < -1 || p >= limit + 1) *hi = -1;
      return;
    }
    long double k0 = -p / d, k1 = (limit - p) / d;
    if (k0 > k1) std::swap(k0, k1);
    *lo = std::max(*lo, std::floor(k0) - 1);
    *hi = std::min(*hi, std::ceil(k1) + 1);
  }

  // Whole 14.18 step and run length over which floor((P + j * D) >> kExtra) grows by it.
  static void Run(int64_t p, int64_t d, int64_t* step, int64_t* length) {
    const int64_t f = d & kFracMask, fp = p & kFracMask;
    *step = d >> kExtra;
    if (f == 0) {
      *length = INT64_MAX;
      return;
    }
    const int64_t down = (kFracMask - fp) / f + 1;            // floored step, no carry yet
    const int64_t up = fp / ((int64_t(1) << kExtra) - f) + 1;  // raised step, no borrow yet
    if (up > down) {
      *step += 1;
      *length = up;
    } else {
      *length = down;
    }
  }

  void Draw(uint8_t* dst, int32_t count, long double u, long double v, long double du,
            long double dv) const {
    long double lo = 0, hi = count - 1;
    Narrow(u, du, c->uLimit, &lo, &hi);
    Narrow(v, dv, c->vLimit, &lo, &hi);
    if (lo > hi) return;
    const int32_t first = int32_t(lo), last = int32_t(hi);
    u += first * du;
    v += first * dv;
    dst += ptrdiff_t(first) * bytes;
    // A steep gradient leaves few pixels inside the source: each is placed on its own.
    constexpr long double kSteep = 1 << 20;
    if (std::fabs(du) >= kSteep || std::fabs(dv) >= kSteep) {
      for (int32_t k = 0; k <= last - first; ++k, dst += bytes)
        loop(*c, dst, 1, ClampedPosition(u + k * du), ClampedPosition(v + k * dv), 0, 0);
      return;
    }
    constexpr long double kScale = int64_t(1) << kExtra;
    int64_t pu = int64_t(std::floor(u * kScale)), pv = int64_t(std::floor(v * kScale));
    const int64_t dpu = int64_t(std::floor(du * kScale)), dpv = int64_t(std::floor(dv * kScale));
    for (int32_t k = first; k <= last;) {
      int64_t su, sv, lu, lv;
      Run(pu, dpu, &su, &lu);
      Run(pv, dpv, &sv, &lv);
      const int64_t n = std::min({lu, lv, int64_t(last - k + 1)});
      loop(*c, dst, int32_t(n), uint32_t(pu >> kExtra), uint32_t(pv >> kExtra), uint32_t(su),
           uint32_t(sv));
      pu += n * dpu;
      pv += n * dpv;
      dst += ptrdiff_t(n) * bytes;
      k += int32_t(n);
    }
  }
};

// Walks the rows; span(y, xl, count) is called for every row part inside the draw area.
template <class SpanFn>
void WalkRows(Setup& s, const RECT& area, SpanFn&& span) {
  Edge& l = s.left;
  Edge& r = s.right;
  l.Begin();
  r.Begin();
  int64_t y = s.yTop;
  for (;;) {
    // Rows outside the area are passed in one step up to the next turn of an edge (or
    // the area's top), so far corners cost no time.
    if (y < area.top || y >= area.bottom) {
      int64_t k = (l.rowsLeft < r.rowsLeft ? l.rowsLeft : r.rowsLeft) - 1;
      if (y < area.top && area.top - y < k) k = area.top - y;
      if (k > 0) {
        l.Skip(k);
        r.Skip(k);
        y += k;
      }
    }
    int64_t xl = s.distant ? l.pos >> 18 : Whole64(l.pos);
    const int64_t xr = s.distant ? r.pos >> 18 : Whole64(r.pos);
    if (xl < area.left) xl = area.left;
    const int64_t n = xr - xl + 1;  // both ends included
    if (y >= area.top && y < area.bottom && xl < area.right && n > 0) {
      const int64_t toRight = int64_t(area.right) - xl;
      span(int32_t(y), int32_t(xl), int32_t(n < toRight ? n : toRight));
    }
    l.Step();
    r.Step();
    ++y;
    if (l.rowsLeft == 0) {
      if (l.current + 1 >= l.count) return;
      l.Next();
      y = s.yMiddle;
    }
    if (r.rowsLeft == 0) {
      if (r.current + 1 >= r.count) return;
      r.Next();
    }
  }
}

void DrawTextured(MEMIMG* dest, const MEMIMG* source, Setup& s, const DrawState& st,
                  int transparency, const MEMIMG* blendImage) {
  const MemImgBase* sb = source->base;
  const int format = sb->format;
  if (format != 0 && format != 1) return;
  // Wider sources would overflow the 14.18 bound; a negative size would unbound the read.
  if (source->width < 0 || source->height < 0 || uint32_t(source->width) > kMaxSourceSide ||
      uint32_t(source->height) > kMaxSourceSide)
    return;
  if (!IsMemImgViewInsideBase(source)) return;
  // The blend graphic is read at the texel's column and row.
  if (blendImage && (!IsMemImgViewInsideBase(blendImage) || blendImage->width < source->width ||
                     blendImage->height < source->height))
    return;
  // A source sharing bytes with the draw area is read as it was before the call.
  softrender::SourceCopy copy;
  source = copy.Take(source, softrender::BoxRange(dest, st.area));
  if (!source) return;
  sb = source->base;

  TexVariant v;
  v.format = format;
  v.paletted = sb->paletted == 1;
  v.blend = blendImage != nullptr;
  v.tinted = st.tinted;
  v.alpha = !v.paletted && sb->alpha == 1;
  v.keyed = transparency != 0;
  if (v.paletted && !sb->paletteBlock) return;
  const TexSpanFn loop = SelectTexSpanForRule(RuleFor(st.mode, uint32_t(st.param)), v);
  if (!loop) return;

  TexCtx c;
  c.src = source->pixels;
  c.srcPitch = sb->pitch;
  c.uLimit = uint32_t(source->width) * uint32_t(kFixOne);
  c.vLimit = uint32_t(source->height) * uint32_t(kFixOne);
  c.key = sb->colorKey;
  c.palette = sb->paletteBlock;
  c.blend = blendImage ? blendImage->pixels : nullptr;
  c.blendPitch = blendImage ? blendImage->base->pitch : 0;
  for (int i = 0; i < 3; ++i) c.tintRow[i] = st.tintRow[i];
  c.paramRow = st.paramRow;
  c.delta = st.delta;
  c.param = uint32_t(st.param);
  CopiedSpan copied;
  c.copied = &copied;
  c.dstPitch = dest->base->pitch;

  uint8_t* const pixels = dest->pixels;
  const ptrdiff_t pitch = dest->base->pitch;
  const int bytes = format == 1 ? 4 : 2;
  const DistantSpan distant{loop, &c, bytes};
  WalkRows(s, st.area, [&](int32_t y, int32_t xl, int32_t count) {
    // Texture positions wrap in 32 bits as before; the row and column offsets may not.
    if (s.distant) {
      using L = long double;
      const L dy = L(y - s.ay), dx = L(xl - s.ax);
      distant.Draw(pixels + y * pitch + ptrdiff_t(xl) * bytes, count,
                   L(s.au) + dy * s.udy + dx * s.udx, L(s.av) + dy * s.vdy + dx * s.vdx, s.udx,
                   s.vdx);
      return;
    }
    const uint64_t dy = uint64_t(y - s.ay), dx = uint64_t(xl - s.ax);
    const int32_t u = int32_t(uint32_t(uint64_t(uint32_t(s.au)) + dy * uint64_t(int64_t(s.dudy)) +
                                       dx * uint64_t(int64_t(s.dudx))));
    const int32_t v = int32_t(uint32_t(uint64_t(uint32_t(s.av)) + dy * uint64_t(int64_t(s.dvdy)) +
                                       dx * uint64_t(int64_t(s.dvdx))));
    loop(c, pixels + y * pitch + ptrdiff_t(xl) * bytes, count, uint32_t(u), uint32_t(v),
         uint32_t(s.dudx), uint32_t(s.dvdx));
  });
}

void DrawSolid(MEMIMG* dest, Setup& s, const DrawState& st, int color) {
  const int format = dest->base->format;
  const int rule = RuleFor(st.mode, uint32_t(st.param));
  const SolidCtx c = MakeSolidCtx(st, format, PrepareColorByRows(st, format, uint32_t(color)));
  uint8_t* const pixels = dest->pixels;
  const ptrdiff_t pitch = dest->base->pitch;
  VisitSolidRule(format, rule, [&](auto ruleTag) {
    using Rule = decltype(ruleTag);
    constexpr int kBytes = Rule::Format::kBytes;
    WalkRows(s, st.area, [&](int32_t y, int32_t xl, int32_t count) {
      ApplySolidSpan<Rule>(c, pixels + y * pitch + ptrdiff_t(xl) * kBytes, count);
    });
  });
}

}  // namespace
}  // namespace raster

int RenderTriangleToMemImg(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* vertices,
                           int transparency, const MEMIMG* blendImage, int color) {
  using namespace raster;
  if (!dest || !dest->base || !vertices) return 0;
  const MemImgBase* db = dest->base;
  if (source && (!source->base || source->base->format != db->format)) return 0;
  if (db->paletted == 1 || db->alpha == 1) return 0;
  const DrawState st = ReadDrawState();
  if (AreaEmpty(st.area)) return 0;
  Setup s{};
  if (!BuildSetup(vertices, &s)) return 0;
  if (source)
    DrawTextured(dest, source, s, st, transparency, blendImage);
  else
    DrawSolid(dest, s, st, color);
  return 0;
}

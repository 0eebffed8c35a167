// The triangle kernel: fixed-point set-up, the walk over rows between a left and a right
// edge, clipping to the draw area, and one span loop per call, textured or solid.
//
// The frame's rules are deliberate and callers' pictures depend on them: whole parts
// truncate toward zero; a span includes both ends; the bottom vertex's row is not drawn;
// texture coordinates are anchored at the leftmost vertex with truncated gradients; when
// the left edge turns at the middle vertex the row counter restarts at its row.
#include <cstddef>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"
#include "engine/softrender/source_copy.h"
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

constexpr uint32_t kMaxSourceSide = kMaxTexturedSourceSide;

struct Segment {
  int32_t start, slope, rows;
};

struct Edge {
  Segment seg[2];
  int count;  // 1 or 2 segments
  int current;
  int32_t pos, rowsLeft, slope;

  void Begin() {
    current = 0;
    pos = seg[0].start;
    slope = seg[0].slope;
    rowsLeft = seg[0].rows;
  }
  void Next() {
    current = 1;
    pos = seg[1].start;
    slope = seg[1].slope;
    rowsLeft = seg[1].rows;
  }
};

struct Fixed {
  int32_t x, y, u, v;
};

// A segment from a to b; false when its row count is not positive, which only happens
// once coordinates are far outside their limits and the 32-bit differences wrap.
bool MakeSegment(int32_t startX, int32_t endX, int32_t ya, int32_t yb, Segment* s) {
  s->rows = Whole(WrapSub(yb, ya));
  if (s->rows <= 0) return false;
  s->start = startX;
  s->slope = WrapSub(endX, startX) / s->rows;
  return true;
}

// Index order by a key: one exchange pass, equal keys never swapped (not stable).
void OrderBy(const int32_t key[3], int order[3]) {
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
  int32_t yTop, yMiddle;  // whole parts of Y of T and M
  int32_t ax, ay, au, av;
  int32_t dudx, dudy, dvdx, dvdy;
};

bool BuildSetup(const MemImgVertex* vertices, Setup* s) {
  Fixed p[3];
  int32_t keyX[3], keyY[3];
  for (int i = 0; i < 3; ++i) {
    p[i].x = WrapAdd(WrapMul(vertices[i].x, kFixOne), kFixHalf);
    p[i].y = WrapAdd(WrapMul(vertices[i].y, kFixOne), kFixHalf);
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

  const int32_t dx1 = Whole(WrapSub(p1.x, p0.x)), dy1 = Whole(WrapSub(p1.y, p0.y));
  const int32_t du1 = Whole(WrapSub(p1.u, p0.u)), dv1 = Whole(WrapSub(p1.v, p0.v));
  const int32_t dx2 = Whole(WrapSub(p2.x, p0.x)), dy2 = Whole(WrapSub(p2.y, p0.y));
  const int32_t du2 = Whole(WrapSub(p2.u, p0.u)), dv2 = Whole(WrapSub(p2.v, p0.v));
  // Whole parts are at most 8192 in magnitude, so these products cannot overflow.
  const int32_t area = dy1 * dx2 - dx1 * dy2;
  if (area == 0) return false;
  auto gradient = [area](int32_t numerator) {
    return DoubleToInt(double(numerator) * 262144.0 / double(area));
  };
  s->dudx = gradient(dy1 * du2 - dy2 * du1);
  s->dudy = gradient(du1 * dx2 - dx1 * du2);
  s->dvdx = gradient(dy1 * dv2 - dy2 * dv1);
  s->dvdy = gradient(dv1 * dx2 - dx1 * dv2);
  s->ax = Whole(p0.x);
  s->ay = Whole(p0.y);
  s->au = p0.u;
  s->av = p0.v;

  const Fixed& t = p[oy[0]];
  const Fixed& m = p[oy[1]];
  const Fixed& b = p[oy[2]];
  s->yTop = Whole(t.y);
  s->yMiddle = Whole(m.y);
  Edge& l = s->left;
  Edge& r = s->right;
  bool ok = true;
  if (t.y == m.y) {  // flat top
    const bool tLeft = t.x <= m.x;
    const Fixed& lv = tLeft ? t : m;
    const Fixed& rv = tLeft ? m : t;
    l.count = r.count = 1;
    ok &= MakeSegment(lv.x, b.x, lv.y, b.y, &l.seg[0]);
    ok &= MakeSegment(rv.x, b.x, rv.y, b.y, &r.seg[0]);
  } else if (m.y == b.y) {  // flat bottom
    const bool mLeft = m.x <= b.x;
    const Fixed& lv = mLeft ? m : b;
    const Fixed& rv = mLeft ? b : m;
    l.count = r.count = 1;
    ok &= MakeSegment(t.x, lv.x, t.y, lv.y, &l.seg[0]);
    ok &= MakeSegment(t.x, rv.x, t.y, rv.y, &r.seg[0]);
  } else {
    const double s1 = double(WrapSub(m.x, t.x)) / (double(WrapSub(m.y, t.y)) / kFixOne);
    const double s2 = double(WrapSub(b.x, t.x)) / (double(WrapSub(b.y, t.y)) / kFixOne);
    if (s1 < s2) {  // middle vertex on the left
      l.count = 2;
      r.count = 1;
      ok &= MakeSegment(t.x, m.x, t.y, m.y, &l.seg[0]);
      ok &= MakeSegment(m.x, b.x, m.y, b.y, &l.seg[1]);
      ok &= MakeSegment(t.x, b.x, t.y, b.y, &r.seg[0]);
    } else {  // on the right: the lower segment starts one 14.18 unit right of M
      l.count = 1;
      r.count = 2;
      ok &= MakeSegment(t.x, b.x, t.y, b.y, &l.seg[0]);
      ok &= MakeSegment(t.x, m.x, t.y, m.y, &r.seg[0]);
      ok &= MakeSegment(WrapAdd(m.x, 1), b.x, m.y, b.y, &r.seg[1]);
    }
  }
  return ok;
}

// Walks the rows; span(y, xl, count) is called for every row part inside the draw area.
template <class SpanFn>
void WalkRows(Setup& s, const RECT& area, SpanFn&& span) {
  Edge& l = s.left;
  Edge& r = s.right;
  l.Begin();
  r.Begin();
  int32_t y = s.yTop;
  for (;;) {
    int32_t xl = Whole(l.pos);
    const int32_t xr = Whole(r.pos);
    if (xl < area.left) xl = area.left;
    const int64_t n = int64_t(xr) - xl + 1;  // both ends included
    if (y >= area.top && y < area.bottom && xl < area.right && n > 0) {
      const int64_t toRight = int64_t(area.right) - xl;
      span(y, xl, int32_t(n < toRight ? n : toRight));
    }
    l.pos = WrapAdd(l.pos, l.slope);
    r.pos = WrapAdd(r.pos, r.slope);
    ++y;
    --l.rowsLeft;
    --r.rowsLeft;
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
  WalkRows(s, st.area, [&](int32_t y, int32_t xl, int32_t count) {
    const int32_t u = WrapAdd(WrapAdd(s.au, WrapMul(y - s.ay, s.dudy)), WrapMul(xl - s.ax, s.dudx));
    const int32_t v = WrapAdd(WrapAdd(s.av, WrapMul(y - s.ay, s.dvdy)), WrapMul(xl - s.ax, s.dvdx));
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

// Circles and discs from one integer stepping over an eighth of the circle (decision
// value d = 3 - 2r): the outline plots the eight mirrored points of every step, the disc
// fills each row once with the first span offered to it.
//
// The stepping runs in 64 bits so that any int radius works, and steps whose points and
// spans all fall outside the draw area are jumped over in closed form, so a huge circle
// that crosses the area only late does not walk there pixel by pixel.
#include <cmath>
#include <cstddef>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_circle.h"
#include "engine/softrender/raster_pixel.h"
#include "engine/system/memory.h"

namespace raster {

int64_t CircleHalfWidth(int64_t r, int64_t x) {
  const int64_t q = r * r - x * x;
  if (q <= 0) return 0;
  int64_t y = int64_t(0.5 + std::sqrt(double(q)));
  while (y > 0 && y * (y - 1) >= q) --y;
  while ((y + 1) * y < q) ++y;
  return y;
}

CircleStep CircleStepAt(int64_t r, int64_t x) {
  const int64_t y = CircleHalfWidth(r, x);
  return CircleStep{x, y, 4 * x + 3 + 2 * (y * (y - 1) - (r * r - x * x))};
}

int64_t CircleLastExactStep(int64_t r) {
  int64_t lo = 1, hi = r;  // the half width is at most x + 1 by x = r
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (CircleHalfWidth(r, mid) <= mid + 1)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

namespace {

struct Interval {
  int64_t lo, hi;
};

// Steps worth visiting, as a few intervals of x; everything from the last exact step on
// is always visited (at most a couple of steps remain there).
struct StepFilter {
  Interval parts[5];
  int count = 0;

  void Add(int64_t lo, int64_t hi) {
    if (lo <= hi) parts[count++] = Interval{lo, hi};
  }
  // The first x >= from worth visiting, or INT64_MAX.
  int64_t Next(int64_t from) const {
    int64_t best = INT64_MAX;
    for (int i = 0; i < count; ++i) {
      if (parts[i].hi < from) continue;
      const int64_t x = parts[i].lo > from ? parts[i].lo : from;
      best = x < best ? x : best;
    }
    return best;
  }
};

// x such that row cy + x or cy - x lies in [top, bottom - 1]; the same for columns.
void AddAxisRanges(StepFilter* f, int64_t c, int64_t lo, int64_t hi) {
  f->Add(lo - c, hi - c);
  f->Add(c - hi, c - lo);
}

// The x range (within [1, last]) whose half width lies in [ylo, yhi].
void AddHalfWidthRange(StepFilter* f, int64_t r, int64_t last, int64_t ylo, int64_t yhi) {
  if (yhi < 0 || last < 1 || r < 2) return;
  int64_t lo = 1, hi = last;
  while (lo < hi) {  // first x with half width <= yhi
    const int64_t mid = lo + (hi - lo) / 2;
    if (CircleHalfWidth(r, mid) <= yhi) hi = mid; else lo = mid + 1;
  }
  const int64_t first = lo;
  if (CircleHalfWidth(r, first) > yhi) return;
  lo = first;
  hi = last;
  while (lo < hi) {  // last x with half width >= ylo
    const int64_t mid = lo + (hi - lo + 1) / 2;
    if (CircleHalfWidth(r, mid) >= ylo) lo = mid; else hi = mid - 1;
  }
  if (CircleHalfWidth(r, lo) < ylo) return;
  f->Add(first, lo);
}

void Advance(CircleStep& s) {
  if (s.d >= 0) {
    s.d += 4 * (s.x - s.y) + 10;
    --s.y;
  } else {
    s.d += 4 * s.x + 6;
  }
  ++s.x;
}

// Moves the walk to the next step worth visiting; false when none is left.
bool SkipAhead(CircleStep& s, const StepFilter& f, int64_t r, int64_t last) {
  const int64_t next = f.Next(s.x);
  if (next == INT64_MAX) return false;
  if (next - s.x < 64) {
    while (s.x < next && s.y >= s.x) Advance(s);
    return true;
  }
  if (next <= last)
    s = CircleStepAt(r, next);
  else if (last > s.x)
    s = CircleStepAt(r, last);
  return true;
}

struct Target {
  uint8_t* pixels;
  ptrdiff_t pitch;
  int64_t left, top, right, bottom;  // inclusive bounds
  SolidCtx ctx;
};

template <class Rule>
void Plot(const Target& t, int64_t x, int64_t y) {
  if (x < t.left || x > t.right || y < t.top || y > t.bottom) return;
  Rule::Apply(t.ctx, t.pixels + ptrdiff_t(y) * t.pitch + ptrdiff_t(x) * Rule::Format::kBytes);
}

template <class Rule>
void DrawOutline(const Target& t, int64_t cx, int64_t cy, int64_t r) {
  Plot<Rule>(t, cx - r, cy);
  Plot<Rule>(t, cx + r, cy);
  Plot<Rule>(t, cx, cy + r);
  Plot<Rule>(t, cx, cy - r);
  CircleStep s{0, r, 3 - 2 * r};
  Advance(s);
  StepFilter f;
  const int64_t last = r >= 2 ? CircleLastExactStep(r) : 1;
  AddAxisRanges(&f, cy, t.top, t.bottom);
  AddAxisRanges(&f, cx, t.left, t.right);
  f.Add(last, INT64_MAX);
  while (s.y >= s.x) {
    const int64_t before = s.x;
    if (!SkipAhead(s, f, r, last)) break;
    if (s.x != before) continue;  // re-test the loop condition at the new step
    const int64_t x = s.x, y = s.y;
    Plot<Rule>(t, cx - y, cy + x);
    Plot<Rule>(t, cx + y, cy + x);
    Plot<Rule>(t, cx - y, cy - x);
    Plot<Rule>(t, cx + y, cy - x);
    Plot<Rule>(t, cx - x, cy + y);
    Plot<Rule>(t, cx + x, cy + y);
    Plot<Rule>(t, cx - x, cy - y);
    Plot<Rule>(t, cx + x, cy - y);
    Advance(s);
  }
}

template <class Rule>
void FillSpan(const Target& t, uint8_t* filled, int64_t row, int64_t x0, int64_t x1) {
  if (row < t.top || row > t.bottom || filled[row] || x1 < t.left || x0 > t.right) return;
  filled[row] = 1;
  const int64_t from = x0 < t.left ? t.left : x0;
  const int64_t to = x1 > t.right ? t.right : x1;
  ApplySolidSpan<Rule>(t.ctx, t.pixels + ptrdiff_t(row) * t.pitch + ptrdiff_t(from) * Rule::Format::kBytes,
                       to - from + 1);
}

template <class Rule>
void DrawDisc(const Target& t, uint8_t* filled, int64_t cx, int64_t cy, int64_t r) {
  FillSpan<Rule>(t, filled, cy, cx - r, cx + r);
  CircleStep s{0, r, 3 - 2 * r};
  if (s.d >= 0) {
    FillSpan<Rule>(t, filled, cy + s.y, cx, cx);
    FillSpan<Rule>(t, filled, cy - s.y, cx, cx);
  }
  Advance(s);
  StepFilter f;
  const int64_t last = r >= 2 ? CircleLastExactStep(r) : 1;
  AddAxisRanges(&f, cy, t.top, t.bottom);
  // Rows cy + y and cy - y in the area, as ranges of x.
  AddHalfWidthRange(&f, r, last, t.top - cy, t.bottom - cy);
  AddHalfWidthRange(&f, r, last, cy - t.bottom, cy - t.top);
  f.Add(last, INT64_MAX);
  while (s.y >= s.x) {
    const int64_t before = s.x;
    if (!SkipAhead(s, f, r, last)) break;
    if (s.x != before) continue;
    FillSpan<Rule>(t, filled, cy + s.x, cx - s.y, cx + s.y);
    FillSpan<Rule>(t, filled, cy - s.x, cx - s.y, cx + s.y);
    if (s.d >= 0) {
      FillSpan<Rule>(t, filled, cy + s.y, cx - s.x, cx + s.x);
      FillSpan<Rule>(t, filled, cy - s.y, cx - s.x, cx + s.x);
    }
    Advance(s);
  }
}

}  // namespace
}  // namespace raster

void RenderCircleToMemImg(MEMIMG* dest, int cx, int cy, int r, int color, int fill) {
  using namespace raster;
  if (!dest || !dest->base || r < 0) return;
  const MemImgBase* db = dest->base;
  // Paletted and alpha images lay their pixels out differently; circles draw only plain ones.
  if (db->paletted == 1 || db->alpha == 1) return;
  const DrawState st = ReadDrawState();
  const RECT& a = st.area;
  if (AreaEmpty(a) || a.top < 0) return;
  const int64_t R = r, CX = cx, CY = cy;
  // A shape whose bounding box misses the area draws nothing.
  if (CX + R < a.left || CX - R > a.right - 1 || CY + R < a.top || CY - R > a.bottom - 1) return;

  uint8_t* filled = nullptr;
  if (fill) {
    filled = static_cast<uint8_t*>(AllocMemZeroed(size_t(a.bottom), "", 0));
    if (!filled) return;
  }
  const int format = db->format;
  const int rule = RuleFor(st.mode, uint32_t(st.param));
  Target t;
  t.pixels = dest->pixels;
  t.pitch = db->pitch;
  t.left = a.left;
  t.top = a.top;
  t.right = int64_t(a.right) - 1;
  t.bottom = int64_t(a.bottom) - 1;
  if (format == 0 || format == 1)
    t.ctx = MakeSolidCtx(st, format, PrepareColorByShifts(st, format, uint32_t(color)));
  VisitSolidRule(format, rule, [&](auto ruleTag) {
    using Rule = decltype(ruleTag);
    if (fill)
      DrawDisc<Rule>(t, filled, CX, CY, R);
    else
      DrawOutline<Rule>(t, CX, CY, R);
  });
  FreeMem(filled);
}

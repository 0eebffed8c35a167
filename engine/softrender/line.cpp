// Lines and line lists: both ends clipped to the draw area in floating point (the first
// onto the first pixel inside, the second onto the first position outside), then an
// integer error-term walk along the major axis. The first end is drawn, the second not.
#include <cstddef>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"

namespace raster {
namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

struct LineEnds {
  int32_t x1, y1, x2, y2;
};

// Clips both ends; false when the line misses the draw area.
bool ClipLine(const RECT& a, LineEnds* e) {
  int32_t x1 = e->x1, y1 = e->y1, x2 = e->x2, y2 = e->y2;
  if ((y1 > y2 ? y1 : y2) < a.top || (y1 < y2 ? y1 : y2) >= a.bottom ||
      (x1 < x2 ? x1 : x2) >= a.right || (x1 > x2 ? x1 : x2) < a.left)
    return false;
  // The line's equation from the unclipped ends; differences in 64 bits, since ends may
  // lie more than 2^31 apart.
  const double dx = double(int64_t{x2} - x1), dy = double(int64_t{y2} - y1);
  const double kx = y1 == y2 ? 0.0 : dx / dy;
  const double ky = x1 == x2 ? 0.0 : dy / dx;
  const double bx = double(x1) - kx * double(y1);
  const double by = double(y1) - double(x1) * ky;
  const double left = a.left, right = a.right, top = a.top, bottom = a.bottom;

  if (x1 < a.left) {
    x1 = a.left;
    y1 = DoubleToInt(by + ky * left);
  } else if (x1 >= a.right) {
    x1 = a.right - 1;
    y1 = DoubleToInt(by + ky * (right - 1));
  }
  if (x2 < a.left) {
    x2 = a.left - 1;
    y2 = DoubleToInt(by + ky * (left - 1));
  } else if (x2 >= a.right) {
    x2 = a.right;
    y2 = DoubleToInt(by + ky * right);
  }
  if (y1 < a.top) {
    y1 = a.top;
    x1 = DoubleToInt(bx + kx * top);
  } else if (y1 >= a.bottom) {
    y1 = a.bottom - 1;
    x1 = DoubleToInt(bx + kx * (bottom - 1));
  }
  if (y2 < a.top) {
    y2 = a.top - 1;
    x2 = DoubleToInt(bx + kx * (top - 1));
  } else if (y2 >= a.bottom) {
    y2 = a.bottom;
    x2 = DoubleToInt(bx + kx * bottom);
  }
  e->x1 = Clamp(x1, a.left, a.right - 1);
  e->y1 = Clamp(y1, a.top, a.bottom - 1);
  e->x2 = Clamp(x2, a.left - 1, a.right);
  e->y2 = Clamp(y2, a.top - 1, a.bottom);
  return true;
}

template <class Rule>
void WalkLine(const SolidCtx& c, uint8_t* p, int32_t major, int32_t minor, ptrdiff_t majorStep,
              ptrdiff_t minorStep) {
  int32_t e = 0;
  for (int32_t k = 0; k < major; ++k) {
    Rule::Apply(c, p);
    e += minor;
    p += majorStep;
    if (e >= major) {
      p += minorStep;
      e -= major;
    }
  }
}

}  // namespace
}  // namespace raster

void RenderLineToMemImg(MEMIMG* dest, int x1, int y1, int x2, int y2, int color) {
  using namespace raster;
  if (!dest || !dest->base) return;
  const MemImgBase* db = dest->base;
  // Paletted and alpha images lay their pixels out differently; lines draw only plain ones.
  if (db->paletted == 1 || db->alpha == 1) return;
  const DrawState st = ReadDrawState();
  // An empty area has no pixel inside; its clamps would land outside it.
  if (AreaEmpty(st.area)) return;
  LineEnds e{x1, y1, x2, y2};
  if (!ClipLine(st.area, &e)) return;
  const int32_t xd = e.x2 - e.x1, yd = e.y2 - e.y1;
  if (xd == 0 && yd == 0) return;
  const int format = db->format;
  if (format != 0 && format != 1) return;
  const SolidCtx c = MakeSolidCtx(st, format, PrepareColorByShifts(st, format, uint32_t(color)));
  const int rule = RuleFor(st.mode, uint32_t(st.param));
  const ptrdiff_t pitch = db->pitch;
  const int bytes = format == 1 ? 4 : 2;
  const ptrdiff_t xStep = xd < 0 ? -bytes : bytes;
  const ptrdiff_t yStep = yd < 0 ? -pitch : pitch;
  const int32_t ax = xd < 0 ? -xd : xd, ay = yd < 0 ? -yd : yd;
  uint8_t* const start = dest->pixels + e.y1 * pitch + ptrdiff_t(e.x1) * bytes;
  VisitSolidRule(format, rule, [&](auto ruleTag) {
    using Rule = decltype(ruleTag);
    if (ax >= ay)
      WalkLine<Rule>(c, start, ax, ay, xStep, yStep);
    else
      WalkLine<Rule>(c, start, ay, ax, yStep, xStep);
  });
}

void RenderLinesToMemImg(MEMIMG* dest, const MemImgLineSpec* lines, int count) {
  if (!lines || count <= 0) return;
  for (int i = 0; i < count; ++i)
    RenderLineToMemImg(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
}

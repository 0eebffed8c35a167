// Reference model of the rasterisers (tests only). Written for clarity, not speed: every
// channel is computed on its own in 64-bit arithmetic with explicit floor and truncating
// divisions; products by 255ths are computed, not looked up.
#include "tests/softrender/raster_reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace rasterref {
namespace {

// Recomputes, one pixel and one channel at a time, what triangles, quads, rectangles, lines and
// circles leave in a 16 or 32 bit image. Each shape works out the pixels it covers and passes them
// to SolidPixel or TexturedPixel, which turn the old destination value into the new one. Draw
// area, mode, parameter and tint come from the global SoftSettings, which must be set before a
// call. TriangleVisits lists pixels with their texture positions, Triangle samples and blends
// them, and Quad is two triangles. FloorDiv rounds down where C++ division truncates: -1 by 256
// gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
int Mul255(int a, int b) { return a * b / 255; }
// Truncates toward zero, unlike FloorDiv, so a small negative step vanishes: p = 100 and d = -2
// give -200 / 255 = 0.
int Trunc255(int p, int d) { return int(int64_t(p) * d / 255); }

// Channels run 0 blue, 1 green, 2 red. Format 1 has 8 bits for each, format 0 has 5, 6 and 5.
int Width(int format, int ch) { return format == 1 ? 8 : (ch == 1 ? 6 : 5); }
int Max(int format, int ch) { return (1 << Width(format, ch)) - 1; }
int Chan(int format, uint32_t v, int ch) {
  if (format == 1) return int((v >> (8 * ch)) & 255);
  if (ch == 0) return int(v & 31);
  if (ch == 1) return int((v >> 5) & 63);
  return int((v >> 11) & 31);
}
// Channels must already fit their widths: nothing is masked, and an excess would spill into the
// next one. byte3 is used by format 1 only.
uint32_t Pack(int format, const int c[3], uint32_t byte3) {
  if (format == 1) return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | byte3 << 24;
  return uint32_t(c[2]) << 11 | uint32_t(c[1]) << 5 | uint32_t(c[0]);
}
int TintByte(uint32_t tint, int ch) { return int((tint >> (8 * ch)) & 255); }
int TintRow(uint32_t tint, int ch, int x) { return Mul255(x, TintByte(tint, ch)); }
bool IsTinted(uint32_t tint) { return (tint & 0xFFFFFF) != 0xFFFFFF; }

// The range test comes first because converting an out-of-range double is undefined in C++. NaN
// and overflow in either direction become INT32_MIN, as with the x86 conversion instruction.
int32_t RefDoubleToInt(double v) {
  if (v != v || v >= 2147483648.0 || v <= -2147483649.0) return INT32_MIN;
  return int32_t(v);
}

// Bytes past n stay zero. For n = 2 the value lands in the low half only on a little-endian
// machine.
uint32_t ReadBytes(const uint8_t* p, int n) {
  uint32_t v = 0;
  std::memcpy(&v, p, size_t(n));
  return v;
}
void WriteBytes(uint8_t* p, uint32_t v, int n) { std::memcpy(p, &v, size_t(n)); }

}  // namespace

Settings CurrentSettings() {
  return Settings{SoftSettings.drawArea, SoftSettings.blendMode, SoftSettings.blendParam,
                  SoftSettings.tint & 0xFFFFFF};
}

// --- packed add and subtract, from their per-channel results --------------------------

uint32_t PackedAdd(int format, uint32_t d, uint32_t s) {
  // Models a saturating add done on a whole word at once. Green and red are added without their
  // lowest bit, which is then set if either input had it or the channel below carried. So format 1
  // green 3 + 5 gives 2 + 4 = 6, then 7, not 8.
  int db = Chan(format, d, 0), dg = Chan(format, d, 1), dr = Chan(format, d, 2);
  int sb = Chan(format, s, 0), sg = Chan(format, s, 1), sr = Chan(format, s, 2);
  int c[3];
  if (format == 1) {
    const bool blueCarry = db + sb > 255;
    c[0] = db + sb > 255 ? 255 : db + sb;
    const int ge = (dg & 0xFE) + (sg & 0xFE);
    const bool greenCarry = ge >= 256;
    c[1] = greenCarry ? 255 : ge + ((blueCarry || ((dg | sg) & 1)) ? 1 : 0);
    const int re = (dr & 0xFE) + (sr & 0xFE);
    const bool redCarry = re >= 256;
    c[2] = redCarry ? 255 : re + ((greenCarry || ((dr | sr) & 1)) ? 1 : 0);
    // A red carry runs on into the top byte, which becomes 1 or else 0; the old top byte of the
    // destination is lost.
    return Pack(1, c, redCarry ? 1 : 0);
  }
  const bool blueCarry = db + sb > 31;
  c[0] = blueCarry ? 31 : db + sb;
  const int ge = (dg & 0x3E) + (sg & 0x3E);
  const bool greenCarry = ge >= 64;
  // Green stops at 62 and gets its low bit afterwards, so 40 + 40 gives 62, and 63 only if blue
  // carried or an input was odd.
  c[1] = (ge > 62 ? 62 : ge) + ((blueCarry || ((dg | sg) & 1)) ? 1 : 0);
  const int re = (dr & 0x1E) + (sr & 0x1E);
  c[2] = re >= 32 ? 31 : re + ((greenCarry || ((dr | sr) & 1)) ? 1 : 0);
  return Pack(0, c, 0);
}

// Blue subtracts exactly, while green and red subtract their upper bits only; a channel that would
// go below zero becomes 0. The low bit is set when the channel below did not borrow, so in format
// 1 equal greens of 10 leave 1 if blue was kept.
uint32_t PackedSub(int format, uint32_t d, uint32_t s) {
  int db = Chan(format, d, 0), dg = Chan(format, d, 1), dr = Chan(format, d, 2);
  int sb = Chan(format, s, 0), sg = Chan(format, s, 1), sr = Chan(format, s, 2);
  int c[3];
  const bool blueKept = db >= sb;
  c[0] = blueKept ? db - sb : 0;
  const bool greenKept = (dg >> 1) >= (sg >> 1);
  const bool redKept = (dr >> 1) >= (sr >> 1);
  if (format == 1) {
    c[1] = greenKept ? ((dg >> 1) - (sg >> 1)) * 2 + (blueKept ? 1 : 0) : 0;
    c[2] = redKept ? ((dr >> 1) - (sr >> 1)) * 2 + (greenKept ? 1 : 0) : 0;
    return Pack(1, c, 0);
  }
  // Green of format 0 takes no bit from blue, so its result is always even; red still takes one
  // from green.
  c[1] = greenKept ? ((dg >> 1) - (sg >> 1)) * 2 : 0;
  c[2] = redKept ? ((dr >> 1) - (sr >> 1)) * 2 + (greenKept ? 1 : 0) : 0;
  return Pack(0, c, 0);
}

// --- solid rules ------------------------------------------------------------------------

int SolidRule(int32_t mode, int32_t param) {
  // Picks the rule for SolidPixel, with -1 for nothing to draw. Mode 1 at 255 turns into a plain
  // copy; the mix by 256ths in format 1 would stop short, taking 0 toward 200 only as far as 200 *
  // 255 / 256 = 199.
  if (mode == 0) return 0;
  if (mode == 1) return param == 255 ? 0 : param == 0 ? -1 : 1;
  if (mode == 2 || mode == 3) return param == 0 ? -1 : mode;
  if (mode == 4 || mode == 10 || mode == 11) return mode;
  return -1;
}

// Expects c to be tinted already; d is the old pixel.
uint32_t SolidPixel(int format, int rule, uint32_t c, uint32_t d, int param) {
  if (rule == 0) return c;
  if (rule == 2 || rule == 3) {
    int a[3];
    for (int ch = 0; ch < 3; ++ch) a[ch] = Mul255(Chan(format, c, ch), param);
    const uint32_t amount = Pack(format, a, 0);
    return rule == 2 ? PackedAdd(format, d, amount) : PackedSub(format, d, amount);
  }
  int out[3];
  for (int ch = 0; ch < 3; ++ch) {
    const int fc = Chan(format, c, ch), fd = Chan(format, d, ch), w = Width(format, ch);
    int target = fc;
    if (rule == 4) {
      // The shift divides by the number of levels, not by the maximum, so even full white darkens
      // a little: 255 * 255 >> 8 = 254.
      out[ch] = (fd * fc) >> w;
      continue;
    }
    if (rule == 10) target = Max(format, ch) - fc;
    if (rule == 11) target = (fd * fc) >> w;
    // Format 1 floors over 256 and format 0 truncates over 255. Going from 10 toward 9 at param 1
    // gives 9 in the first and stays at 10 in the second.
    if (format == 1)
      out[ch] = int(fd + FloorDiv(int64_t(target - fd) * param, 256));
    else
      out[ch] = fd + Trunc255(param, target - fd);
  }
  return Pack(format, out, format == 1 ? d >> 24 : 0);
}

// --- textured rules ---------------------------------------------------------------------

bool TexturedPixel(const TexturedCase& k, const Texel& t, uint32_t* dst) {
  // Returns false when the pixel must stay untouched, true once *dst holds the new value.
  const int f = k.format;
  const bool tinted = IsTinted(k.tint);
  const int A = t.alpha, W = t.weight, P = k.param;
  // opaque selects the formulas without alpha. A source with alpha gets them only when keyed and
  // at alpha 255; unkeyed, even 255 counts as 255 / 256 and lets a trace of the destination
  // through.
  bool opaque;
  if (!k.alphaSource) {
    // The key is compared with the raw value, which for a paletted source is the index and not the
    // colour.
    if (k.keyed && t.raw == k.key) return false;
    opaque = true;
  } else if (!k.keyed) {
    opaque = false;
  } else if (A == 0) {
    // In the modes not skipped here alpha 0 still runs the formula: mode 4 multiplies by it and
    // writes black, while modes 10 and 11 add a step of zero.
    const bool skips = k.mode <= 3 || (k.mode == 10 && f == 0);
    if (skips) return false;
    opaque = false;
  } else {
    opaque = A == 255;
  }

  const uint32_t D = *dst;
  const uint32_t byte3 = f == 1 ? D >> 24 : 0;
  int out[3];
  // This straight copy also takes the source's top byte in format 1; the other mode 0 paths keep
  // the destination's.
  if (k.mode == 0 && opaque && !k.blend && !tinted) {
    *dst = f == 1 ? t.colour : (t.colour & 0xFFFF);
    return true;
  }
  if (k.mode == 2 || k.mode == 3) {
    int amount[3];
    for (int ch = 0; ch < 3; ++ch) {
      const int s = Chan(f, t.colour, ch);
      const int ts = tinted ? TintRow(k.tint, ch, s) : s;
      if (f == 1) {
        if (opaque)
          amount[ch] = k.blend ? int((int64_t(ts) * W * P) >> 16) : Mul255(ts, P);
        else
          amount[ch] = k.blend ? int((int64_t(ts) * W * A * P) >> 24) : int((int64_t(ts) * A * P) >> 16);
      } else {
        // Format 0 truncates in stages, weight and alpha first, param last. A channel of 31 at
        // alpha 128 and param 128, untinted and without a blend image, gives 31 * 128 >> 8 = 15,
        // then 15 * 128 / 255 = 7.
        int x;
        if (opaque)
          x = k.blend ? (ts * W) >> 8 : ts;
        else if (k.blend)
          x = int((int64_t(ts) * W * A) >> 16);
        else
          x = tinted ? TintRow(k.tint, ch, (s * A) >> 8) : (s * A) >> 8;
        amount[ch] = Mul255(x, P);
      }
    }
    const uint32_t U = Pack(f, amount, 0);
    *dst = k.mode == 2 ? PackedAdd(f, D, U) : PackedSub(f, D, U);
    return true;
  }
  for (int ch = 0; ch < 3; ++ch) {
    const int s = Chan(f, t.colour, ch), d = Chan(f, D, ch), n = Width(f, ch);
    const int T = tinted ? TintRow(k.tint, ch, s) : s;
    int64_t r = 0;
    // Weight, alpha and param are multiplied together and divided once, by 256 for each factor, so
    // nothing is rounded in between. In mode 1, opaque with a blend image, d = 100, T = 200 and W
    // = P = 128 give 100 + 128 * 128 * 100 / 65536 = 125. Opaque format 0 without a blend image
    // goes through Trunc255 instead.
    switch (k.mode) {
      case 0:
        if (opaque && !k.blend) r = T;
        else if (opaque) r = (int64_t(T) * W + int64_t(d) * (256 - W)) >> 8;
        else if (k.blend) r = (int64_t(T) * W * A + int64_t(d) * (65536 - W * A)) >> 16;
        else r = (int64_t(T) * A + int64_t(d) * (256 - A)) >> 8;
        break;
      case 1:
        if (opaque && k.blend) r = d + FloorDiv(int64_t(W) * P * (T - d), 1 << 16);
        else if (opaque && f == 1) r = d + FloorDiv(int64_t(P) * (T - d), 256);
        else if (opaque) r = d + Trunc255(P, T - d);
        else if (k.blend) r = d + FloorDiv(int64_t(W) * A * P * (T - d), 1 << 24);
        else r = d + FloorDiv(int64_t(A) * P * (T - d), 1 << 16);
        break;
      case 4:
        if (opaque) r = k.blend ? (int64_t(T) * d * W) >> (n + 8) : (int64_t(T) * d) >> n;
        else r = k.blend ? (int64_t(T) * d * W * A) >> (n + 16) : (int64_t(T) * d * A) >> (n + 8);
        break;
      case 10: {
        // The source is inverted before it is tinted: 55 in format 1 becomes 200, and a tint byte
        // of 128 then makes it 100.
        const int inv = Max(f, ch) - s;
        const int tt = tinted ? TintRow(k.tint, ch, inv) : inv;
        if (opaque && k.blend) r = d + FloorDiv(int64_t(tt - d) * W * P, 1 << 16);
        else if (opaque && f == 1) r = d + FloorDiv(int64_t(tt - d) * P, 256);
        else if (opaque) r = d + Trunc255(P, tt - d);
        else if (k.blend) r = d + FloorDiv(int64_t(tt - d) * W * A * P, 1 << 24);
        else r = d + FloorDiv(int64_t(tt - d) * A * P, 1 << 16);
        break;
      }
      case 11: {
        const int m = (T * d) >> n;
        if (opaque && k.blend) r = d + FloorDiv(int64_t(m - d) * W * P, 1 << 16);
        else if (opaque && f == 1) r = d + FloorDiv(int64_t(m - d) * P, 256);
        else if (opaque) r = d + Trunc255(P, m - d);
        else if (k.blend) r = d + FloorDiv(int64_t(m - d) * W * A * P, 1 << 24);
        else if (f == 0 && !tinted && ch == 1) {
          // Untinted green is mixed on a scale 32 times finer, so the fraction of the product
          // lasts until the final shift. With s = 1 and d = 63 the product is 0 in whole steps,
          // but q holds 31 of 32 parts.
          const int64_t g = 32 * d, q = (s * d) >> 1;
          r = (g + FloorDiv((q - g) * A * P, 1 << 16)) >> 5;
        } else {
          r = d + FloorDiv(int64_t(m - d) * A * P, 1 << 16);
        }
        break;
      }
      default:
        return false;
    }
    out[ch] = int(r);
  }
  *dst = Pack(f, out, byte3);
  return true;
}

// --- triangle frame -----------------------------------------------------------------------

std::vector<Visit> TriangleVisits(const MemImgVertex* in, const RECT& a) {
  // Lists the covered pixels row by row, left to right, each with its texture position in fixed
  // point with 18 fractional bits.
  std::vector<Visit> visits;
  int32_t X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    // Adding 131072, one half, moves x and y to the pixel centre. The cast keeps the low 32 bits,
    // so coordinates outside -8192 to 8191 wrap round: 8192 turns negative.
    X[i] = int32_t(int64_t(in[i].x) * 262144 + 131072);
    Y[i] = int32_t(int64_t(in[i].y) * 262144 + 131072);
    U[i] = int32_t(int64_t(in[i].u) * 262144);
    V[i] = int32_t(int64_t(in[i].v) * 262144);
  }
  // Truncates toward zero, which a right shift would not do: x = -1 has its centre at -0.5 and
  // lands on column 0, just like x = 0.
  auto whole = [](int64_t v) { return int32_t(v / 262144); };
  // ox orders the vertices by x for the gradients, oy by y for the edges.
  int ox[3] = {0, 1, 2}, oy[3] = {0, 1, 2};
  for (int i = 0; i < 2; ++i)
    for (int j = i + 1; j < 3; ++j) {
      if (X[ox[i]] > X[ox[j]]) std::swap(ox[i], ox[j]);
      if (Y[oy[i]] > Y[oy[j]]) std::swap(oy[i], oy[j]);
    }
  const int p0 = ox[0], p1 = ox[1], p2 = ox[2];
  const int dx1 = whole(X[p1] - X[p0]), dy1 = whole(Y[p1] - Y[p0]);
  const int du1 = whole(U[p1] - U[p0]), dv1 = whole(V[p1] - V[p0]);
  const int dx2 = whole(X[p2] - X[p0]), dy2 = whole(Y[p2] - Y[p0]);
  const int du2 = whole(U[p2] - U[p0]), dv2 = whole(V[p2] - V[p0]);
  // Twice the signed area in whole pixels. Zero means the vertices lie on one line; nothing is
  // drawn, and the gradients below can divide by it.
  const int area = dy1 * dx2 - dx1 * dy2;
  if (area == 0) return visits;
  auto grad = [area](int num) { return RefDoubleToInt(double(num) * 262144.0 / double(area)); };
  // Solves the plane through the three texture coordinates. Vertices (0,0), (10,0), (0,10) with u
  // = 0, 20, 0 give area 100 and 200 / 100, so u grows by 2 texels per column and not at all per
  // row.
  const int32_t dudx = grad(dy1 * du2 - dy2 * du1), dudy = grad(du1 * dx2 - dx1 * du2);
  const int32_t dvdx = grad(dy1 * dv2 - dy2 * dv1), dvdy = grad(dv1 * dx2 - dx1 * dv2);
  const int32_t ax = whole(X[p0]), ay = whole(Y[p0]);
  const int32_t au = U[p0], av = V[p0];

  struct Seg {
    int32_t start, slope, rows;
  };
  auto seg = [&](int32_t startX, int32_t endX, int from, int to) {
    // rows is a divisor, so each branch below must pair vertices on different rows; three equal
    // rows have already left with area 0.
    const int32_t rows = whole(Y[to] - Y[from]);
    return Seg{startX, (endX - startX) / rows, rows};
  };
  const int T = oy[0], M = oy[1], B = oy[2];
  std::vector<Seg> left, right;
  if (Y[T] == Y[M]) {
    const int lv = X[T] <= X[M] ? T : M, rv = lv == T ? M : T;
    left.push_back(seg(X[lv], X[B], lv, B));
    right.push_back(seg(X[rv], X[B], rv, B));
  } else if (Y[M] == Y[B]) {
    const int lv = X[M] <= X[B] ? M : B, rv = lv == M ? B : M;
    left.push_back(seg(X[T], X[lv], T, lv));
    right.push_back(seg(X[T], X[rv], T, rv));
  } else {
    // If x grows more slowly toward the middle vertex than toward the bottom one, the middle lies
    // left of the long edge, and the left side is the one made of two segments.
    const double s1 = double(X[M] - X[T]) / (double(Y[M] - Y[T]) / 262144.0);
    const double s2 = double(X[B] - X[T]) / (double(Y[B] - Y[T]) / 262144.0);
    if (s1 < s2) {
      left.push_back(seg(X[T], X[M], T, M));
      left.push_back(seg(X[M], X[B], M, B));
      right.push_back(seg(X[T], X[B], T, B));
    } else {
      left.push_back(seg(X[T], X[B], T, B));
      right.push_back(seg(X[T], X[M], T, M));
      // The extra 1 is 1/262144 of a pixel and enters both the start and the slope of this
      // segment.
      right.push_back(seg(X[M] + 1, X[B], M, B));
    }
  }
  size_t li = 0, ri = 0;
  int32_t lpos = left[0].start, rpos = right[0].start;
  int32_t lrows = left[0].rows, rrows = right[0].rows;
  int32_t y = whole(Y[T]);
  for (;;) {
    int32_t xl = whole(lpos);
    const int32_t xr = whole(rpos);
    // The left end is clipped before u and v are derived from it; the right end is cut inside the
    // loop, at a.right.
    if (xl < a.left) xl = a.left;
    // Both ends belong to the row, so edges that meet still give one pixel.
    int32_t n = xr - xl + 1;
    // Unsigned arithmetic wraps instead of overflowing. A position left of or above the texture
    // becomes a huge value, which the limit test in Triangle refuses.
    uint32_t u = uint32_t(au) + uint32_t(y - ay) * uint32_t(dudy) + uint32_t(xl - ax) * uint32_t(dudx);
    uint32_t v = uint32_t(av) + uint32_t(y - ay) * uint32_t(dvdy) + uint32_t(xl - ax) * uint32_t(dvdx);
    if (!(y < a.top || y >= a.bottom || xl >= a.right || n <= 0)) {
      for (int32_t x = xl;;) {
        visits.push_back(Visit{x, y, u, v});
        u += uint32_t(dudx);
        v += uint32_t(dvdx);
        ++x;
        --n;
        if (n == 0 || x == a.right) break;
      }
    }
    // Edges step even for rows outside the draw area, or the rows after them would start in the
    // wrong place.
    lpos += left[li].slope;
    rpos += right[ri].slope;
    ++y;
    --lrows;
    --rrows;
    // The triangle ends when a side runs out of segments, before the bottom vertex's row: vertices
    // at 0 and 10 fill rows 0 to 9.
    if (lrows == 0) {
      if (li + 1 == left.size()) break;
      ++li;
      lpos = left[li].start;
      lrows = left[li].rows;
      // Only a switch on the left side sets y again. It matters above row 0, where truncation
      // shifts the start: from -5 down to 5 the ten rows run from -4 to 5, and y goes back from 6
      // to 5.
      y = whole(Y[M]);
    }
    if (rrows == 0) {
      if (ri + 1 == right.size()) break;
      ++ri;
      rpos = right[ri].start;
      rrows = right[ri].rows;
    }
  }
  return visits;
}

// A null source fills with color, which is otherwise unused. blendImage is read at the source's
// row and column, so it must cover the source's size.
void Triangle(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* vertices, int transparency,
              const MEMIMG* blendImage, int color) {
  const MemImgBase* db = dest->base;
  if (source && source->base->format != db->format) return;
  if (db->paletted == 1 || db->alpha == 1) return;
  const Settings st = CurrentSettings();
  const std::vector<Visit> visits = TriangleVisits(vertices, st.area);
  const ptrdiff_t pitch = db->pitch;
  if (!source) {
    const int f = db->format;
    const int rule = SolidRule(st.mode, st.param);
    if ((f != 0 && f != 1) || rule < 0) return;
    uint32_t c = uint32_t(color);
    int ch3[3];
    if (f == 0) c &= 0xFFFF;
    // Solid triangles tint by exact 255ths, unlike the other solid shapes, which use
    // PrepareByShifts.
    for (int ch = 0; ch < 3; ++ch) ch3[ch] = TintRow(st.tint, ch, Chan(f, c, ch));
    const uint32_t prepared = Pack(f, ch3, f == 1 ? c >> 24 : 0);
    const int bytes = f == 1 ? 4 : 2;
    for (const Visit& vis : visits) {
      uint8_t* p = dest->pixels + vis.y * pitch + vis.x * bytes;
      WriteBytes(p, SolidPixel(f, rule, prepared, ReadBytes(p, bytes), st.param), bytes);
    }
    return;
  }
  const MemImgBase* sb = source->base;
  TexturedCase k;
  k.format = sb->format;
  if (k.format != 0 && k.format != 1) return;
  const uint32_t mode = uint32_t(st.mode);
  if (mode == 0 || (mode == 1 && st.param == 255)) k.mode = 0;
  else if (mode == 1 || mode == 2 || mode == 3) {
    // Param 0 has to leave early because the packed rules are not neutral for a zero amount:
    // PackedSub would turn a format 1 green of 10 into 11.
    if (st.param == 0) return;
    k.mode = int(mode);
  } else if (mode == 4 || mode == 10 || mode == 11) k.mode = int(mode);
  else return;
  k.param = st.param;
  k.tint = st.tint;
  k.paletted = sb->paletted == 1;
  k.alphaSource = !k.paletted && sb->alpha == 1;
  k.keyed = transparency != 0;
  k.blend = blendImage != nullptr;
  k.key = sb->colorKey;
  // Format 0 with alpha takes 4 bytes per texel, colour in the first two and alpha in the third;
  // format 1 keeps alpha in the fourth.
  const int texelBytes = k.paletted ? 1 : k.format == 1 ? 4 : (k.alphaSource ? 4 : 2);
  const int colourBytes = k.format == 1 ? 4 : 2;
  const uint32_t uLimit = uint32_t(source->width) * 262144u, vLimit = uint32_t(source->height) * 262144u;
  for (const Visit& vis : visits) {
    // One unsigned comparison per axis refuses positions past the image as well as negative ones
    // that wrapped.
    if (vis.u >= uLimit || vis.v >= vLimit) continue;
    const uint32_t col = vis.u >> 18, row = vis.v >> 18;
    const uint8_t* tp = source->pixels + row * sb->pitch + col * texelBytes;
    Texel t;
    t.raw = k.paletted ? tp[0] : ReadBytes(tp, colourBytes);
    t.colour = k.paletted ? ReadBytes(sb->paletteBlock + t.raw * colourBytes, colourBytes) : t.raw;
    t.alpha = k.alphaSource ? tp[k.format == 1 ? 3 : 2] : 255;
    t.weight = k.blend ? BlendImageWeightTable[blendImage->pixels[row * blendImage->base->pitch + col]] : 0;
    uint8_t* p = dest->pixels + vis.y * pitch + vis.x * colourBytes;
    uint32_t d = ReadBytes(p, colourBytes);
    if (TexturedPixel(k, t, &d)) WriteBytes(p, d, colourBytes);
  }
}

// The texture positions fix the corner order: top left, top right, bottom left, bottom right. Both
// triangles share the edge between the second and third corner.
void Quad(MEMIMG* dest, const MEMIMG* source, const int32_t* c, int transparency,
          const MEMIMG* blendImage) {
  // 64 bits leave room for the margins added below, even at INT_MAX.
  int64_t minX = c[0], maxX = c[0], minY = c[1], maxY = c[1];
  for (int i = 1; i < 4; ++i) {
    minX = std::min<int64_t>(minX, c[2 * i]);
    maxX = std::max<int64_t>(maxX, c[2 * i]);
    minY = std::min<int64_t>(minY, c[2 * i + 1]);
    maxY = std::max<int64_t>(maxY, c[2 * i + 1]);
  }
  const RECT a = SoftSettings.drawArea;
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  // A box outside the draw area collapses when clamped: corners from x = 60 on, in an area of 0 to
  // 48, give l = r = 48. Without this test, far corners would wrap in TriangleVisits and could
  // appear inside the area.
  int64_t l = minX - 2, t = minY - 2, r = maxX + 4, b = maxY + 4;
  r = clamp(r, a.left, a.right);
  l = clamp(l, a.left, a.right);
  b = clamp(b, a.top, a.bottom);
  t = clamp(t, a.top, a.bottom);
  if (l == r || t == b) return;
  const int w = source->width, h = source->height;
  const MemImgVertex first[3] = {{c[0], c[1], 0, 0}, {c[2], c[3], w, 0}, {c[4], c[5], 0, h}};
  const MemImgVertex second[3] = {{c[2], c[3], w, 0}, {c[4], c[5], 0, h}, {c[6], c[7], w, h}};
  Triangle(dest, source, first, transparency, blendImage, 0);
  Triangle(dest, source, second, transparency, blendImage, 0);
}

// --- colour kernels -----------------------------------------------------------------------

namespace {

// Divides by 256 instead of 255, so a tint byte of 128 takes 255 to 127 where TintRow gives 128. A
// white tint must return early, since the shift would darken 255 to 254.
uint32_t PrepareByShifts(int f, uint32_t c, uint32_t tint) {
  if (f == 0) c &= 0xFFFF;
  if (!IsTinted(tint)) return c;
  int ch3[3];
  for (int ch = 0; ch < 3; ++ch) ch3[ch] = (Chan(f, c, ch) * TintByte(tint, ch)) >> 8;
  return Pack(f, ch3, f == 1 ? c >> 24 : 0);
}

// Apply does no clipping; callers must keep x and y inside the draw area.
struct SolidTarget {
  MEMIMG* dest;
  int format, rule, param;
  uint32_t color;
  void Apply(int64_t x, int64_t y) const {
    const int bytes = format == 1 ? 4 : 2;
    uint8_t* p = dest->pixels + y * dest->base->pitch + x * bytes;
    WriteBytes(p, SolidPixel(format, rule, color, ReadBytes(p, bytes), param), bytes);
  }
};

// On false the colour is not set, so Apply must not be called.
bool MakeSolidTarget(MEMIMG* dest, int color, SolidTarget* t) {
  const Settings st = CurrentSettings();
  t->dest = dest;
  t->format = dest->base->format;
  t->rule = SolidRule(st.mode, st.param);
  t->param = st.param;
  if ((t->format != 0 && t->format != 1) || t->rule < 0) return false;
  t->color = PrepareByShifts(t->format, uint32_t(color), st.tint);
  return true;
}

}  // namespace

// Corners may come in any order. Right and bottom are exclusive, and a null rect means the whole
// image, still cut to the draw area.
void Rect(MEMIMG* dest, const RECT* rect, int color) {
  const MemImgBase* db = dest->base;
  if (db->paletted == 1 || db->alpha == 1) return;
  RECT r = rect ? RECT{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
                       std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)}
                : RECT{0, 0, dest->width, dest->height};
  const RECT a = SoftSettings.drawArea;
  auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Both sides of an axis are clamped to the same bounds, so a rectangle wholly outside becomes
  // empty: 50 to 60 in an area of 0 to 48 turns into 48 to 48.
  r.bottom = clamp(r.bottom, a.top, a.bottom);
  r.top = clamp(r.top, a.top, a.bottom);
  r.right = clamp(r.right, a.left, a.right);
  r.left = clamp(r.left, a.left, a.right);
  if (r.right == r.left || r.bottom == r.top) return;
  SolidTarget t;
  if (!MakeSolidTarget(dest, color, &t)) return;
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) t.Apply(x, y);
}

// Draws from the first end up to, but not including, the second, so a line whose ends coincide
// draws nothing.
void Line(MEMIMG* dest, int x1, int y1, int x2, int y2, int color) {
  const RECT a = SoftSettings.drawArea;
  if (std::max(y1, y2) < a.top || std::min(y1, y2) >= a.bottom || std::min(x1, x2) >= a.right ||
      std::max(x1, x2) < a.left)
    return;
  // The line as x = bx + kx * y and y = by + ky * x, for finding where it meets the borders. Level
  // and upright lines take slope 0 where the division would be by zero.
  const double kx = y1 == y2 ? 0.0 : double(x2 - x1) / double(y2 - y1);
  const double ky = x1 == x2 ? 0.0 : double(y2 - y1) / double(x2 - x1);
  const double bx = x1 - kx * y1, by = y1 - x1 * ky;
  if (x1 < a.left) { x1 = a.left; y1 = RefDoubleToInt(by + ky * a.left); }
  else if (x1 >= a.right) { x1 = a.right - 1; y1 = RefDoubleToInt(by + ky * (a.right - 1)); }
  // The second end is not drawn, so it is clipped to one step outside, while the first goes to the
  // last pixel inside. A level line from 40 to 60 in an area of 0 to 48 ends at 48 and still draws
  // column 47.
  if (x2 < a.left) { x2 = a.left - 1; y2 = RefDoubleToInt(by + ky * (a.left - 1)); }
  else if (x2 >= a.right) { x2 = a.right; y2 = RefDoubleToInt(by + ky * a.right); }
  if (y1 < a.top) { y1 = a.top; x1 = RefDoubleToInt(bx + kx * a.top); }
  else if (y1 >= a.bottom) { y1 = a.bottom - 1; x1 = RefDoubleToInt(bx + kx * (a.bottom - 1)); }
  if (y2 < a.top) { y2 = a.top - 1; x2 = RefDoubleToInt(bx + kx * (a.top - 1)); }
  else if (y2 >= a.bottom) { y2 = a.bottom; x2 = RefDoubleToInt(bx + kx * a.bottom); }
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  // Correcting y recomputes x and may push it out again, hence this last clamp. In a non-empty
  // area the first end is then inside and the second at most one step out, so the drawn pixels
  // stay inside.
  x1 = clamp(x1, a.left, a.right - 1);
  y1 = clamp(y1, a.top, a.bottom - 1);
  x2 = clamp(x2, a.left - 1, a.right);
  y2 = clamp(y2, a.top - 1, a.bottom);
  const int xd = x2 - x1, yd = y2 - y1;
  if (xd == 0 && yd == 0) return;
  SolidTarget t;
  if (!MakeSolidTarget(dest, color, &t)) return;
  const int sx = xd < 0 ? -1 : 1, sy = yd < 0 ? -1 : 1;
  const int ax = std::abs(xd), ay = std::abs(yd);
  // The k-th pixel: k along the major axis, floor(k * minor / major) along the minor one.
  if (ax >= ay) {
    // With ax = 5 and ay = 2 the minor steps are 0, 0, 0, 1, 1. The 64-bit product keeps long
    // lines from overflowing.
    for (int k = 0; k < ax; ++k) t.Apply(x1 + sx * k, y1 + sy * int(int64_t(k) * ay / ax));
  } else {
    for (int k = 0; k < ay; ++k) t.Apply(x1 + sx * int(int64_t(k) * ax / ay), y1 + sy * k);
  }
}

void Circle(MEMIMG* dest, int cx, int cy, int r, int color, int fill) {
  const RECT a = SoftSettings.drawArea;
  SolidTarget t;
  if (!MakeSolidTarget(dest, color, &t)) return;
  const int64_t L = a.left, T = a.top, R = a.right - 1, B = a.bottom - 1;
  // Midpoint circle: one eighth is walked from x = 0 until x passes y, then mirrored, and the sign
  // of d tells whether y drops. Radius 3 starts with d = -3 and visits (0,3), (1,3), (2,2).
  int64_t x = 0, y = r, d = 3 - 2 * int64_t(r);
  auto update = [&] {
    if (d >= 0) {
      // Uses x and y before they change, so it must come ahead of both steps.
      d += 4 * (x - y) + 10;
      --y;
    } else {
      d += 4 * x + 6;
    }
    ++x;
  };
  if (!fill) {
    auto plot = [&](int64_t px, int64_t py) {
      if (px >= L && px <= R && py >= T && py <= B) t.Apply(px, py);
    };
    // At x = 0 the eight mirrored points fall together into four, so they are plotted apart from
    // the loop; otherwise a mixing mode would hit each twice.
    plot(cx - int64_t(r), cy);
    plot(cx + int64_t(r), cy);
    plot(cx, cy + int64_t(r));
    plot(cx, cy - int64_t(r));
    update();
    while (y >= x) {
      plot(cx - y, cy + x); plot(cx + y, cy + x); plot(cx - y, cy - x); plot(cx + y, cy - x);
      plot(cx - x, cy + y); plot(cx + x, cy + y); plot(cx - x, cy - y); plot(cx + x, cy - y);
      update();
    }
    return;
  }
  // One flag per row lets a row be filled once, so mixing modes do not apply twice. The first span
  // to touch the area wins, and the row test must precede the index.
  std::vector<bool> filled(size_t(a.bottom), false);
  auto span = [&](int64_t row, int64_t x0, int64_t x1) {
    if (row < T || row > B || filled[size_t(row)] || x1 < L || x0 > R) return;
    filled[size_t(row)] = true;
    for (int64_t px = std::max(x0, L); px <= std::min(x1, R); ++px) t.Apply(px, row);
  };
  span(cy, cx - int64_t(r), cx + int64_t(r));
  // At the start d is only non-negative for a radius of 1 or less.
  if (d >= 0) {
    span(cy + y, cx, cx);
    span(cy - y, cx, cx);
  }
  update();
  while (y >= x) {
    span(cy + x, cx - y, cx + y);
    span(cy - x, cx - y, cx + y);
    // y is about to drop, so this is the widest span for rows cy + y and cy - y. Drawing them at
    // an earlier, smaller x would set the flag and lock out the full width.
    if (d >= 0) {
      span(cy + y, cx - x, cx + x);
      span(cy - y, cx - x, cx + x);
    }
    update();
  }
}

}  // namespace rasterref

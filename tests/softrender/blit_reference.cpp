// Reference model of the blit kernels: plain per-pixel code with runtime flags and
// the table functions written as formulas.
#include "tests/softrender/blit_reference.h"

#include <algorithm>
#include <cstring>
#include <vector>


#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace {

// Computes what each kernel should draw, one pixel at a time. Each Ref function has Setup turn the
// global SoftSettings and the image formats into a Call, or refuse the draw, then works out which
// source pixel lands on each destination pixel. DrawAt takes it from there: ReadSource decides
// whether the pixel is drawn and whether its alpha weighs in, and RefPixel blends it. The rounding
// and the order of multiplications are part of the result, so algebraically equal rewrites can
// change it.
enum Kern { KPlain, KStretched, KRotated };

int Mul(int x, int v) { return x * v / 255; }
// Division truncates toward zero, also for negative e. With p = 1 and e = -1 the delta is 0, so 10
// stays 10, while LerpList going from 10 to 9 at weight 1 gives 2559 >> 8 = 9.
int Delta(int p, int e) { return e * p / 255; }
int Lerp6(int k, int r, int j) { return (k * r + (63 - k) * j) / 63; }

// Filled by Setup, except that RefRenderMemImg may later set R and clear K. W means white tint, G
// a blend graphic, A per-pixel alpha without a palette, K transparency and R drawing by the run
// table.
struct Call {
  Kern kern;
  bool is32;
  int mode;  // after mode 1 at 255 became mode 0
  int p;
  int tint[3];  // blue, green, red
  bool W, G, A, K, R, pal;
  uint32_t key;
};

// Channel c of a pixel: 32-bit bytes, 16-bit fields.
int Ch(const Call& k, uint32_t v, int c) {
  if (k.is32) return (v >> (8 * c)) & 0xFF;
  static const int sh[3] = {0, 5, 11}, mk[3] = {31, 63, 31};
  return (v >> sh[c]) & mk[c];
}
// Nothing is masked here, so a value too large for its channel would spill into the next one.
uint32_t Put(const Call& k, int c, int value) {
  static const int sh[3] = {0, 5, 11};
  return k.is32 ? uint32_t(value) << (8 * c) : uint32_t(value) << sh[c];
}
int MaxCh(const Call& k, int c) { return k.is32 ? 255 : (c == 1 ? 63 : 31); }
int MulShift(const Call& k, int c) { return k.is32 ? 8 : (c == 1 ? 6 : 5); }
int Tn(const Call& k, int c, int v) { return k.W ? v : Mul(k.tint[c], v); }

// A weight list of up to four factors.
struct List {
  // push_back has no bounds check. RefPixel adds at most three factors: parameter, graphic weight
  // and alpha.
  int v[4];
  int count = 0;
  void push_back(int x) { v[count++] = x; }
  size_t size() const { return size_t(count); }
  bool empty() const { return count == 0; }
};
int64_t Prod(const List& f) {
  int64_t r = 1;
  for (int i = 0; i < f.count; ++i) r *= f.v[i];
  return r;
}
// ((d << n) + (x - d) * prod) >> n, as floor division.
int LerpList(int d, int x, const List& f) {
  // Each factor counts as a fraction of 256, so 255 is not quite full weight: from 55 to 251 it
  // gives 64060 >> 8 = 250. An empty list has product 1 and shift 0 and returns x exactly.
  const int n = 8 * int(f.size());
  const int64_t v = (int64_t(d) << n) + int64_t(x - d) * Prod(f);
  return int(v >> n);
}

// Clearing the lowest green and red bits leaves room for the carry from the channel below. c - (c
// >> 8) turns each carry into a full channel: 0x00FF10FF added to itself gives e = 0x01FC21FE, c =
// 0x01000100, the mask 0x00FF00FF and the result 0x01FF21FF.
uint32_t Add32(uint32_t d, uint32_t t, bool orTerm) {
  uint32_t e = (d & 0xFEFEFF) + (t & 0xFEFEFF);
  uint32_t c = e & 0x1010100;
  return (c - (c >> 8)) | (orTerm ? ((d | t) & 0x10100) : 0) | e;
}
// Guard bits set above each channel are cleared by a borrow, and only channels whose guard
// survives pass the final mask. 0x7F405060 - 0x00102030 gives e = 0x7F313130, mask 0x00FFFFFF and
// result 0x00313130.
uint32_t Sub32(uint32_t d, uint32_t t) {
  uint32_t e = (d | 0x1010100) - (t & 0xFEFEFEFF);
  uint32_t c = e & 0x1010100;
  return (c - (c >> 8)) & e;
}
// Same scheme as Add32 with carries landing in bits 5, 11 and 16; the last lies outside the pixel
// and is cut off by 0xFFFF.
uint32_t Add16(uint32_t d, uint32_t t, bool orTerm) {
  uint32_t e = (d & 0xF7DF) + (t & 0xF7DF);
  uint32_t c = e & 0x10820;
  return ((c - (c >> 5)) | (orTerm ? ((d | t) & 0x820) : 0) | e) & 0xFFFF;
}
uint32_t Sub16(uint32_t d, uint32_t t) {
  uint32_t e = (d | 0x10820) - (t & 0xF7DF);
  uint32_t c = e & 0x10820;
  return ((c - (c >> 5)) & e) & 0xFFFF;
}

// Whether the kernel uses its parameter shortcuts for this call.
bool Shortcuts(const Call& k) { return k.kern == KPlain && k.W && !k.G && !k.A && !k.R; }

// New destination pixel for one drawn source pixel. aInF: the alpha is a weight.
uint32_t RefPixel(const Call& k, uint32_t d, uint32_t s, int a, int w, bool aInF) {
  List F, Fp;
  Fp.push_back(k.p);
  if (k.G) F.push_back(w), Fp.push_back(w);
  if (aInF) F.push_back(a), Fp.push_back(a);
  const uint32_t keepX = k.is32 ? (d & 0xFF000000u) : 0;
  const int mode = k.mode;
  if (mode == 0) {
    // The plain kernel without transparency copies an alpha source whole under white tint, so
    // 0x80FBFBFB arrives with its alpha byte. Any other tint blends by that alpha.
    const bool ignoreAlpha = k.kern == KPlain && k.A && !k.K && !k.R;
    if (k.W && !k.G && (F.empty() || ignoreAlpha)) return k.is32 ? s : (s & 0xFFFF);
    uint32_t out = keepX;
    for (int c = 0; c < 3; ++c) out |= Put(k, c, LerpList(Ch(k, d, c), Tn(k, c, Ch(k, s, c)), F));
    return out;
  }
  if (mode == 1) {
    // Halving each side first loses the low bits: 1 over 1 gives 0, where the general form gives
    // 1. In 32-bit the X byte becomes 0 as well.
    if (Shortcuts(k) && k.p == 128)
      return k.is32 ? ((s >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F) : ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF);
    uint32_t out = keepX;
    for (int c = 0; c < 3; ++c) {
      const int dc = Ch(k, d, c), sc = Ch(k, s, c);
      int r;
      // Dropping two bits makes parameters 1 to 3 a weight of 0, which leaves the destination
      // unchanged. At 200 the weight is 50, and 10 over 20 gives 760 / 63 = 12.
      if (!k.is32 && Shortcuts(k)) r = Lerp6(k.p >> 2, sc, dc);
      else if (!k.is32 && F.empty()) r = dc + Delta(k.p, Tn(k, c, sc) - dc);
      else r = LerpList(dc, Tn(k, c, sc), Fp);
      out |= Put(k, c, r);
    }
    return out;
  }
  if (mode == 2 || mode == 3) {
    if (Shortcuts(k) && k.p == 255) {
      if (k.is32) return mode == 2 ? Add32(d, s, false) : Sub32(d, s & 0xFEFEFF);
      return mode == 2 ? Add16(d, s, false) : Sub16(d, s);
    }
    uint32_t t = 0;
    for (int c = 0; c < 3; ++c) {
      const int sc = Ch(k, s, c);
      int tc;
      // The order of truncation differs by case. In 16-bit, alpha alone is applied before the
      // tint, but with a blend graphic the tint comes first: for value 31, alpha 128 and tint 200
      // that is 15 then 11, against 24 then 12.
      if (F.empty()) tc = Mul(k.p, Tn(k, c, sc));
      else if (k.is32) tc = int((int64_t(Tn(k, c, sc)) * k.p * Prod(F)) >> (8 + 8 * F.size()));
      else if (k.G) tc = Mul(k.p, int((int64_t(Tn(k, c, sc)) * Prod(F)) >> (8 * F.size())));
      else tc = Mul(k.p, Tn(k, c, (sc * a) >> 8));
      t |= Put(k, c, tc);
    }
    if (k.is32) return mode == 2 ? Add32(d, t, true) : Sub32(d, t);
    return mode == 2 ? Add16(d, t, true) : Sub16(d, t);
  }
  uint32_t out = keepX;
  for (int c = 0; c < 3; ++c) {
    const int dc = Ch(k, d, c), sc = Ch(k, s, c);
    int r;
    if (mode == 4) {
      // The parameter plays no part in mode 4. A weight of 0 makes the product 0, so such a pixel
      // turns black instead of staying as it was.
      r = int((int64_t(dc) * Tn(k, c, sc) * Prod(F)) >> (MulShift(k, c) + 8 * F.size()));
    } else {
      // x is the target that the parameter moves toward. For destination 200, source 128 and
      // parameter 100, mode 10 aims at 127 and gives 171; mode 11 aims at 100 and gives 160.
      const int x = mode == 10 ? Tn(k, c, MaxCh(k, c) - sc) : (dc * Tn(k, c, sc)) >> MulShift(k, c);
      if (!k.is32 && F.empty()) {
        r = dc + Delta(k.p, x - dc);
      } else if (!k.is32 && mode == 11 && c == 1 && k.W && !k.G && aInF) {
        // Green keeps five more bits of the product here: 10 * 60 = 600 enters as 300 / 32 = 9.375
        // instead of 600 >> 6 = 9.
        const int n = 8 * int(Fp.size());
        r = int(((int64_t(32 * dc) << n) + (int64_t((sc * dc) >> 1) - 32 * dc) * Prod(Fp)) >> (n + 5));
      } else {
        r = LerpList(dc, x, Fp);
      }
    }
    out |= Put(k, c, r);
  }
  return out;
}

uint32_t Load(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, size_t(bytes));
  return v;
}
void Store(uint8_t* p, uint32_t v, int bytes) { std::memcpy(p, &v, size_t(bytes)); }

bool Setup(Call* k, Kern kern, const MEMIMG* dest, const MEMIMG* src, int transparency,
           const MEMIMG* blend) {
  const MemImgBase* sb = src->base;
  if (sb->format != dest->base->format || dest->base->paletted || dest->base->alpha) return false;
  if (sb->format > 1 || src->width <= 0 || src->height <= 0) return false;
  // Weight is indexed by source coordinates, so the blend graphic must cover the whole source.
  if (blend && (blend->width < src->width || blend->height < src->height)) return false;
  int mode = SoftSettings.blendMode;
  const int p = SoftSettings.blendParam;
  if (!(mode >= 0 && mode <= 4) && mode != 10 && mode != 11) return false;
  if (mode == 1 && p == 0) return false;
  if ((mode == 2 || mode == 3) && p == 0) return false;
  // Left as mode 1, parameter 255 would weigh 255/256 in LerpList and miss the source colour.
  if (mode == 1 && p == 255) mode = 0;
  k->kern = kern;
  k->is32 = sb->format == 1;
  k->mode = mode;
  k->p = p;
  k->tint[0] = SoftSettings.tint & 0xFF;
  k->tint[1] = (SoftSettings.tint >> 8) & 0xFF;
  k->tint[2] = (SoftSettings.tint >> 16) & 0xFF;
  k->W = (SoftSettings.tint & 0xFFFFFF) == 0xFFFFFF;
  k->G = blend != nullptr;
  k->pal = sb->paletted != 0;
  k->A = !k->pal && sb->alpha;
  k->K = transparency != 0;
  k->R = false;
  k->key = sb->colorKey;
  return true;
}

// Source pixel (sx, sy): its colour and alpha, whether it is drawn and whether the
// alpha weighs in.
struct SrcPixel {
  uint32_t color;
  int alpha;
  bool drawn;
  bool aInF;
};
SrcPixel ReadSource(const Call& k, const MEMIMG* src, int sx, int sy) {
  const MemImgBase* sb = src->base;
  const uint8_t* p = src->pixels + size_t(sy) * sb->pitch + size_t(sx) * sb->pixelBytes;
  SrcPixel r{0, 0, true, false};
  if (k.pal) {
    r.color = Load(sb->paletteBlock + size_t(*p) * (k.is32 ? 4 : 2), k.is32 ? 4 : 2);
    // For paletted sources the key is compared with the index, not with the looked-up colour.
    r.drawn = !((k.K || k.R) && *p == k.key);
    return r;
  }
  r.color = Load(p, k.is32 ? 4 : 2);
  if (!k.A) {
    r.drawn = !((k.K || k.R) && r.color == (k.is32 ? k.key : (k.key & 0xFFFF)));
    return r;
  }
  r.alpha = k.is32 ? p[3] : p[2];
  if (k.R) {
    r.drawn = r.alpha != 0;
    r.aInF = r.alpha != 255;
  } else if (k.K) {
    // Alpha 0 pixels still go through the blend in these modes. Modes 10 and 11 then store the old
    // colour back, while mode 4 writes black.
    const bool computesZero = (k.mode == 4 && k.kern != KStretched) || k.mode == 10 || k.mode == 11;
    r.drawn = r.alpha != 0 || computesZero;
    r.aInF = r.alpha != 255;
  } else {
    r.aInF = true;
  }
  return r;
}

int Weight(const MEMIMG* blend, int sx, int sy) {
  return BlendImageWeightTable[blend->pixels[size_t(sy) * blend->base->pitch + size_t(sx)]];
}

void DrawAt(const Call& k, MEMIMG* dest, int dx, int dy, const MEMIMG* src, int sx, int sy,
            const MEMIMG* blend) {
  const SrcPixel s = ReadSource(k, src, sx, sy);
  if (!s.drawn) return;
  const int db = k.is32 ? 4 : 2;
  uint8_t* dp = dest->pixels + size_t(dy) * dest->base->pitch + size_t(dx) * db;
  const int w = blend ? Weight(blend, sx, sy) : 0;
  Store(dp, RefPixel(k, Load(dp, db), s.color, s.alpha, w, s.aInF), db);
}

RECT Clip(RECT r) {
  const RECT& a = SoftSettings.drawArea;
  // Reversed edges collapse to an empty rectangle before clamping. One wholly outside the draw
  // area ends up with zero size on its border.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  r.bottom = std::clamp(r.bottom, a.top, a.bottom);
  r.top = std::clamp(r.top, a.top, a.bottom);
  r.right = std::clamp(r.right, a.left, a.right);
  r.left = std::clamp(r.left, a.left, a.right);
  return r;
}

}  // namespace

void RefRenderMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transparency,
                     const MEMIMG* blend) {
  Call k;
  if (!Setup(&k, KPlain, dest, src, transparency, blend)) return;
  // The far edges end at the int range's end.
  auto end = [](int from, int size) { return LONG(std::min<int64_t>(int64_t{from} + size, INT32_MAX)); };
  const RECT r = Clip(RECT{x, y, end(x, src->width), end(y, src->height)});
  if (r.right <= r.left || r.bottom <= r.top) return;
  // The run table is used only when clipping removed nothing. R also switches Shortcuts off, so
  // clipping can change the rounding as well as the treatment of alpha.
  k.R = transparency == 1 && MemImgRunTableDescribes(src) && r.right - r.left == src->width &&
        r.bottom - r.top == src->height;
  if (k.R) k.K = false;
  const bool pairs = !k.is32 && Shortcuts(k) && k.p == 255 && (k.mode == 2 || k.mode == 3);
  for (int dy = r.top; dy < r.bottom; ++dy) {
    const int sy = dy - y;
    if (!pairs) {
      for (int dx = r.left; dx < r.right; ++dx) DrawAt(k, dest, dx, dy, src, dx - x, sy, blend);
      continue;
    }
    // 16-bit add/subtract at 255: pixels in pairs from the row's first drawn pixel.
    for (int dx = r.left; dx < r.right; dx += 2) {
      const SrcPixel s0 = ReadSource(k, src, dx - x, sy);
      uint8_t* dp = dest->pixels + size_t(dy) * dest->base->pitch + size_t(dx) * 2;
      // A pair needs both pixels drawn; otherwise each goes alone through the one-pixel form,
      // where no carry reaches the neighbour.
      if (dx + 1 >= r.right || !s0.drawn || !ReadSource(k, src, dx + 1 - x, sy).drawn) {
        DrawAt(k, dest, dx, dy, src, dx - x, sy, nullptr);
        if (dx + 1 < r.right) DrawAt(k, dest, dx + 1, dy, src, dx + 1 - x, sy, nullptr);
        continue;
      }
      const uint32_t S = s0.color | ReadSource(k, src, dx + 1 - x, sy).color << 16;
      const uint32_t D = Load(dp, 4);
      uint32_t out;
      if (k.mode == 2) {
        // The lower pixel's red carry lands in bit 16, the upper pixel's lowest blue bit, and
        // stays there. The upper red carry leaves the 32-bit word, so K33 keeps it.
        const uint64_t sum = uint64_t(S & 0xF7DEF7DF) + uint64_t(D & 0xF7DEF7DF);
        const uint32_t E = uint32_t(sum), K33 = uint32_t(sum >> 32);
        const uint32_t C = E & 0x8210820;
        out = (C - ((C >> 5) | (K33 << 27))) | E;
      } else {
        const uint32_t a = D | 0x8210820, b = S & 0xF7DEF7DF;
        // Upper red has no guard bit within the word, so a < b stands in for its borrow and zeroes
        // that channel.
        const uint32_t E = a - b;
        const uint32_t C = E & 0x8210820;
        out = ((C - (C >> 5)) | (a < b ? 0u : 0xF8000000u)) & E;
      }
      Store(dp, out, 4);
    }
  }
}

void RefRenderMemImgStretched(MEMIMG* dest, const MEMIMG* src, const RECT* rect, int transparency,
                              const MEMIMG* blend) {
  int64_t l = rect->left, rr = rect->right, t = rect->top, b = rect->bottom;
  const bool mirX = l > rr, mirY = t > b;
  if (mirX) std::swap(l, rr);
  if (mirY) std::swap(t, b);
  if (rr == l || b == t) return;
  // This must precede Setup, so that an unmirrored same-size draw follows the plain kernel's
  // rules.
  if (rr - l == src->width && b - t == src->height && !mirX && !mirY) {
    RefRenderMemImg(dest, src, int(l), int(t), transparency, blend);
    return;
  }
  Call k;
  if (!Setup(&k, KStretched, dest, src, transparency, blend)) return;
  // The limit keeps a ratio within 31 bits: 32767 << 16 = 2147418112.
  if (rr - l >= 32768 || b - t >= 32768) return;
  const int64_t rx = (int64_t(rr - l) << 16) / src->width, ry = (int64_t(b - t) << 16) / src->height;
  if (rx == 0 || ry == 0) return;
  const bool strict = k.W && !k.G && !k.A && (k.mode == 0 || (k.mode == 3 && k.p == 255));
  const RECT r = Clip(RECT{LONG(l), LONG(t), LONG(rr), LONG(b)});
  if (r.right <= r.left || r.bottom <= r.top) return;
  // Source index of each drawn column (or row): inclusive loops by the closed form,
  // strict loops by running their counter from the clipped start.
  auto indices = [&](int64_t from, int count, int64_t ratio, int size, bool mirror) {
    std::vector<int> out;
    if (!strict) {
      // With 8 source columns on 6, ratio is 49152 and column 3 shows 196608 / 49152 = 4.
      for (int i = 0; i < count; ++i) out.push_back(int(((from + i) * 65536) / ratio));
    } else {
      int idx = int((from << 16) / ratio);
      int64_t c = ratio - (from << 16) % ratio;
      for (int i = 0; i < count; ++i) {
        out.push_back(idx);
        c -= 65536;
        if (c > 0) continue;
        // A counter of exactly 0 stops here, so the same 8 on 6 shows source column 3 at column 3,
        // then skips to 5.
        for (++idx, c += ratio; c < 0; c += ratio) ++idx;
      }
    }
    // Past the source's end (a truncated ratio of a source over 65,536 pixels) the last
    // column or row repeats.
    for (int& v : out) v = std::min(v, size - 1);
    // Flipping comes after the clamp, which keeps mirrored indices from going below 0.
    if (mirror)
      for (int& v : out) v = size - 1 - v;
    return out;
  };
  const std::vector<int> cols = indices(r.left - l, r.right - r.left, rx, src->width, mirX);
  const std::vector<int> rows = indices(r.top - t, r.bottom - r.top, ry, src->height, mirY);
  for (int j = 0; j < r.bottom - r.top; ++j)
    for (int i = 0; i < r.right - r.left; ++i)
      DrawAt(k, dest, r.left + i, r.top + j, src, cols[size_t(i)], rows[size_t(j)], blend);
}

void RefRenderMemImgRotated(MEMIMG* dest, const MEMIMG* src, int cx, int cy, float angle,
                            float scale, int transparency, const MEMIMG* blend) {
  Call k;
  if (!Setup(&k, KRotated, dest, src, transparency, blend)) return;
  if (src->height > 4096 || (blend && blend->height > 4096)) return;
  RotatedBlitGeometry g;
  if (ComputeRotatedBlitGeometry(src->width, src->height, cx, cy, angle, scale, 0, &g) < 0) return;
  for (int j = 0; j < g.box.bottom - g.box.top; ++j)
    for (int i = 0; i < g.box.right - g.box.left; ++i) {
      const uint32_t u = g.u0 + uint32_t(j) * g.rowU + uint32_t(i) * g.du;
      const uint32_t v = g.v0 + uint32_t(j) * g.rowV + uint32_t(i) * g.dv;
      // Coordinates carry 18 fraction bits. Stepping below 0 wraps to a huge unsigned value, so
      // one comparison covers both ends.
      if (u >= uint32_t(src->width) << 18 || v >= uint32_t(src->height) << 18) continue;
      DrawAt(k, dest, g.box.left + i, g.box.top + j, src, int(u >> 18), int(v >> 18), blend);
    }
}

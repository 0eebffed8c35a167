// Rotated blit kernel: a whole source MEMIMG rotated and scaled about a centre,
// mapped backwards from the destination in 14.18 fixed point, nearest neighbour.
#include <algorithm>
#include <cmath>

#include "engine/softrender/blit_pixel.h"
#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_clip.h"
#include "engine/system/strings.h"

namespace {

constexpr int MaxRotatedRows = 4096;  // size of the row tables
constexpr int MaxRotatedWidth = 8191; // widest source a 14.18 position can hold
constexpr float FixOne = 262144.0f;

const uint8_t* SourceRowTable[MaxRotatedRows];
const uint8_t* BlendRowTable[MaxRotatedRows];

int32_t FixedPart(float v) { return FloatToInt(v * FixOne); }

// Truncated quotient of a 32-bit product sum by the scale.
int32_t ScaledPosition(uint32_t sum, float scale) {
  return FloatToInt(float(double(int32_t(sum)) / double(scale)));
}

}  // namespace

int ComputeRotatedBlitGeometry(int sourceWidth, int sourceHeight, int centerX, int centerY,
                               float angle, float scale, int cornersOnly,
                               RotatedBlitGeometry* out) {
  if (!std::isfinite(angle) || !std::isfinite(scale) || scale == 0.0f) return -1;
  if (sourceWidth < 0 || sourceHeight < 0 || sourceWidth > MaxRotatedWidth ||
      sourceHeight > MaxRotatedWidth)
    return -1;
  float sinN, cosN, sinP, cosP;
  ComputeSinCos(-angle, &sinN, &cosN);
  ComputeSinCos(angle, &sinP, &cosP);
  const int32_t sn = FixedPart(sinN), cn = FixedPart(cosN);
  const int32_t sp = FixedPart(sinP), cp = FixedPart(cosP);

  const float hw = float(double(uint32_t(sourceWidth)) * double(scale) * 0.5);
  const float hh = float(double(uint32_t(sourceHeight)) * double(scale) * 0.5);
  const float c = float(cp), s = float(sp);
  const float chw = c * hw, shw = s * hw, chh = c * hh, shh = s * hh;
  const uint32_t ox = uint32_t(centerX) << 18, oy = uint32_t(centerY) << 18;
  auto corner = [&](int i, float x, float y) {
    out->corners[i][0] = int32_t(uint32_t(FloatToInt(x)) + ox);
    out->corners[i][1] = int32_t(uint32_t(FloatToInt(y)) + oy);
  };
  corner(0, -chw + shh, -chh - shw);
  corner(1, -chw - shh, chh - shw);
  corner(2, chw - shh, chh + shw);
  corner(3, chw + shh, -chh + shw);
  if (cornersOnly) return 0;

  out->du = uint32_t(FloatToInt(c / scale));
  out->dv = uint32_t(FloatToInt(float(sn) / scale));

  int32_t minX = out->corners[0][0], maxX = minX, minY = out->corners[0][1], maxY = minY;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, out->corners[i][0]);
    maxX = std::max(maxX, out->corners[i][0]);
    minY = std::min(minY, out->corners[i][1]);
    maxY = std::max(maxY, out->corners[i][1]);
  }
  RECT box{minX / 262144 - 2, minY / 262144 - 2, maxX / 262144 + 4, maxY / 262144 + 4};
  ClipMemImgRect(&box, &SoftSettings.drawArea);
  if (box.left == box.right || box.top == box.bottom) return -1;
  out->box = box;

  const uint32_t halfU = uint32_t(sourceWidth >> 1) << 18, halfV = uint32_t(sourceHeight >> 1) << 18;
  auto posU = [&](int x, int y) {
    const uint32_t dx = uint32_t(x) - uint32_t(centerX), dy = uint32_t(y) - uint32_t(centerY);
    return uint32_t(ScaledPosition(dx * uint32_t(cn) - dy * uint32_t(sn), scale)) + halfU;
  };
  auto posV = [&](int x, int y) {
    const uint32_t dx = uint32_t(x) - uint32_t(centerX), dy = uint32_t(y) - uint32_t(centerY);
    return uint32_t(ScaledPosition(dx * uint32_t(sn) + dy * uint32_t(cn), scale)) + halfV;
  };
  out->u0 = posU(box.left, box.top);
  out->v0 = posV(box.left, box.top);
  const int32_t rows = box.bottom - box.top;
  out->rowU = uint32_t(int32_t(posU(box.left, box.bottom) - out->u0) / rows);
  out->rowV = uint32_t(int32_t(posV(box.left, box.bottom) - out->v0) / rows);
  out->limitU = uint32_t(sourceWidth) << 18;
  out->limitV = uint32_t(sourceHeight) << 18;
  return 0;
}

namespace softblit {
namespace {

struct RotateJob {
  uint8_t* dst;  // box's top-left destination pixel
  int dstPitch;
  int width, height;
  RotatedBlitGeometry geo;
  const uint8_t* palette;
  uint32_t key;
  PixelCtx px;
};

template <int Bits, Src S, Op O, bool G, bool W, bool K>
void RotateRows(const RotateJob& j) {
  using SP = SrcPix<Bits, S>;
  constexpr int db = Fmt<Bits>::bytes;
  const RotatedBlitGeometry& g = j.geo;
  uint32_t ur = g.u0, vr = g.v0;
  for (int y = 0; y < j.height; ++y, ur += g.rowU, vr += g.rowV) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    uint32_t u = ur, v = vr;
    for (int x = 0; x < j.width; ++x, dp += db, u += g.du, v += g.dv) {
      if (u >= g.limitU || v >= g.limitV) continue;
      const uint32_t col = u >> 18, row = v >> 18;
      const uint32_t w = G ? BlendImageWeightTable[BlendRowTable[row][col]] : 0;
      DrawSourcePixel<Kernel::Rotated, Bits, S, O, G, W, K>(j.px, dp, SourceRowTable[row] + col * SP::stride,
                                                            j.palette, j.key, w);
    }
  }
}

template <int Bits, Src S>
void DispatchRotate(const RotateJob& j, int mode, bool g, bool w, bool k) {
  Op op;
  if (GeneralRule(mode, j.px.p, &op) < 0) return;
  auto run = [&](auto G, auto W, auto K) {
    switch (op) {
      case Op::Mode0: RotateRows<Bits, S, Op::Mode0, G.value, W.value, K.value>(j); break;
      case Op::Mode1: RotateRows<Bits, S, Op::Mode1, G.value, W.value, K.value>(j); break;
      case Op::Add: RotateRows<Bits, S, Op::Add, G.value, W.value, K.value>(j); break;
      case Op::Sub: RotateRows<Bits, S, Op::Sub, G.value, W.value, K.value>(j); break;
      case Op::Mul4: RotateRows<Bits, S, Op::Mul4, G.value, W.value, K.value>(j); break;
      case Op::Inv10: RotateRows<Bits, S, Op::Inv10, G.value, W.value, K.value>(j); break;
      case Op::Mul11: RotateRows<Bits, S, Op::Mul11, G.value, W.value, K.value>(j); break;
      default: break;
    }
  };
  WithFlags(g, w, k, run);
}

}  // namespace
}  // namespace softblit

void RenderMemImgRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                         float scale, int transparency, int turn, const MEMIMG* blendImage) {
  using namespace softblit;
  if (!CanDraw(dest, source, blendImage)) return;
  RotateJob j;
  if (turn) {
    if (ComputeRotatedBlitGeometry(source->width, source->height, centerX, centerY, angle, scale, 1,
                                   &j.geo) < 0)
      return;
    const int order[4] = {3, 0, 2, 1};
    int32_t corners[8];
    for (int i = 0; i < 4; ++i) {
      corners[2 * i] = j.geo.corners[order[i]][0] / 262144;
      corners[2 * i + 1] = j.geo.corners[order[i]][1] / 262144;
    }
    RenderMemImgQuad(dest, source, corners, transparency, blendImage);
    return;
  }
  if (source->height > MaxRotatedRows || (blendImage && blendImage->height > MaxRotatedRows)) return;
  if (ComputeRotatedBlitGeometry(source->width, source->height, centerX, centerY, angle, scale, 0,
                                 &j.geo) < 0)
    return;
  const MemImgBase* sb = source->base;
  for (int r = 0; r < source->height; ++r) SourceRowTable[r] = source->pixels + size_t(r) * sb->pitch;
  if (blendImage)
    for (int r = 0; r < blendImage->height; ++r)
      BlendRowTable[r] = blendImage->pixels + size_t(r) * blendImage->base->pitch;

  const RECT& box = j.geo.box;
  j.dst = dest->pixels + size_t(box.top) * dest->base->pitch + size_t(box.left) * dest->base->pixelBytes;
  j.dstPitch = dest->base->pitch;
  j.width = box.right - box.left;
  j.height = box.bottom - box.top;
  j.palette = sb->paletteBlock;
  j.key = sb->colorKey;
  j.px = MakePixelCtx();

  const bool g = blendImage != nullptr;
  const bool w = SoftTintIsWhite();
  const bool k = transparency != 0;
  const int mode = SoftSettings.blendMode;
  const bool is32 = sb->format == MemImgFormat_XRGB8;
  if (sb->paletted) {
    if (!j.palette) return;
    is32 ? DispatchRotate<32, Src::Paletted>(j, mode, g, w, k) : DispatchRotate<16, Src::Paletted>(j, mode, g, w, k);
  } else if (sb->alpha) {
    is32 ? DispatchRotate<32, Src::Alpha>(j, mode, g, w, k) : DispatchRotate<16, Src::Alpha>(j, mode, g, w, k);
  } else {
    is32 ? DispatchRotate<32, Src::Direct>(j, mode, g, w, k) : DispatchRotate<16, Src::Direct>(j, mode, g, w, k);
  }
}

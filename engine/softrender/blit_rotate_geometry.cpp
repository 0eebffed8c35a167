// Geometry of the rotated blit: sine and cosine in 14.18, the four corners, the
// scanned box and the source position stepping.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/soft_clip.h"
#include "engine/softrender/soft_settings.h"
#include "engine/system/strings.h"

namespace {

constexpr int MaxRotatedWidth = 8191;  // widest source a 14.18 position can hold
constexpr float FixOne = 262144.0f;

int32_t FixedPart(float v) { return FloatToInt(v * FixOne); }

// Truncated quotient of a product sum by the scale.
int32_t ScaledPosition(int64_t sum, float scale) {
  return FloatToInt(float(double(sum) / double(scale)));
}

// A 14.18 corner from its offset and the centre, in 64 bits: a zoomed sprite's corners
// may lie far past the 14.18 span while it covers the screen; only its clipped box is
// scanned, and positions inside that box are relative to the centre.
int64_t CornerPart(float offset, int centre) {
  constexpr double kLimit = 4.0e18;
  const double v = double(offset) + double(centre) * double(FixOne);
  return int64_t(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v);
}

LONG BoxSide(int64_t v) {
  constexpr int64_t kLo = INT32_MIN, kHi = INT32_MAX;
  return LONG(v < kLo ? kLo : v > kHi ? kHi : v);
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
  // Half sizes beyond the float range have no corners to place.
  if (!std::isfinite(chw) || !std::isfinite(shw) || !std::isfinite(chh) || !std::isfinite(shh))
    return -1;
  auto corner = [&](int i, float x, float y) {
    out->corners[i][0] = CornerPart(std::trunc(x), centerX);
    out->corners[i][1] = CornerPart(std::trunc(y), centerY);
  };
  corner(0, -chw + shh, -chh - shw);
  corner(1, -chw - shh, chh - shw);
  corner(2, chw - shh, chh + shw);
  corner(3, chw + shh, -chh + shw);
  if (cornersOnly) return 0;

  out->du = uint32_t(FloatToInt(c / scale));
  out->dv = uint32_t(FloatToInt(float(sn) / scale));

  int64_t minX = out->corners[0][0], maxX = minX, minY = out->corners[0][1], maxY = minY;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, out->corners[i][0]);
    maxX = std::max(maxX, out->corners[i][0]);
    minY = std::min(minY, out->corners[i][1]);
    maxY = std::max(maxY, out->corners[i][1]);
  }
  RECT box{BoxSide(minX / 262144 - 2), BoxSide(minY / 262144 - 2), BoxSide(maxX / 262144 + 4),
           BoxSide(maxY / 262144 + 4)};
  ClipMemImgRect(&box, &SoftSettings.drawArea);
  if (box.left == box.right || box.top == box.bottom) return -1;
  out->box = box;

  // Unscaled, the source's middle pixel (the integer halves) lands on the centre pixel.
  // Scaled up, the picture is centred on the centre pixel's top-left corner, as on
  // Direct3D, and each pixel samples the source under its own centre: an odd-sized
  // source keeps its exact half there.
  // A negative scale is the same picture turned by a half turn about the same point.
  const bool centred = scale != 1.0f && scale != -1.0f;
  const uint32_t halfU = centred ? uint32_t(sourceWidth) << 17 : uint32_t(sourceWidth >> 1) << 18;
  const uint32_t halfV = centred ? uint32_t(sourceHeight) << 17 : uint32_t(sourceHeight >> 1) << 18;
  const uint32_t pixelU = centred ? uint32_t((cn - sn) / 2) : 0, pixelV = centred ? uint32_t((sn + cn) / 2) : 0;
  // The box's pixels may lie more than 8192 pixels from a far centre: the sums are taken
  // in 64 bits, where 32 would wrap.
  auto posU = [&](int x, int y) {
    const int64_t dx = int64_t(x) - centerX, dy = int64_t(y) - centerY;
    return uint32_t(ScaledPosition(dx * cn - dy * sn + int32_t(pixelU), scale)) + halfU;
  };
  auto posV = [&](int x, int y) {
    const int64_t dx = int64_t(x) - centerX, dy = int64_t(y) - centerY;
    return uint32_t(ScaledPosition(dx * sn + dy * cn + int32_t(pixelV), scale)) + halfV;
  };
  out->u0 = posU(box.left, box.top);
  out->v0 = posV(box.left, box.top);
  const int32_t rows = box.bottom - box.top;
  out->rowU = uint32_t(int32_t(posU(box.left, box.bottom) - out->u0) / rows);
  out->rowV = uint32_t(int32_t(posV(box.left, box.bottom) - out->v0) / rows);
  // Scaled, a pixel centre can fall exactly on the picture's edge (an odd size at scale
  // 3); the stepped position, truncated each step, must not decide which side it lies:
  // nudged a sixty-fourth of a pixel towards the bottom right, the left and top edges
  // stay in and the right and bottom ones out, as the device's fill rule has it.
  if (centred) {
    out->u0 += uint32_t((int32_t(out->du) + int32_t(out->rowU)) / 64);
    out->v0 += uint32_t((int32_t(out->dv) + int32_t(out->rowV)) / 64);
  }
  out->limitU = uint32_t(sourceWidth) << 18;
  out->limitV = uint32_t(sourceHeight) << 18;
  return 0;
}

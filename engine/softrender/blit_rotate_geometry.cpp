// Geometry of the rotated blit: sine and cosine in 14.18, the four corners, the
// scanned box and the source position stepping.
#include <algorithm>
#include <cmath>

#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/soft_clip.h"
#include "engine/softrender/soft_settings.h"
#include "engine/system/strings.h"

namespace {

constexpr int MaxRotatedWidth = 8191;  // widest source a 14.18 position can hold
constexpr float FixOne = 262144.0f;

int32_t FixedPart(float v) { return FloatToInt(v * FixOne); }

// Truncated quotient of a 32-bit product sum by the scale.
int32_t ScaledPosition(uint32_t sum, float scale) {
  return FloatToInt(float(double(int32_t(sum)) / double(scale)));
}

// Positions in 14.18 span -8192..8191 pixels and wrap beyond. The corners are placed in
// double first: a sprite whose corners leave that span is not drawn (one wholly off the
// draw area has nothing to show; a wrapped one would land elsewhere on the screen).
bool CornersFitFixedPoint(int centerX, int centerY, float chw, float shw, float chh,
                          float shh) {
  const double ex = (std::fabs(double(chw)) + std::fabs(double(shh))) / double(FixOne);
  const double ey = (std::fabs(double(chh)) + std::fabs(double(shw))) / double(FixOne);
  auto inside = [](double v) { return v >= -8192.0 && v < 8192.0; };
  return inside(double(centerX) - ex) && inside(double(centerX) + ex) &&
         inside(double(centerY) - ey) && inside(double(centerY) + ey);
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
  if (!CornersFitFixedPoint(centerX, centerY, chw, shw, chh, shh)) return -1;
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

  // Unscaled, the source's middle pixel (the integer halves) lands on the centre pixel.
  // Scaled up, the picture is centred on the centre pixel's top-left corner, as on
  // Direct3D, and each pixel samples the source under its own centre: an odd-sized
  // source keeps its exact half there.
  const bool centred = scale > 0.0f && scale != 1.0f;
  const uint32_t halfU = centred ? uint32_t(sourceWidth) << 17 : uint32_t(sourceWidth >> 1) << 18;
  const uint32_t halfV = centred ? uint32_t(sourceHeight) << 17 : uint32_t(sourceHeight >> 1) << 18;
  const uint32_t pixelU = centred ? uint32_t((cn - sn) / 2) : 0, pixelV = centred ? uint32_t((sn + cn) / 2) : 0;
  auto posU = [&](int x, int y) {
    const uint32_t dx = uint32_t(x) - uint32_t(centerX), dy = uint32_t(y) - uint32_t(centerY);
    return uint32_t(ScaledPosition(dx * uint32_t(cn) - dy * uint32_t(sn) + pixelU, scale)) + halfU;
  };
  auto posV = [&](int x, int y) {
    const uint32_t dx = uint32_t(x) - uint32_t(centerX), dy = uint32_t(y) - uint32_t(centerY);
    return uint32_t(ScaledPosition(dx * uint32_t(sn) + dy * uint32_t(cn) + pixelV, scale)) + halfV;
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

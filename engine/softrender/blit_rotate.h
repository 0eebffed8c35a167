// Geometry of one rotated blit, shared by the kernel and its tests.
#pragma once
#include <cstdint>

#include "engine/softrender/memimg.h"

struct RotatedBlitGeometry {
  int64_t corners[4][2];  // 14.18: top-left, bottom-left, bottom-right, top-right
  RECT box;               // destination pixels scanned, clipped to the draw area
  uint32_t u0, v0;        // source position (14.18) of the box's top-left pixel
  uint32_t du, dv;        // per destination pixel
  uint32_t rowU, rowV;    // per destination row
  uint32_t limitU, limitV;  // source width and height in 14.18
};

// Fills the geometry; returns -1 when nothing is to be scanned (empty box, a scale of 0,
// a value that is not finite, or a source too large for 14.18 positions). With
// cornersOnly set it stops after the corners.
int ComputeRotatedBlitGeometry(int sourceWidth, int sourceHeight, int centerX, int centerY,
                               float angle, float scale, int cornersOnly,
                               RotatedBlitGeometry* out);

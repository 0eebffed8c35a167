// Plain, stretched and rotated blit kernels: draw a source MEMIMG into a destination
// MEMIMG under the current SoftRenderSettings (draw area, blend mode, tint), with
// colour key or source alpha and an optional blend graphic (one byte per pixel).
#pragma once
#include "engine/softrender/memimg.h"

void RenderMemImg(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparency,
                  const MEMIMG* blendImage);
// rect may be reversed on either axis: the image is then mirrored on that axis.
void RenderMemImgStretched(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparency,
                           const MEMIMG* blendImage);
void RenderMemImgRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                         float scale, int transparency, int turn, const MEMIMG* blendImage);

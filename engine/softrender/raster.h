// Rasterisers of the software renderer: textured and solid triangles, the image quad,
// filled rectangles, lines, line lists, circles and discs. Every kernel draws into a
// MEMIMG under the current SoftRenderSettings (draw area, blend mode and parameter,
// draw tint), writes nothing outside the draw area and reports nothing.
#pragma once
#include <cstdint>

#include "engine/softrender/memimg.h"
#include "engine/system/platform_types.h"

// One triangle corner: x, y in destination pixels, u, v in source pixels.
struct MemImgVertex {
  int32_t x, y, u, v;
};

// One line of a line list; `param` carries the caller's blend parameter and is not read.
struct MemImgLineSpec {
  int32_t x1, y1, x2, y2;
  int32_t color;
  int32_t param;
};

// Widest and tallest source the textured triangles draw (their 14.18 texture positions).
constexpr int kMaxTexturedSourceSide = 8192;

// Draws the triangle textured from `source`, or filled with `color` (a pixel value of the
// destination's format) when `source` is null. `transparency` selects the keyed loops and
// `blendImage` (one byte per pixel, at least as large as the source) weights each texel;
// both apply only with a source. The result carries no meaning.
int RenderTriangleToMemImg(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* vertices,
                           int transparency, const MEMIMG* blendImage, int color);

// Draws the whole source onto four corners (x, y pairs: top-left, top-right, bottom-left,
// bottom-right) as two textured triangles sharing the top-right to bottom-left diagonal.
void RenderMemImgQuad(MEMIMG* dest, const MEMIMG* source, const int32_t* corners, int transparency,
                      const MEMIMG* blendImage);

// Fills the rectangle (corners in any order; null: the whole destination) clipped to the
// draw area.
void RenderRectToMemImg(MEMIMG* dest, const RECT* rect, int color);

// One-pixel line from (x1, y1), drawn, to (x2, y2), not drawn.
void RenderLineToMemImg(MEMIMG* dest, int x1, int y1, int x2, int y2, int color);
void RenderLinesToMemImg(MEMIMG* dest, const MemImgLineSpec* lines, int count);

// Circle outline (fill 0) or filled disc (fill not 0) of radius r >= 0.
void RenderCircleToMemImg(MEMIMG* dest, int cx, int cy, int r, int color, int fill);

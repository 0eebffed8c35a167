// Entry points of the software screen that draw through the rasterisers (the rotated
// blit hands mirrored draws to the quad kernel).
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/strings.h"

int RenderGraphicQuadToSoftTarget(const MEMIMG* view, int x1, int y1, int x2, int y2, int x3,
                                  int y3, int x4, int y4, int transparency) {
  if (!SoftDrawTarget) return 0;
  const int w = view->width, h = view->height;
  // Two triangles sharing the top-right to bottom-left diagonal.
  const MemImgVertex first[3] = {{x1, y1, 0, 0}, {x2, y2, w, 0}, {x3, y3, 0, h}};
  const MemImgVertex second[3] = {{x2, y2, w, 0}, {x3, y3, 0, h}, {x4, y4, w, h}};
  RenderTriangleToMemImg(SoftDrawTarget, view, first, transparency, SoftBlendImage, 0);
  RenderTriangleToMemImg(SoftDrawTarget, view, second, transparency, SoftBlendImage, 0);
  return 0;
}

int RenderGraphicQuadFToSoftTarget(const MEMIMG* view, float x1, float y1, float x2, float y2,
                                   float x3, float y3, float x4, float y4, int transparency) {
  return RenderGraphicQuadToSoftTarget(view, FloatToInt(x1), FloatToInt(y1), FloatToInt(x2),
                                       FloatToInt(y2), FloatToInt(x3), FloatToInt(y3),
                                       FloatToInt(x4), FloatToInt(y4), transparency);
}

int FillBoxOnSoftTarget(int x1, int y1, int x2, int y2, uint32_t color) {
  if (!SoftDrawTarget) return 0;
  const RECT r{x1, y1, x2, y2};
  RenderRectToMemImg(SoftDrawTarget, &r, int(color));
  return 0;
}

int RenderGraphicRotatedToSoftTarget(const MEMIMG* view, float x, float y, double scale,
                                     double angle, int transparency, int turn) {
  if (!SoftDrawTarget) return 0;
  RenderMemImgRotated(SoftDrawTarget, view, FloatToInt(x), FloatToInt(y), float(angle), float(scale),
                      transparency, turn, SoftBlendImage);
  return 0;
}

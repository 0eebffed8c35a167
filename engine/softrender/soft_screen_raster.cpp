// Entry points of the software screen that draw through the rasterisers (the rotated
// blit hands mirrored draws to the quad kernel).
#include <climits>

#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/strings.h"

int RenderGraphicQuadToSoftTarget(const MEMIMG* view, int x1, int y1, int x2, int y2, int x3,
                                  int y3, int x4, int y4, int transparency) {
  if (!SoftDrawTarget) return 0;
  // The image quad's two triangles share the top-right to bottom-left diagonal, and both
  // read one copy of a source that shares bytes with the target, taken before either
  // draws (each triangle's own copy would show the second what the first drew).
  const int32_t corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
  RenderMemImgQuad(SoftDrawTarget, view, corners, transparency, SoftBlendImage);
  return 0;
}

namespace {

// A corner beyond the int range stays on its side of the screen (3.0e9 is far right, not
// the int range's left end), so a quad reaching that far still covers what lies between.
int SaturatedCorner(float v) {
  if (v >= 2147483520.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return FloatToInt(v);
}

}  // namespace

int RenderGraphicQuadFToSoftTarget(const MEMIMG* view, float x1, float y1, float x2, float y2,
                                   float x3, float y3, float x4, float y4, int transparency) {
  return RenderGraphicQuadToSoftTarget(view, SaturatedCorner(x1), SaturatedCorner(y1),
                                       SaturatedCorner(x2), SaturatedCorner(y2),
                                       SaturatedCorner(x3), SaturatedCorner(y3),
                                       SaturatedCorner(x4), SaturatedCorner(y4), transparency);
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

// The image quad: a whole source drawn onto four free corners as two textured triangles
// that share the diagonal from the top-right to the bottom-left corner (its pixels are
// drawn by both, so a blending mode blends them twice).
#include <cstdint>

#include "engine/softrender/raster.h"
#include "engine/softrender/soft_clip.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/source_copy.h"

namespace {

LONG SaturateToLong(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : LONG(v);
}

}  // namespace

void RenderMemImgQuad(MEMIMG* dest, const MEMIMG* source, const int32_t* corners, int transparency,
                      const MEMIMG* blendImage) {
  if (!dest || !source || !corners) return;
  int32_t c[8];
  for (int i = 0; i < 8; ++i) c[i] = corners[i];

  // Bounding box widened by a margin, only to skip quads that miss the draw area.
  int64_t minX = c[0], maxX = c[0], minY = c[1], maxY = c[1];
  for (int i = 1; i < 4; ++i) {
    minX = c[2 * i] < minX ? c[2 * i] : minX;
    maxX = c[2 * i] > maxX ? c[2 * i] : maxX;
    minY = c[2 * i + 1] < minY ? c[2 * i + 1] : minY;
    maxY = c[2 * i + 1] > maxY ? c[2 * i + 1] : maxY;
  }
  RECT box;
  box.left = SaturateToLong(minX - 2);
  box.top = SaturateToLong(minY - 2);
  box.right = SaturateToLong(maxX + 4);
  box.bottom = SaturateToLong(maxY + 4);
  const RECT area = SoftSettings.drawArea;
  ClipMemImgRect(&box, &area);
  if (box.left == box.right || box.top == box.bottom) return;
  // Both triangles read the source as it was before the call, also where it shares
  // bytes with the box they draw.
  softrender::SourceCopy copy;
  const bool drawn = IsMemImgViewInsideBase(source) && source->width <= kMaxTexturedSourceSide &&
                     source->height <= kMaxTexturedSourceSide;
  if (drawn) source = copy.Take(source, softrender::BoxRange(dest, box));
  if (!source) return;

  const int32_t w = source->width, h = source->height;
  const MemImgVertex first[3] = {{c[0], c[1], 0, 0}, {c[2], c[3], w, 0}, {c[4], c[5], 0, h}};
  RenderTriangleToMemImg(dest, source, first, transparency, blendImage, 0);
  const MemImgVertex second[3] = {{c[2], c[3], w, 0}, {c[4], c[5], 0, h}, {c[6], c[7], w, h}};
  RenderTriangleToMemImg(dest, source, second, transparency, blendImage, 0);
}

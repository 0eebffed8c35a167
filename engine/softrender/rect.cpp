// The filled rectangle: normalised, clipped to the draw area and filled row by row with
// the solid rule of the current blend mode. Every scene's fade runs through it.
#include <cstddef>
#include <cstring>

#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"
#include "engine/softrender/soft_clip.h"

namespace raster {
namespace {

// Mode 0 stores the colour; the 16-bit form writes pairs of pixels as one doubled word.
void FillCopy32(uint8_t* row, ptrdiff_t pitch, int32_t width, int32_t height, uint32_t color) {
  for (int32_t y = 0; y < height; ++y, row += pitch) {
    uint8_t* p = row;
    for (int32_t x = 0; x < width; ++x, p += 4) Store32(p, color);
  }
}

void FillCopy16(uint8_t* row, ptrdiff_t pitch, int32_t width, int32_t height, uint32_t color) {
  const uint32_t pair = color | color << 16;
  for (int32_t y = 0; y < height; ++y, row += pitch) {
    uint8_t* p = row;
    for (int32_t x = 0; x + 1 < width; x += 2, p += 4) Store32(p, pair);
    if (width & 1) Store16(p, color);
  }
}

}  // namespace
}  // namespace raster

void RenderRectToMemImg(MEMIMG* dest, const RECT* rect, int color) {
  using namespace raster;
  if (!dest || !dest->base) return;
  const MemImgBase* db = dest->base;
  if (db->paletted == 1 || db->alpha == 1) return;
  RECT r;
  if (!rect) {
    r = RECT{0, 0, dest->width, dest->height};
  } else {
    r.left = rect->left < rect->right ? rect->left : rect->right;
    r.right = rect->left < rect->right ? rect->right : rect->left;
    r.top = rect->top < rect->bottom ? rect->top : rect->bottom;
    r.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
  }
  const DrawState st = ReadDrawState();
  if (AreaEmpty(st.area)) return;
  ClipMemImgRect(&r, &st.area);
  const int32_t width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  const int format = db->format;
  if (format != 0 && format != 1) return;
  const uint32_t prepared = PrepareColorByShifts(st, format, uint32_t(color));
  const int rule = RuleFor(st.mode, uint32_t(st.param));
  const ptrdiff_t pitch = db->pitch;
  const int bytes = format == 1 ? 4 : 2;
  uint8_t* const first = dest->pixels + r.top * pitch + ptrdiff_t(r.left) * bytes;
  if (rule == 0) {
    if (format == 1)
      FillCopy32(first, pitch, width, height, prepared);
    else
      FillCopy16(first, pitch, width, height, prepared);
    return;
  }
  const SolidCtx c = MakeSolidCtx(st, format, prepared);
  VisitSolidRule(format, rule, [&](auto ruleTag) {
    using Rule = decltype(ruleTag);
    uint8_t* row = first;
    for (int32_t y = 0; y < height; ++y, row += pitch) ApplySolidSpan<Rule>(c, row, width);
  });
}

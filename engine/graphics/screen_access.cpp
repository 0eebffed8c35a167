#include "engine/graphics/screen_access.h"

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_readback.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"

namespace {

enum class OpenAccess { None, Software, Direct3D };
OpenAccess g_open = OpenAccess::None;

bool OrderedInside(const RECT& r, int width, int height) {
  return r.left >= 0 && r.left < r.right && r.top >= 0 && r.top < r.bottom && r.right <= width && r.bottom <= height;
}

// The software image a target names: a graphic's view, else the software screen.
const MEMIMG* SoftImageOf(const GraphicRecord* graphic) {
  if (graphic != nullptr) return graphic->storage != nullptr && graphic->storage->desc.software ? &graphic->view : nullptr;
  return &PrimarySurfaceMemImg;
}

// The software image itself: the rectangle's first pixel, its pitch and format.
int ViewSoftImage(const RECT& rect, PixelImage* out, const GraphicRecord* graphic) {
  const MEMIMG* image = SoftImageOf(graphic);
  if (image == nullptr || !IsMemImgValid(image) || image->base->colorFormat == nullptr) return -1;
  // The rectangle must lie inside the image the pointer is taken from.
  if (!OrderedInside(rect, image->width, image->height)) return -1;
  const ColorFormat& format = *image->base->colorFormat;
  *out = PixelImage{};
  out->format = format;
  out->width = rect.right - rect.left;
  out->height = rect.bottom - rect.top;
  out->pitch = image->base->pitch;
  out->pixels = image->pixels + static_cast<ptrdiff_t>(format.bytesPerPixel) * rect.left +
                static_cast<ptrdiff_t>(image->base->pitch) * rect.top;
  return 0;
}

}  // namespace

int BeginScreenPixelAccess(const RECT* rect, PixelImage* out, int target, int readOnly, int tile) {
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (rect == nullptr || out == nullptr || g_open != OpenAccess::None) return -1;  // one access at a time
  const GraphicsSettings& s = Settings();
  if (target == -1) target = s.drawTarget;
  const GraphicRecord* graphic = GetGraphicRecord(target);
  // A loading graphic's storage and record are its job's until the load ends.
  if (graphic == nullptr && IsValidGraphicHandle(target)) return -1;
  // A named graphic's own size bounds the rectangle: a derived graphic or a cell shares
  // its surface with pixels that are not its own.
  const int width = graphic != nullptr ? graphic->width : s.targetWidth;
  const int height = graphic != nullptr ? graphic->height : s.targetHeight;
  if (!OrderedInside(*rect, width, height)) return -1;
  if (!GraphicsSystem().direct3DInUse) {
    if (ViewSoftImage(*rect, out, graphic) != 0) return -1;
    g_open = OpenAccess::Software;
    return 0;
  }
  if (G_D3D_LockScreenRect(rect, out, graphic, readOnly, tile) != 0) return -1;
  g_open = OpenAccess::Direct3D;
  return 0;
}

int EndScreenPixelAccess() {
  if (g_open == OpenAccess::Direct3D) G_D3D_UnlockScreenRect();
  g_open = OpenAccess::None;
  return 0;
}

int CopyScreenRectToGraphic(int source, int x1, int y1, int x2, int y2, int tx, int ty, int destination) {
  GraphicRecord* d = GetGraphicRecord(destination);
  if (d == nullptr) return -1;
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (tx < 0 || ty < 0) return -1;  // the copy would land before the graphic's first pixel
  const GraphicsSettings& s = Settings();
  if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || x2 > s.targetWidth || y2 > s.targetHeight) return -1;
  if (d->width < x2 - x1 + tx || d->height < y2 - y1 + ty) return -1;
  // A source graphic must hold the rectangle too, not only the current target.
  const GraphicRecord* from = GetGraphicRecord(source);
  if (from == nullptr && IsValidGraphicHandle(source)) return -1;  // still loading
  if (from != nullptr && (x2 > from->width || y2 > from->height)) return -1;
  if (d->storage == nullptr) return -1;
  const RECT rect{x1, y1, x2, y2};
  if (!d->storage->desc.software) return G_D3D_CopySurfaceRectToGraphic(source, &rect, tx, ty, destination);
  const MEMIMG* image = SoftImageOf(from);
  if (image == nullptr) return -1;
  return CopyMemImgRect(&d->view, image, &rect, tx, ty) < 0 ? -1 : 0;
}

int CopyGraphicRectToGraphic(int source, const RECT* rect, int tx, int ty, int destination) {
  const GraphicRecord* from = GetGraphicRecord(source);
  GraphicRecord* d = GetGraphicRecord(destination);
  if (rect == nullptr || from == nullptr || d == nullptr || from->storage == nullptr || d->storage == nullptr) return -1;
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (tx < 0 || ty < 0 || !OrderedInside(*rect, from->width, from->height)) return -1;
  if (d->width < rect->right - rect->left + tx || d->height < rect->bottom - rect->top + ty) return -1;
  const bool software = d->storage->desc.software != 0;
  if (software != (from->storage->desc.software != 0)) return -1;
  if (!software) return G_D3D_CopySurfaceRectToGraphic(source, rect, tx, ty, destination);
  return CopyMemImgRect(&d->view, &from->view, rect, tx, ty) < 0 ? -1 : 0;
}

int CaptureDrawScreenToGraphic(int x1, int y1, int x2, int y2, int graphic) {
  const GraphicRecord* r = GetGraphicRecord(graphic);
  if (r == nullptr || r->width != x2 - x1 || r->height != y2 - y1) return -1;
  return CopyScreenRectToGraphic(Settings().drawTarget, x1, y1, x2, y2, 0, 0, graphic);
}

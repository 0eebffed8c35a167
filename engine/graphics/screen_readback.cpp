#include "engine/graphics/screen_readback.h"

#include <cstring>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_calls.h"
#include "engine/image/pixel_image.h"

namespace {

constexpr uint32_t kFilterNone = 0;

struct PixelAccess {
  int open;
  void* locked;     // the surface the lock was taken on
  void* temporary;  // a system-memory copy we own, or null
};
PixelAccess g_access{};

// The surface behind a pixel access and its format: a graphic's draw tile (its
// render-target surface, else its level-0 surface), else the screen.
struct LockSource {
  int x, y;  // the graphic's place in the surface (0, 0 for the screen)
  void* surface;
  uint32_t format;
  int width, height;  // the surface's size, which the rectangle must fit
  RECT own;           // the part of the graphic (or screen) the surface holds
};

bool FindLockSource(const GraphicRecord* graphic, int tile, LockSource* out) {
  if (graphic == nullptr) {
    const ScreenSurfaceSet& s = ScreenSurfaces();
    const GraphicsSystemState& sys = GraphicsSystem();
    void* screen = s.subBackBuffer != nullptr ? s.subBackBuffer : s.backBuffer;
    *out = LockSource{0, 0, screen, D3DLayer().screenFormat, sys.screenWidth, sys.screenHeight,
                      RECT{0, 0, sys.screenWidth, sys.screenHeight}};
    return out->surface != nullptr;
  }
  const SharedImageRecord* storage = graphic->storage;
  if (storage == nullptr || storage->desc.software || tile < 0 || tile >= graphic->drawTileCount) return false;
  const GraphicDrawTile& d = GraphicDrawTiles(const_cast<GraphicRecord*>(graphic))[tile];
  const OrigTextureTile* t = d.tile;
  void* surface = t->renderTarget != nullptr ? t->renderTarget : t->surface;
  *out = LockSource{d.srcX - d.destX, d.srcY - d.destY, surface, D3DLayer().formatTable[storage->textureFormat], t->textureWidth,
                    t->textureHeight, RECT{d.destX, d.destY, d.destX + d.width, d.destY + d.height}};
  return out->surface != nullptr;
}

struct LockedBits {
  void* bits;
  int pitch;
};

// The device cannot lock a render target that is not lockable: copy the rectangle into a
// render target of its own, fetch that into system memory and lock the copy.
int LockThroughSystemCopy(const TextureCallTable& t, const DeviceCallTable& d, const LockSource& source, const RECT& rect,
                          uint32_t flags, LockedBits* locked) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  void* rt = nullptr;
  void* copy = nullptr;
  if (t.createRenderTarget(t.context, width, height, source.format, 0, 0, &rt) != 0)
    return GLog("バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
  if (t.createOffscreenSurface(t.context, width, height, source.format, &copy) != 0) {
    t.release(t.context, rt);
    return GLog("バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
  }
  int result = d.stretchRect(d.context, source.surface, &rect, rt, nullptr, kFilterNone);
  if (result == 0) result = t.getRenderTargetData(t.context, rt, copy);
  if (result == 0) result = t.lockSurface(t.context, copy, nullptr, flags, &locked->bits, &locked->pitch);
  t.release(t.context, rt);
  if (result != 0) {
    t.release(t.context, copy);
    return -1;
  }
  g_access.locked = copy;
  g_access.temporary = copy;
  return 0;
}

}  // namespace

int G_D3D_LockScreenRect(const RECT* given, PixelImage* out, const GraphicRecord* graphic, int readOnly, int tile) {
  if (g_access.open) return -1;
  const TextureCallTable* t = G_D3D_TextureCalls();
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  LockSource source{};
  if (t == nullptr || d == nullptr || !FindLockSource(graphic, tile, &source)) return -1;
  // The rectangle is the graphic's own and must lie in the tile's part of it (past it the
  // surface holds a parent's or a sibling's pixels); a derived graphic or a cell lies
  // away from the surface's origin.
  if (given->left < source.own.left || given->top < source.own.top || given->right > source.own.right ||
      given->bottom > source.own.bottom)
    return -1;
  const RECT moved{given->left + source.x, given->top + source.y, given->right + source.x, given->bottom + source.y};
  const RECT* rect = &moved;
  if (rect->right > source.width || rect->bottom > source.height) return -1;
  const ColorFormat* format = GetColorFormatForD3DFormat(source.format);
  if (format == nullptr) return -1;
  const uint32_t flags = readOnly ? kLockReadOnly : 0;
  LockedBits locked{};
  if (D3DLayer().backBufferLock && t->lockSurface(t->context, source.surface, rect, flags, &locked.bits, &locked.pitch) == 0) {
    g_access.locked = source.surface;
    g_access.temporary = nullptr;
  } else if (LockThroughSystemCopy(*t, *d, source, *rect, flags, &locked) != 0) {
    return -1;
  }
  std::memcpy(&out->format, format, sizeof(ColorFormat));
  out->width = rect->right - rect->left;
  out->height = rect->bottom - rect->top;
  out->pitch = locked.pitch;
  out->pixels = static_cast<uint8_t*>(locked.bits);
  out->mipCount = 0;
  g_access.open = 1;
  return 0;
}

int G_D3D_UnlockScreenRect() {
  if (!g_access.open) return 0;
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (t != nullptr && g_access.locked != nullptr) t->unlockSurface(t->context, g_access.locked);
  if (t != nullptr && g_access.temporary != nullptr) t->release(t->context, g_access.temporary);
  g_access = PixelAccess{};
  return 0;
}

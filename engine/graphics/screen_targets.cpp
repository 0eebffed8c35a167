#include "engine/graphics/screen_targets.h"

#include "engine/graphics/depth_targets.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/soft_screen.h"

namespace {

bool IsAcceptedSpecial(int target) { return target == -2 || target == -3 || target == -4 || target == -5; }

DeviceSurface ScreenSurface() {
  ScreenSurfaceSet& s = ScreenSurfaces();
  return s.subBackBuffer != nullptr ? s.subBackBuffer : s.backBuffer;
}

}  // namespace

int SelectDrawTarget(int target) {
  if (!GraphicsSystem().running) return -1;
  WaitForActiveWindow();
  const GraphicTableLockScope lock;  // a loading graphic's job moves its record
  // A graphic is a target only when its storage can be drawn into (and, in software,
  // carries no alpha channel); refusals leave everything as it was.
  GraphicRecord* graphic = ValidGraphicRecord(target);
  if (graphic != nullptr) {
    // A loading graphic's job still moves its record (a failed one deletes it, on its
    // loader thread), while the draws into a target use its record without the lock.
    // The current target again (a recovery applies it anew) may be reloading in place,
    // which moves nothing.
    if (graphic->pendingLoads > 0 && target != Settings().drawTarget) return -1;
    if (graphic->storage == nullptr || !graphic->storage->desc.drawable) return -1;
    if (!GraphicsSystem().direct3DInUse && graphic->view.base != nullptr && graphic->view.base->alpha) return -1;
    // The device draws into one surface at a time: a graphic held in several textures
    // (or a derived graphic across them) would take only its first tile's part.
    if (graphic->storage->desc.direct3D && graphic->drawTileCount != 1) return -1;
  } else if (!IsAcceptedSpecial(target)) {
    return -1;
  }

  // The mask follows the new target: off while it changes, back on afterwards.
  const int maskUse = IsMaskScreenInUse();
  SetMaskScreenUse(0);
  GraphicsSettings& s = Settings();
  const int oldTarget = s.drawTarget;
  s.drawTarget = target;
  int width = s.targetWidth, height = s.targetHeight;
  if (GetGraphicSize(target, &width, &height) == 0) s.targetWidth = width, s.targetHeight = height;

  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (GraphicsSystem().direct3DInUse && d != nullptr) {
    G_D3D_FlushVertexBatch(0);
    G_D3D_CloseScene();
    DeviceStateCache& c = StateCache();
    if (c.stage0Texture != nullptr || c.force) {
      G_D3D_FlushVertexBatch(0);
      c.textureDirty = 1;
      if (c.stage0Texture != nullptr) c.blendDirty = 1;
      c.stage0Texture = nullptr;
    }
    // What was drawn into a multisampled graphic reaches its texture only now.
    if (GraphicRecord* previous = ValidGraphicRecord(oldTarget); previous != nullptr && previous->drawTileCount > 0)
      G_D3D_ResolveRenderTarget(GraphicDrawTiles(previous)[0].tile);
    DeviceSurface surface = ScreenSurface();
    c.targetOriginX = c.targetOriginY = 0;
    if (graphic != nullptr) {
      const GraphicDrawTile& first = GraphicDrawTiles(graphic)[0];
      surface = first.tile->renderTarget != nullptr ? first.tile->renderTarget : first.tile->surface;
      // A derived graphic or a cell is drawn (and cleared) at its own place in the tile.
      c.targetOriginX = first.srcX;
      c.targetOriginY = first.srcY;
    }
    G_D3D_SetRenderTarget(surface);
    G_D3D_ApplyDepthBuffer();
  }
  if (!GraphicsSystem().direct3DInUse && graphic != nullptr) SoftDrawTarget = &graphic->view;
  else if (!GraphicsSystem().direct3DInUse && IsMemImgValid(&PrimarySurfaceMemImg)) SoftDrawTarget = &PrimarySurfaceMemImg;
  if (target == FrontScreen && ScreenSurfaces().armFrontScreenTimer != nullptr) ScreenSurfaces().armFrontScreenTimer();

  // A target of another size gets its whole area as draw area (the software kernels clip
  // to the draw area alone); -3 and -5 have no size of their own and keep theirs.
  int oldW = -1, oldH = -1, newW = -2, newH = -2;
  GetGraphicSize(oldTarget, &oldW, &oldH);
  const bool sized = GetGraphicSize(target, &newW, &newH) == 0;
  if (oldW == newW && oldH == newH) {
    RECT a = s.drawArea;
    SetDrawClipArea(a.left, a.top, a.right, a.bottom);
  } else if (sized) {
    SetDrawClipArea(0, 0, newW, newH);
  }

  Matrix44 identity;
  Mat4Identity(&identity);
  SetWorldMatrix(&identity);
  float w = static_cast<float>(s.targetWidth), h = static_cast<float>(s.targetHeight);
  Mat4Viewport(&s.viewportMatrix, w * 0.5f, h * 0.5f, w, h);
  Mat4Inverse(&s.inverseViewportMatrix, &s.viewportMatrix);
  SetCameraCenterPoint(w * 0.5f, h * 0.5f);
  float dist = static_cast<float>(s.targetHeight / 2) / 0.57735026f;
  Vec3f eye{w * 0.5f, h * 0.5f, -dist}, at{w * 0.5f, h * 0.5f, -dist + 1.0f}, up{0.0f, 1.0f, 0.0f};
  Matrix44 view;
  if (Mat4LookAt(&view, &eye, &at, &up) == 0) SetViewMatrix(&view);
  SetPerspectiveFov(1.0471976f);
  SetProjectionNearFar(dist * 0.1f, dist + 20000.0f);
  SetMaskScreenUse(maskUse);
  return 0;
}

int ClearDrawTarget(const RECT* rect) {
  CloseMaskRegion();
  GraphicsSettings& s = Settings();
  RECT clipped{};
  const RECT* use = nullptr;
  if (rect != nullptr && rect->left >= 0 && rect->top >= 0) {
    clipped = *rect;
    RECT bounds{0, 0, s.targetWidth, s.targetHeight};
    ClipRectToRect(&clipped, &bounds);
    if (clipped.left == clipped.right || clipped.top == clipped.bottom) return 0;
    use = &clipped;
  }
  const GraphicsEngineLink& link = EngineLink();
  if (!GraphicsSystem().direct3DInUse) {
    GraphicRecord* graphic = ValidGraphicRecord(s.drawTarget);
    MEMIMG* image = graphic != nullptr ? &graphic->view : &PrimarySurfaceMemImg;
    if (!IsMemImgValid(image) || image->base == nullptr || image->base->colorFormat == nullptr) return 0;
    uint32_t code = PackColorCode(image->base->colorFormat, link.backgroundRed & 0xFF, link.backgroundGreen & 0xFF,
                                  link.backgroundBlue & 0xFF, 0);
    FillMemImgRect(image, use, code);
    return 0;
  }
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return 0;
  G_D3D_FlushVertexBatch(0);
  G_D3D_CloseScene();
  // The clear is for the real target, not the mask screen.
  if (IsMaskScreenActive()) SelectMaskRenderTarget(0);
  G_D3D_SetViewportRect(0, 0, s.targetWidth, s.targetHeight);
  const GraphicsEngineLink& e = EngineLink();
  uint32_t color = (static_cast<uint32_t>(e.backgroundRed & 0xFF) << 16) + (static_cast<uint32_t>(e.backgroundGreen & 0xFF) << 8) +
                   static_cast<uint32_t>(e.backgroundBlue & 0xFF);
  // The rectangle is in the target's pixels, the device's in the surface's; without one
  // the device clears the viewport, which is the target's area.
  if (use != nullptr) {
    const DeviceStateCache& cache = StateCache();
    clipped = RECT{clipped.left + cache.targetOriginX, clipped.top + cache.targetOriginY,
                   clipped.right + cache.targetOriginX, clipped.bottom + cache.targetOriginY};
  }
  d->clear(d->context, use ? 1u : 0u, use, dc::kClearTarget, color, 1.0f, 0);
  if (G_D3D_ZBufferNeedsClear()) d->clear(d->context, use ? 1u : 0u, use, dc::kClearZBuffer, 0, 1.0f, 0);
  if (IsMaskScreenActive()) SelectMaskRenderTarget(1);
  const RECT& a = s.drawArea;
  G_D3D_SetViewportRect(a.left, a.top, a.right, a.bottom);
  return 0;
}

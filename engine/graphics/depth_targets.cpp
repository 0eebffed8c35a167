// The depth surface that serves the current draw target, the depth graphic setter, and
// the copy of a multisampled draw graphic into its texture.
#include "engine/graphics/depth_targets.h"

#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"

namespace {

// The first tile of a live Direct3D graphic, or null.
OrigTextureTile* FirstTile(int handle) {
  GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr || !r->storage->desc.direct3D || r->drawTileCount < 1) return nullptr;
  return GraphicDrawTiles(r)[0].tile;
}

// A depth graphic lends its depth surface only to targets it covers.
DeviceSurface LentDepthSurface(int depthGraphic, int targetWidth, int targetHeight) {
  const OrigTextureTile* tile = FirstTile(depthGraphic);
  int width = 0, height = 0;
  if (tile == nullptr || tile->depthSurface == nullptr || GetGraphicSize(depthGraphic, &width, &height) != 0) return nullptr;
  return width >= targetWidth && height >= targetHeight ? tile->depthSurface : nullptr;
}

DeviceSurface ChooseDepthSurface() {
  const MaskScreenState& mask = MaskScreen();
  if (IsMaskScreenActive() && mask.screenSurface != nullptr) return G_D3D_ScreenZBuffer();
  const GraphicsSettings& s = Settings();
  if (DeviceSurface lent = LentDepthSurface(s.depthGraphic, s.targetWidth, s.targetHeight)) return lent;
  if (ValidGraphicRecord(s.drawTarget) == nullptr) return G_D3D_ScreenZBuffer();
  const OrigTextureTile* own = FirstTile(s.drawTarget);
  if (own != nullptr && own->depthSurface != nullptr) return own->depthSurface;
  // A screen Z buffer smaller than the target would make every draw into it fail.
  const D3DLayerFlags& layer = D3DLayer();
  if (s.targetWidth > layer.zBufferWidth || s.targetHeight > layer.zBufferHeight) return nullptr;
  return G_D3D_ScreenZBuffer();
}

}  // namespace

int G_D3D_ApplyDepthBuffer() {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return 0;
  d->setDepthStencilSurface(d->context, ChooseDepthSurface());
  return 0;
}

int G_D3D_ResolveRenderTarget(OrigTextureTile* tile) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr || tile == nullptr || tile->renderTarget == nullptr || tile->surface == nullptr) return 0;
  d->stretchRect(d->context, tile->renderTarget, nullptr, tile->surface, nullptr, dc::kTexFilterNone);
  return 0;
}

int G_D3D_ResolveDrawTargetGraphic(int handle) {
  // The target may go by another name than the graphic read: a parent, a graphic derived
  // from it, a sibling; what matters is that they share the multisampled storage.
  const GraphicRecord* read = ValidGraphicRecord(handle);
  const GraphicRecord* target = ValidGraphicRecord(Settings().drawTarget);
  if (read == nullptr || target == nullptr || read->storage == nullptr || read->storage != target->storage) return 0;
  OrigTextureTile* tile = FirstTile(Settings().drawTarget);
  if (tile == nullptr || tile->renderTarget == nullptr) return 0;
  G_D3D_FlushVertexBatch(0);
  G_D3D_CloseScene();
  return G_D3D_ResolveRenderTarget(tile);
}

int HasGraphicOptionFlag(int handle) {
  const GraphicTableLockScope lock;
  const GraphicRecord* r = ValidGraphicRecord(handle);
  if (r == nullptr || r->storage == nullptr) return 0;
  return r->storage->desc.direct3D && r->storage->desc.multiSampleCount != 0 ? 1 : 0;
}

int SetDepthBufferGraphic(int graphic) {
  if (!GraphicsSystem().running) return -1;
  WaitForActiveWindow();
  const GraphicTableLockScope lock;  // a loading graphic's job moves its record
  GraphicRecord* r = ValidGraphicRecord(graphic);
  if (r != nullptr) {
    // A graphic serves as Z buffer only through the depth surface of its drawable storage.
    if (IsGraphicLoading(graphic) > 0 || r->storage == nullptr || !r->storage->desc.drawable) return -1;
    const OrigTextureTile* tile = FirstTile(graphic);
    if (tile == nullptr || tile->depthSurface == nullptr) return -1;
  }
  G_D3D_FlushVertexBatch(0);
  Settings().depthGraphic = graphic;
  return G_D3D_ApplyDepthBuffer();
}

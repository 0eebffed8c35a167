// The Direct3D side of copying a rectangle of the screen (or of a graphic's first tile)
// into a graphic at (tx, ty): drawable storage by a device copy, other storage through an
// upload. The front validates the rectangle and copies software storage itself.
#include "engine/graphics/screen_access.h"

#include <algorithm>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_calls.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"

namespace {

struct SourceSurface {
  IDirect3DSurface9* surface;
  uint32_t format;
  int x, y;  // a cell's or derived graphic's place in its tile
};

SourceSurface FindSource(int source) {
  GraphicRecord* g = GetGraphicRecord(source);
  if (g != nullptr && g->storage != nullptr && !g->storage->desc.software && g->drawTileCount > 0) {
    OrigTextureTile* t = GraphicDrawTiles(g)[0].tile;
    void* s = t->renderTarget != nullptr ? t->renderTarget : t->surface;
    const GraphicDrawTile& first = GraphicDrawTiles(g)[0];
    return SourceSurface{static_cast<IDirect3DSurface9*>(s), D3DLayer().formatTable[g->storage->textureFormat],
                         first.srcX, first.srcY};
  }
  D3DObjects& o = D3DObj();
  return SourceSurface{o.subBackBuffer != nullptr ? o.subBackBuffer : o.backBuffer, D3DLayer().screenFormat, 0, 0};
}

// Each draw tile of a drawable graphic takes the part of the rectangle that lands in it,
// at the tile's own place in its texture (a derived graphic does not start at 0; a
// graphic in several textures holds a rectangle across them).
int CopyIntoDrawTiles(IDirect3DDevice9* device, IDirect3DSurface9* from, const RECT& rect, int tx, int ty,
                      GraphicRecord* d) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  for (int i = 0; i < d->drawTileCount; ++i) {
    const GraphicDrawTile& tile = GraphicDrawTiles(d)[i];
    const int x1 = std::max(tx, tile.destX), x2 = std::min(tx + w, tile.destX + tile.width);
    const int y1 = std::max(ty, tile.destY), y2 = std::min(ty + h, tile.destY + tile.height);
    if (x1 >= x2 || y1 >= y2) continue;
    const RECT part{rect.left + x1 - tx, rect.top + y1 - ty, rect.left + x2 - tx, rect.top + y2 - ty};
    const RECT to{tile.srcX + x1 - tile.destX, tile.srcY + y1 - tile.destY, tile.srcX + x2 - tile.destX,
                  tile.srcY + y2 - tile.destY};
    if (FAILED(device->StretchRect(from, &part, static_cast<IDirect3DSurface9*>(tile.tile->surface), &to, D3DTEXF_NONE)))
      return -1;
  }
  return 0;
}

bool DrawTilesUse(GraphicRecord* d, IDirect3DSurface9* surface) {
  for (int i = 0; i < d->drawTileCount; ++i) {
    const OrigTextureTile* t = GraphicDrawTiles(d)[i].tile;
    if (t->surface == surface || t->renderTarget == surface) return true;
  }
  return false;
}

// The source's graphic when it is one held on the device, else null (the screen).
GraphicRecord* SourceGraphic(int source) {
  GraphicRecord* g = GetGraphicRecord(source);
  return g != nullptr && g->storage != nullptr && !g->storage->desc.software && g->drawTileCount > 0 ? g : nullptr;
}

// The rectangle (in the source's own pixels) gathered into a new surface of its own,
// from every draw tile of the source graphic that holds a part of it. Null on failure.
IDirect3DSurface9* GatherIntoTemporary(IDirect3DDevice9* device, int source, const SourceSurface& first,
                                       const RECT& given) {
  D3DSURFACE_DESC desc{};
  if (FAILED(first.surface->GetDesc(&desc))) return nullptr;
  const int w = given.right - given.left, h = given.bottom - given.top;
  IDirect3DSurface9* temporary = nullptr;
  if (FAILED(device->CreateRenderTarget(static_cast<UINT>(w), static_cast<UINT>(h), desc.Format, D3DMULTISAMPLE_NONE, 0,
                                        FALSE, &temporary, nullptr)))
    return nullptr;
  GraphicRecord* g = SourceGraphic(source);
  bool ok = true;
  if (g == nullptr) {
    const RECT all{0, 0, w, h};
    ok = SUCCEEDED(device->StretchRect(first.surface, &given, temporary, &all, D3DTEXF_NONE));
  }
  for (int i = 0; g != nullptr && ok && i < g->drawTileCount; ++i) {
    const GraphicDrawTile& tile = GraphicDrawTiles(g)[i];
    const int x1 = std::max<int>(given.left, tile.destX), x2 = std::min<int>(given.right, tile.destX + tile.width);
    const int y1 = std::max<int>(given.top, tile.destY), y2 = std::min<int>(given.bottom, tile.destY + tile.height);
    if (x1 >= x2 || y1 >= y2) continue;
    const RECT from{tile.srcX + x1 - tile.destX, tile.srcY + y1 - tile.destY, tile.srcX + x2 - tile.destX,
                    tile.srcY + y2 - tile.destY};
    const RECT to{x1 - given.left, y1 - given.top, x2 - given.left, y2 - given.top};
    void* surface = tile.tile->renderTarget != nullptr ? tile.tile->renderTarget : tile.tile->surface;
    ok = SUCCEEDED(device->StretchRect(static_cast<IDirect3DSurface9*>(surface), &from, temporary, &to, D3DTEXF_NONE));
  }
  if (ok) return temporary;
  temporary->Release();
  return nullptr;
}

// A rectangle of a device surface read into memory and uploaded into the graphic.
int UploadSurfaceRect(IDirect3DSurface9* surface, uint32_t d3dFormat, const RECT& rect, int tx, int ty, int destination,
                      const GraphicRecord* d) {
  const ColorFormat* format = GetColorFormatForD3DFormat(d3dFormat);
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (format == nullptr || t == nullptr) return -1;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  PixelImage image{};
  image.format = *format;
  image.width = w, image.height = h, image.pitch = w * format->bytesPerPixel;
  image.pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(image.pitch) * h, __FILE__, __LINE__));
  if (image.pixels == nullptr) return -1;
  int result = t->readSurface(t->context, surface, &rect, image.pixels, image.pitch, format->bytesPerPixel);
  if (result == 0) {
    RECT all{0, 0, w, h};
    result = TransferImageToGraphic(&image, destination, nullptr, nullptr, nullptr, &all, tx, ty, 0, nullptr,
                                    d->storage->desc.blendImage, 0, 0, 0);
  }
  FreeMem(image.pixels);
  return result;
}

}  // namespace

int G_D3D_CopySurfaceRectToGraphic(int source, const RECT* given, int tx, int ty, int destination) {
  GraphicRecord* d = GetGraphicRecord(destination);
  if (d == nullptr || d->storage == nullptr) return -1;
  const int w = given->right - given->left, h = given->bottom - given->top;
  if (w < 1 || h < 1 || tx < 0 || ty < 0 || d->width < w + tx || d->height < h + ty) return -1;
  D3DObjects& o = D3DObj();
  const SourceSurface src = FindSource(source);
  if (o.device == nullptr || src.surface == nullptr || d->drawTileCount < 1) return -1;
  const bool drawable = d->storage->desc.drawable != 0;
  // A source in several textures holds the rectangle across them; a source that is one
  // of the destination's surfaces cannot be copied into itself (the device's copy smears
  // where the rectangles overlap). Both go through a temporary surface.
  const GraphicRecord* from = SourceGraphic(source);
  if ((from != nullptr && from->drawTileCount > 1) || (drawable && DrawTilesUse(d, src.surface))) {
    IDirect3DSurface9* temporary = GatherIntoTemporary(o.device, source, src, *given);
    if (temporary == nullptr) return -1;
    const RECT all{0, 0, w, h};
    d = GetGraphicRecord(destination);
    const int result = drawable ? CopyIntoDrawTiles(o.device, temporary, all, tx, ty, d)
                                : UploadSurfaceRect(temporary, src.format, all, tx, ty, destination, d);
    temporary->Release();
    return result;
  }
  // The source rectangle moves to the source graphic's place as the destination's does.
  const RECT rect{given->left + src.x, given->top + src.y, given->right + src.x, given->bottom + src.y};
  if (drawable) return CopyIntoDrawTiles(o.device, src.surface, rect, tx, ty, d);
  return UploadSurfaceRect(src.surface, src.format, rect, tx, ty, destination, d);
}

// The one device call that no other table offers: an unfiltered copy of a rectangle
// between two surfaces (mask screens, movie graphics).
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/surface_copy.h"

int G_D3D_CopySurfaceRect(DeviceSurface from, DeviceSurface to, const RECT* rect) {
  IDirect3DDevice9* device = D3DObj().device;
  if (device == nullptr || from == nullptr || to == nullptr) return -1;
  const HRESULT hr = device->StretchRect(static_cast<IDirect3DSurface9*>(from), rect, static_cast<IDirect3DSurface9*>(to),
                                         rect, D3DTEXF_NONE);
  return SUCCEEDED(hr) ? 0 : -1;
}

int G_D3D_MoveSurfaceRect(const SurfaceRectMove& move) {
  IDirect3DDevice9* device = D3DObj().device;
  if (device == nullptr || move.from == nullptr || move.to == nullptr) return -1;
  const RECT& r = move.rect;
  const RECT to{move.toX, move.toY, move.toX + (r.right - r.left), move.toY + (r.bottom - r.top)};
  const HRESULT hr = device->StretchRect(static_cast<IDirect3DSurface9*>(move.from), &r,
                                         static_cast<IDirect3DSurface9*>(move.to), &to, D3DTEXF_NONE);
  return SUCCEEDED(hr) ? 0 : -1;
}

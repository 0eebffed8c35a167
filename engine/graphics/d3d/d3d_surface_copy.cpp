// The one device call that no other table offers: an unfiltered copy of a rectangle
// between two surfaces (mask screens).
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/surface_copy.h"

int G_D3D_CopySurfaceRect(DeviceSurface from, DeviceSurface to, const RECT* rect, int toX, int toY) {
  IDirect3DDevice9* device = D3DObj().device;
  if (device == nullptr || from == nullptr || to == nullptr) return -1;
  const RECT place{toX, toY, toX + (rect->right - rect->left), toY + (rect->bottom - rect->top)};
  const HRESULT hr = device->StretchRect(static_cast<IDirect3DSurface9*>(from), rect, static_cast<IDirect3DSurface9*>(to),
                                         &place, D3DTEXF_NONE);
  return SUCCEEDED(hr) ? 0 : -1;
}

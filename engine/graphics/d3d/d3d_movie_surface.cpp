// YUV surfaces of movie frames: off-screen plain surfaces in the default pool, so that
// the device can convert them while stretching them into a graphic's texture.
#include <initializer_list>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/movie_surface.h"

// Offers the device YV12, then YUY2, then UYVY, and keeps the first layout it will create. *fourcc
// tells the caller which layout to write; it stays 0 whenever null is returned, be it for want of
// a device or because all three were refused. The caller owns the surface and gives it back
// through G_D3D_ReleaseMovieYuvSurface.
void* G_D3D_CreateMovieYuvSurface(int width, int height, uint32_t* fourcc) {
  *fourcc = 0;
  IDirect3DDevice9* device = D3DObj().device;
  if (device == nullptr || !GraphicsSystem().direct3DInUse) return nullptr;
  for (uint32_t format : {kFourccYV12, kFourccYUY2, kFourccUYVY}) {
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                      static_cast<D3DFORMAT>(format), D3DPOOL_DEFAULT, &surface,
                                                      nullptr))) {
      *fourcc = format;
      return surface;
    }
  }
  return nullptr;
}

// Null for a null surface or a refused lock, with *pitch left untouched; only a non-null result
// needs the matching unlock.
uint8_t* G_D3D_LockMovieYuvSurface(void* surface, int* pitch) {
  D3DLOCKED_RECT locked;
  if (surface == nullptr || FAILED(static_cast<IDirect3DSurface9*>(surface)->LockRect(&locked, nullptr, 0)))
    return nullptr;
  *pitch = locked.Pitch;
  return static_cast<uint8_t*>(locked.pBits);
}

void G_D3D_UnlockMovieYuvSurface(void* surface) { static_cast<IDirect3DSurface9*>(surface)->UnlockRect(); }

void G_D3D_ReleaseMovieYuvSurface(void* surface) { static_cast<IDirect3DSurface9*>(surface)->Release(); }

/*
 * Creates, locks, releases and copies YUV surfaces through the device's call tables. Creation and
 * copying check the table entry they need before using it and move to the main thread by handing
 * over their own worker function; lock, unlock and release pass the loader-thread flag on to the
 * shared device calls instead.
 */
#include "engine/graphics/movie_surface.h"

#include <initializer_list>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_calls.h"
#include "engine/system/loader_threads.h"

namespace {

int CreateOn(int width, int height, uint32_t* fourcc, void** out, int loaderThread) {
  // The forwarded call passes 0 for loaderThread, so on the main thread it takes the direct path
  // below instead of forwarding again.
  if (loaderThread) return G_D3D_RunOnMainThread<int, int, uint32_t*, void**, int>(&CreateOn, width, height, fourcc, out, 0);
  *fourcc = 0;
  *out = nullptr;
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (t == nullptr || t->createYuvSurface == nullptr || !GraphicsSystem().direct3DInUse) return -1;
  for (uint32_t format : {kFourccYV12, kFourccYUY2, kFourccUYVY}) {
    void* surface = nullptr;
    // Both a zero result and a non-null surface are needed; otherwise the next format is tried, so
    // a device refusing YV12 can still give YUY2.
    if (t->createYuvSurface(t->context, width, height, format, &surface) == 0 && surface != nullptr) {
      *fourcc = format;
      *out = surface;
      return 0;
    }
  }
  return -1;
}

int CopyOn(const YuvRectCopy* copy, int) {
  const TextureCallTable* t = G_D3D_TextureCalls();
  if (t == nullptr || t->copyYuvRect == nullptr || copy->from == nullptr || copy->to == nullptr) return -1;
  return t->copyYuvRect(t->context, copy->from, &copy->rect, copy->to, copy->toX, copy->toY);
}

}  // namespace

void* G_D3D_CreateMovieYuvSurface(int width, int height, uint32_t* fourcc) {
  void* surface = nullptr;
  CreateOn(width, height, fourcc, &surface, IsOnLoaderThread());
  return surface;
}

uint8_t* G_D3D_LockMovieYuvSurface(void* surface, int* pitch) {
  DeviceLockedRect locked{};
  if (surface == nullptr || G_D3D_SurfaceLockRect(surface, &locked, nullptr, 0, IsOnLoaderThread()) != 0) return nullptr;
  *pitch = locked.pitch;
  return static_cast<uint8_t*>(locked.bits);
}

void G_D3D_UnlockMovieYuvSurface(void* surface) { G_D3D_SurfaceUnlockRect(surface, IsOnLoaderThread()); }

void G_D3D_ReleaseMovieYuvSurface(void* surface) { G_D3D_ReleaseObject(surface, IsOnLoaderThread()); }

int G_D3D_CopyMovieYuvRect(const YuvRectCopy& copy, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<const YuvRectCopy*, int>(&CopyOn, &copy, 0);
  return CopyOn(&copy, 0);
}

// YUV off-screen surfaces in the device's default pool, which movie frames are written
// into and the device converts while copying them into a graphic. The movie decoder
// calls these from whatever thread opens or shows the movie: on a loader thread each
// call runs on the main thread.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kFourccYV12 = MakeFourcc('Y', 'V', '1', '2');
constexpr uint32_t kFourccYUY2 = MakeFourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kFourccUYVY = MakeFourcc('U', 'Y', 'V', 'Y');

// A surface of the first of YV12, YUY2, UYVY the device takes (its FOURCC in *fourcc),
// or null (and 0) without a device or when none is taken.
void* G_D3D_CreateMovieYuvSurface(int width, int height, uint32_t* fourcc);
// The whole surface locked: its first byte and pitch, or null.
uint8_t* G_D3D_LockMovieYuvSurface(void* surface, int* pitch);
void G_D3D_UnlockMovieYuvSurface(void* surface);
void G_D3D_ReleaseMovieYuvSurface(void* surface);

// A rectangle of a YUV surface copied unscaled to a place of a texture's surface.
struct YuvRectCopy {
  void* from;
  RECT rect;  // in `from`
  void* to;
  int toX, toY;
};
// Copies it, converted by the device (on the main thread for a loader thread). 0 or -1
// (also without a device).
int G_D3D_CopyMovieYuvRect(const YuvRectCopy& copy, int loaderThread);

// Native stand-in of the movie YUV surfaces: no device, so frames go through RGB images.
#include "engine/graphics/movie_surface.h"

void* G_D3D_CreateMovieYuvSurface(int, int, uint32_t* fourcc) {
  *fourcc = 0;
  return nullptr;
}
uint8_t* G_D3D_LockMovieYuvSurface(void*, int*) { return nullptr; }
void G_D3D_UnlockMovieYuvSurface(void*) {}
void G_D3D_ReleaseMovieYuvSurface(void*) {}

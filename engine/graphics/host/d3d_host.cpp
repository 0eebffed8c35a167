// Native stand-ins of the Direct3D 9 back-end: no d3d9.dll on the host, so graphics
// start-up behaves as on a system without Direct3D unless a test starts a device of its
// own.
#include "engine/graphics/host/d3d_host.h"

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"

namespace {
int (*g_start)() = nullptr;
void (*g_release)() = nullptr;
void* g_subBackBuffer = nullptr;
}  // namespace

void SetHostDeviceStart(int (*start)()) { g_start = start; }
void SetHostDeviceRelease(void (*release)()) { g_release = release; }
void SetHostSubBackBuffer(void* surface) { g_subBackBuffer = surface; }

int G_D3D_StartDevice() {
  if (g_start != nullptr) return g_start();
  return GLog("d3d9.dll の読み込みに失敗しました\n");
}
// The layer is gone: no device, no screen surfaces (the renderer stays chosen).
int G_D3D_ReleaseAll() {
  if (g_release != nullptr) g_release();
  G_D3D_InstallDeviceCalls(nullptr);
  ScreenSurfaces().backBuffer = ScreenSurfaces().subBackBuffer = nullptr;
  StateCache().renderTarget = nullptr;
  return 0;
}
int G_D3D_SetupSubBackBuffer() {
  if (g_subBackBuffer == nullptr) return -1;
  ScreenSurfaces().subBackBuffer = g_subBackBuffer;
  return 0;
}
int G_D3D_WaitVBlank() { return 0; }

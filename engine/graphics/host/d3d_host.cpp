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

// A test's device keeps the real device's limits: a screen its surfaces cannot hold is
// refused as the device creation refuses it, and the software renderer is chosen.
int G_D3D_StartDevice() {
  if (g_start == nullptr) return GLog("d3d9.dll の読み込みに失敗しました\n");
  const int result = g_start();
  GraphicsSystemState& sys = GraphicsSystem();
  const D3DLayerFlags& l = D3DLayer();
  const int widthLimit = DeviceScreenSideLimit(static_cast<uint32_t>(l.maxTextureWidth));
  const int heightLimit = DeviceScreenSideLimit(static_cast<uint32_t>(l.maxTextureHeight));
  if (result != 0 || !sys.direct3DInUse || (sys.screenWidth <= widthLimit && sys.screenHeight <= heightLimit))
    return result;
  GLogFormat("画面サイズ %d x %d はデバイスの上限 %d x %d を超えています", sys.screenWidth, sys.screenHeight, widthLimit,
             heightLimit);
  G_D3D_ReleaseAll();
  sys.direct3DInUse = 0;
  return 0;
}
// The host's start is the whole layer: asking for the device again is starting it again.
int G_D3D_RetryDevice() {
  if (GraphicsSystem().direct3DInUse) return 0;
  G_D3D_StartDevice();
  return GraphicsSystem().direct3DInUse ? 0 : -1;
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

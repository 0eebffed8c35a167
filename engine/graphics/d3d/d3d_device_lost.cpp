// Asks the device whether it lost its resources (a windowed device can lose them too).
#include "engine/graphics/d3d/d3d_device_lost.h"

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"

int IsDirect3DDeviceLost() {
  IDirect3DDevice9* device = D3DObj().device;
  // A recovery that could not make the device, or all it held, again is still due.
  if (GraphicsSystem().deviceAwaited) return 1;
  if (device == nullptr) return 0;
  // The question is only answered outside a scene.
  G_D3D_CloseScene();
  return device->TestCooperativeLevel() != D3D_OK ? 1 : 0;
}

#include "engine/graphics/device_restore.h"

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/screen_present.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/screen_window.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/engine_state.h"

namespace {

DeviceRestoreHooks g_hooks{};

bool WithoutGraphics() { return SystemState().noGraphics != 0; }

// Everything that holds device memory goes before the device itself.
void ReleaseDeviceResources() {
  if (GraphicsSystem().direct3DInUse) {
    FreeMaskScreenResources();
    G_D3D_ReleaseAllTextures();
  }
  G_D3D_ReleaseAll();
}

struct KeptMatrices {
  Matrix44 view, projection, screenCenter;
};

}  // namespace

void G_D3D_SetDeviceRestoreHooks(const DeviceRestoreHooks* hooks) { g_hooks = hooks ? *hooks : DeviceRestoreHooks{}; }

int RegisterRestoreFunction(int (*function)()) {
  Settings().restoreFunction = function != nullptr ? function : ReloadGraphicsFromSources;
  return 0;
}

int RunRestoreFunction() {
  int (*restore)() = Settings().restoreFunction;
  (restore != nullptr ? restore : ReloadGraphicsFromSources)();
  RestoreModelTextures();
  RecreateAllFonts();
  return 0;
}

int ReleaseGraphicsDevice() {
  if (WithoutGraphics()) return 0;
  ReleaseDeviceResources();
  return 0;
}

int RecoverLostDevice() { return RestoreGraphicsAfterDeviceLoss(0, -1, -1, -1, -1); }

int RestoreGraphicsAfterDeviceLoss(int mode, int width, int height, int colorBits, int refreshRate) {
  if (g_hooks.beforeRelease != nullptr) g_hooks.beforeRelease(g_hooks.beforeReleaseUser);
  if (!WithoutGraphics()) ReleaseDeviceResources();
  GraphicsSystemState& g = GraphicsSystem();
  if (mode == 1) {
    g.screenWidth = width, g.screenHeight = height, g.colorBits = colorBits, g.refreshRate = refreshRate;
  } else {
    RestartInputDevices();
  }
  if (WithoutGraphics()) return 0;
  G_D3D_StartDevice();
  // When the device could not be made again the engine has no screen to draw on until
  // the next mode change: drawing then does nothing.
  if (!g.direct3DInUse) return 0;

  GraphicsSettings& s = Settings();
  G_D3D_RecreateDeviceResources();
  RestoreMaskScreen();
  const KeptMatrices kept{s.viewMatrix, s.projection, s.screenCenterMatrix};
  SelectDrawTarget(s.drawTarget);
  G_D3D_ResendAllStates();
  for (int i = 0; i < 2; ++i) {
    ClearDrawTarget(nullptr);
    PresentFrame(nullptr);
  }
  if (mode == 0) {
    RunRestoreFunction();
  } else {
    ReloadGraphicsFromSources();
    RestoreModelTextures();
    RecreateAllFonts();
  }
  if (g_hooks.afterRestore != nullptr) g_hooks.afterRestore(g_hooks.afterRestoreUser);
  G_D3D_ReapplyDrawStates();
  RebuildAllModelBaseBuffers();
  s.lighting.lightsLost = 1;
  if (mode == 0) {
    const RECT area = s.requestedArea;
    SetDrawClipArea(area.left, area.top, area.right, area.bottom);
    const Matrix44 world = s.worldMatrix;
    SetWorldMatrix(&world);
    SetViewMatrix(&kept.view);
    SetUserProjectionMatrix(&kept.projection);
    SetScreenCenterMatrix(&kept.screenCenter);
  }
  return 0;
}

int G_D3D_ReleaseAllTextures() {
  G_D3D_ReleaseTempTextures();
  G_D3D_ReleaseAllGraphicTextures();
  G_D3D_ReleaseBufferAndShaderObjects();
  G_D3D_ForgetCachedTextures();
  return 0;
}

int G_D3D_RecreateDeviceResources() {
  G_D3D_RecreateTempTextures();
  G_D3D_RecreateAllGraphicTextures();
  G_D3D_RecreateBufferAndShaderObjects();
  return 0;
}

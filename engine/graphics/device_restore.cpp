#include "engine/graphics/device_restore.h"

#include <optional>

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/screen_present.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/screen_window.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_upload.h"
#include "engine/sound/movie/movie.h"
#include "engine/system/engine_state.h"

namespace {

DeviceRestoreHooks g_hooks{};
int g_recoveriesBegun = 0;

bool WithoutGraphics() { return SystemState().noGraphics != 0; }

// Everything that holds device memory goes before the device itself. The mask's bytes
// stay for a device that comes back at the same size; the in-place mode change takes
// a screen of another size, and a mask of it.
void ReleaseDeviceResources(bool keepMaskBytes) {
  if (GraphicsSystem().direct3DInUse) {
    if (keepMaskBytes)
      ReleaseMaskScreenDeviceObjects();
    else
      FreeMaskScreenResources();
    G_D3D_ReleaseAllTextures();
  }
  G_D3D_ReleaseAll();
}

// An object or pixels the new device refused would leave a graphic empty for good: the
// recovery is due again (see IsDirect3DDeviceLost), a few times; a device that keeps
// refusing is then left as it is.
constexpr int kIncompleteRetries = 3;
int g_incompleteRecoveries = 0;
void NoteIncompleteRecovery(bool complete) {
  if (complete) {
    g_incompleteRecoveries = 0;
    return;
  }
  if (g_incompleteRecoveries++ < kIncompleteRetries) {
    GraphicsSystem().deviceAwaited = 1;
    return;
  }
  g_incompleteRecoveries = 0;
  GLog("デバイスのリソースを復帰できませんでした\n");
}

// What a recovery is asked to do. A retry of a device that could not be made only asks
// for the device: nothing is released and input is not restarted.
struct Recovery {
  int mode;
  int width, height, colorBits, refreshRate;
  bool retry;
};
int Recover(const Recovery& r);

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
  // A game's own function answers nothing the engine knows how to read; the default
  // reload reports graphics the device refused their pixels, and the fonts those that
  // came back without their cache texture.
  int result = 0;
  if (restore == nullptr || restore == ReloadGraphicsFromSources)
    result = ReloadGraphicsFromSources();
  else
    restore();
  RestoreModelTextures();
  if (RecreateAllFonts() != 0) result = -1;
  return result;
}

int ReleaseGraphicsDevice() {
  if (WithoutGraphics()) return 0;
  const DeviceLossScope loss;
  ReleaseDeviceResources(true);
  return 0;
}

int RecoveriesBegun() { return g_recoveriesBegun; }

int RecoverLostDevice() { return RestoreGraphicsAfterDeviceLoss(0, -1, -1, -1, -1); }

int RestoreGraphicsAfterDeviceLoss(int mode, int width, int height, int colorBits, int refreshRate) {
  return Recover(Recovery{mode, width, height, colorBits, refreshRate, false});
}

int RetryAwaitedGraphicsDevice() {
  GraphicsSystemState& g = GraphicsSystem();
  if (!g.deviceAwaited || WithoutGraphics()) return 0;
  // A device that was made but refused some of what it held: the whole recovery again.
  if (g.direct3DInUse) return RecoverLostDevice();
  // Only the creation: input, the display mode and the graphics stay as they are until
  // a device exists.
  return Recover(Recovery{0, -1, -1, -1, -1, true});
}

namespace {
int Recover(const Recovery& r) {
  const ActivationHoldScope hold;
  const int mode = r.mode;
  if (g_hooks.beforeRelease != nullptr && !r.retry) g_hooks.beforeRelease(g_hooks.beforeReleaseUser);
  // Load jobs stay out from the release until the device's objects are back.
  std::optional<DeviceLossScope> loss;
  loss.emplace();
  // A job that set up its storage while the device was awaited fills it without
  // textures; the device may appear only once no job holds it.
  if (r.retry && G_D3D_RetryDevice() != 0) return -1;
  if (!WithoutGraphics() && !r.retry) ReleaseDeviceResources(mode == 0);
  GraphicsSystemState& g = GraphicsSystem();
  if (!r.retry) ++g_recoveriesBegun;
  const bool hadDevice = g.direct3DInUse || g.deviceAwaited;
  if (mode == 1) {
    g.screenWidth = r.width, g.screenHeight = r.height, g.colorBits = r.colorBits, g.refreshRate = r.refreshRate;
  } else if (!r.retry) {
    RestartInputDevices();
  }
  if (WithoutGraphics()) return 0;
  // A start that failed before it could try the device (no d3d9.dll, no DirectDraw
  // object, no display mode) made nothing, whatever the renderer's choice still says.
  if (!r.retry && G_D3D_StartDevice() != 0) g.direct3DInUse = 0;
  // When the device could not be made again the engine has no screen to draw on: drawing
  // does nothing, and graphics made now get storage that waits for the device (see
  // SetUpGraphicStorage) until a later recovery or mode change brings it back.
  g.deviceAwaited = hadDevice && !g.direct3DInUse ? 1 : 0;
  if (g.deviceAwaited) {
    GLog("デバイスを作成できませんでした。後で再び作成を試みます\n");
    return -1;
  }
  if (!g.direct3DInUse) return 0;

  GraphicsSettings& s = Settings();
  bool complete = G_D3D_RecreateDeviceResources() == 0;
  ++g.deviceGeneration;
  loss.reset();
  RestoreMaskScreen();
  const KeptMatrices kept{s.viewMatrix, s.projection, s.screenCenterMatrix};
  SelectDrawTarget(s.drawTarget);
  G_D3D_ResendAllStates();
  for (int i = 0; i < 2; ++i) {
    ClearDrawTarget(nullptr);
    PresentFrame(nullptr);
  }
  if (mode == 0) {
    complete = RunRestoreFunction() == 0 && complete;
  } else {
    complete = ReloadGraphicsFromSources() == 0 && complete;
    RestoreModelTextures();
    complete = RecreateAllFonts() == 0 && complete;
  }
  NoteIncompleteRecovery(complete);
  RefreshMovieGraphics();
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
}  // namespace

int G_D3D_ReleaseAllTextures() {
  G_D3D_ReleaseTempTextures();
  G_D3D_ReleaseAllGraphicTextures();
  G_D3D_ReleaseBufferAndShaderObjects();
  ReleaseAllMovieSurfaces();
  G_D3D_ForgetCachedTextures();
  return 0;
}

int G_D3D_RecreateDeviceResources() {
  // Temporary textures and movie surfaces are made again when next needed; graphics and
  // buffers lose their contents without theirs.
  G_D3D_RecreateTempTextures();
  int result = G_D3D_RecreateAllGraphicTextures();
  if (G_D3D_RecreateBufferAndShaderObjects() != 0) result = -1;
  RecreateAllMovieSurfaces();
  return result;
}

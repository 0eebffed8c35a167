// Start-up and shut-down of the graphics subsystem: the device (or the software screen),
// the state cache, the drawing settings and what hangs off them.
#include "engine/graphics/graphics_system.h"

#include <cstring>

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/depth_targets.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_imports.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/movie_graphic.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/sound/movie/movie.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/screen_settings.h"

namespace {
PlatformLock g_graphicTableLock;

// Takes the screen mode, hardware-drawing and 320 x 240 settings made before start-up.
void ReadScreenSettings() {
  const ScreenSettings& s = ScreenSettingsState();
  GraphicsSystemState& g = GraphicsSystem();
  g.screenWidth = s.width, g.screenHeight = s.height, g.colorBits = s.colorBits, g.refreshRate = s.refreshRate;
  g.hardwareDrawingOff = s.hardwareOff;
  Settings().emulation320 = s.emulation320;
}

const GraphicsImports kImports = {
    G_D3D_FlushVertexBatch,
    G_D3D_UploadShaderConstants,
    G_D3D_ReleaseImageTextures,
    ShareGraphicRestoreSource,
    DropGraphicRestoreSource,
    CloseGraphicMovie,
    SelectDrawTarget,
    SelectBlendImage,
    G_D3D_ApplyDepthBuffer,
    G_D3D_ResolveDrawTargetGraphic,
};
}  // namespace

const GraphicsImports& Imports() { return kImports; }

int ResetGraphicsSettings() {
  GraphicsSettings& s = Settings();
  auto restore = s.restoreFunction;
  int policy = s.restoreSourcePolicy, option = s.oneMoreCreationOption, vblankOff = s.vblankWaitOff,
      emulation = s.emulation320;
  static LightingBlock kept;  // the lighting block is large; keep it off the stack
  std::memcpy(&kept, &s.lighting, sizeof(LightingBlock));
  std::memset(&s, 0, sizeof(s));
  std::memcpy(&s.lighting, &kept, sizeof(LightingBlock));
  s.restoreFunction = restore;
  s.restoreSourcePolicy = policy;
  s.oneMoreCreationOption = option;
  s.vblankWaitOff = vblankOff;
  s.emulation320 = emulation;
  s.blendGraphic = -1;
  SoftBlendImage = nullptr;

  for (int i = 0; i < 8; ++i) s.addressU[i] = s.addressV[i] = s.addressW[i] = 3;
  s.vertexZ2D = 0.2f;
  s.zPlain = ZGroup{0, 0, 4, 0};
  s.zDepth2D = ZGroup{0, 0, 4, 0};
  s.maxAnisotropy = 1;
  s.graphicAlphaTest = 1;
  s.drawFilterMode = 0;
  s.fillMode = 3;
  s.blendMode = 0;
  s.alphaTestMode = -1;
  s.screenCenterScale = 1.0f;
  s.aspectScale = 1.0f;
  Mat4Identity(&s.worldMatrix);
  Mat4Identity(&s.viewMatrix);
  Mat4Identity(&s.cameraProjection);
  Mat4Identity(&s.screenCenterMatrix);
  Mat4Identity(&s.viewportMatrix);
  Mat4Identity(&s.inverseViewportMatrix);
  Mat4Identity(&s.textureMatrix);

  SetDrawTint(255, 255, 255);
  SetFogFormula(3);
  SetFogRGB(255, 255, 255);
  SetFogDistanceRange(0.0f, 1500.0f);

  s.graphicColorBits = 0;
  // Mask use is requested from the start; it becomes active only with a mask screen.
  MaskScreen().use = 1;
  MaskScreen().active = 0;
  s.drawTarget = BackScreen;
  s.targetWidth = GraphicsSystem().screenWidth;
  s.targetHeight = GraphicsSystem().screenHeight;
  SelectDrawTarget(FrontScreen);
  int width = s.targetWidth, height = s.targetHeight;
  GetGraphicSize(s.drawTarget, &width, &height);
  SetDrawClipArea(0, 0, width, height);

  s.lighting.defaultLight = CreateDirectionalLight(Vec3f{1.0f, -1.0f, 1.0f});

  s.nearZ = 10.0f, s.farZ = 10000.0f;
  s.projectionKind = 0;
  s.aspectScale = 1.0f;
  s.fieldOfView = 1.0471976f;
  s.orthoSize = 1.0f;
  Mat4Identity(&s.projection);

  s.lighting.materialChanged = 1;
  MakeFloatColor(&s.lighting.material.diffuse, 0.8f, 0.8f, 0.8f, 1.0f);
  MakeFloatColor(&s.lighting.material.ambient, 0.0f, 0.0f, 0.0f, 0.0f);
  MakeFloatColor(&s.lighting.material.specular, 0.8f, 0.8f, 0.8f, 0.0f);
  MakeFloatColor(&s.lighting.material.emissive, 0.0f, 0.0f, 0.0f, 0.0f);
  s.lighting.material.power = 20.0f;
  s.screenCenterScale = 1.0f;
  return 0;
}

int SetUpSoftwareScreen() {
  GraphicsSystemState& g = GraphicsSystem();
  // The software screen holds 16- or 32-bit pixels. Any other depth (8 bits in a window)
  // runs at 32, and is told as 32, so that new graphics take the screen's pixel format:
  // the kernels draw only between images of one format.
  if (g.colorBits != 16) g.colorBits = 32;
  const GraphicsEngineLink link = EngineLink();
  SoftSettings.screenWidth = g.screenWidth;
  SoftSettings.screenHeight = g.screenHeight;
  SoftSettings.screenColorBits = g.colorBits;
  SoftSettings.backgroundRed = static_cast<uint8_t>(link.backgroundRed);
  SoftSettings.backgroundGreen = static_cast<uint8_t>(link.backgroundGreen);
  SoftSettings.backgroundBlue = static_cast<uint8_t>(link.backgroundBlue);
  return SetupPrimarySurfaceMemImg();
}

int StartGraphicsSystem() {
  GraphicsSystemState& g = GraphicsSystem();
  if (g.running) return 0;
  ResetGraphicTable();  // every start begins with an empty graphic table
  ReadScreenSettings();
  if (g.screenWidth == 0) g.screenWidth = 640;
  if (g.screenHeight == 0) g.screenHeight = 480;
  if (g.colorBits == 0) g.colorBits = 16;
  if (g.screenWidth == 320 && g.screenHeight == 240 && !EngineLink().windowMode) {
    D3DLayer().emulation320 = 1;
    g.screenWidth = 640, g.screenHeight = 480;
  }
  if (G_D3D_StartDevice() == -1) {
    StopGraphicsSystem();
    return -1;
  }
  PlatformLockInit(&g_graphicTableLock);
  g.graphicTableLock = &g_graphicTableLock;
  g.running = 1;
  if (g.direct3DInUse) {
    G_D3D_InitStateCache();
    RecreateAllMovieSurfaces();
  } else if (SetUpSoftwareScreen() != 0) {
    // No software screen yet: without a device there is nothing to draw into.
    G_D3D_ReleaseAll();
    PlatformLockDelete(&g_graphicTableLock);
    g.graphicTableLock = nullptr;
    g.running = 0;
    return -1;
  }
  ResetGraphicsSettings();
  BuildMemImgLookupTables();
  StartFontSystem();
  D3DLayer().inPlaceFiltering = 0;
  if (g.direct3DInUse && D3DLayer().shadersOn) RunInPlaceFilterSelfTest();
  return 0;
}

int StopGraphicsSystem() {
  EndFontSystem();
  GraphicsSystemState& g = GraphicsSystem();
  if (!g.running) return 0;
  // A loss left open by the engine's end would keep the jobs that wait for it from
  // ending, and the deletions below wait for them.
  if (EngineLink().engineEnding) EndOpenDeviceLosses();
  DeleteAllGraphics();
  // A job whose graphics are no longer marked loading may still hold the device (a
  // divided load deletes its whole image last): the device and the table's lock go only
  // once it is done, as at a loss. Jobs that start meanwhile wait for the stop.
  const DeviceLossScope stop;
  G_D3D_DestroyTempTexturePool();
  DeleteAllVertexBuffers();
  DeleteAllIndexBuffers();
  DeleteAllShaders();
  EndMaskScreen();
  DeleteAllMaskHandles();
  DeleteAllLights();
  EndScreenPixelAccess();
  // Movies opened on their own keep a surface of this device: it goes with the device.
  ReleaseAllMovieSurfaces();
  G_D3D_ReleaseAll();
  g.direct3DInUse = 0;  // the renderer is chosen again at the next start
  g.deviceAwaited = 0;
  ReleasePrimarySurfaceMemImg();
  CloseBuiltinShaderArchive();
  if (Settings().workBuffer != nullptr) FreeMem(Settings().workBuffer);
  Settings().workBuffer = nullptr;
  Settings().workBufferSize = 0;
  if (g.graphicTableLock != nullptr) PlatformLockDelete(&g_graphicTableLock);
  g.graphicTableLock = nullptr;
  g.running = 0;
  return 0;
}

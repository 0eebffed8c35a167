// Start-up and shut-down of the graphics subsystem: the device (or the software screen),
// the state cache, the drawing settings and what hangs off them.
#include "engine/graphics/graphics_system.h"

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/d3d/d3d_screen.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/state_cache.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {
PlatformLock g_graphicTableLock;
}

int SetUpSoftwareScreen() {
  const GraphicsSystemState& g = GraphicsSystem();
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
  G_D3D_ReadScreenSettings();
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
  DeleteAllGraphics();
  G_D3D_DestroyTempTexturePool();
  DeleteAllVertexBuffers();
  DeleteAllIndexBuffers();
  DeleteAllShaders();
  EndMaskScreen();
  DeleteAllMaskHandles();
  DeleteAllLights();
  EndScreenPixelAccess();
  G_D3D_ReleaseAll();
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

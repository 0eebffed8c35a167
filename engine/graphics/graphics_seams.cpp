#include "engine/graphics/graphics_seams.h"

#include <cstdarg>
#include <cstdio>

#include "engine/graphics/graphics_state.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"

namespace {
GraphicsLogSink g_logSink = nullptr;
}  // namespace

GraphicsEngineLink EngineLink() {
  const EngineSystemState& e = SystemState();
  return GraphicsEngineLink{e.window, e.windowed, e.osCode, e.backgroundR, e.backgroundG, e.backgroundB, e.quit,
                            e.active, e.initialised, e.fpuPreserve, e.runWhileInactive, e.layeredWindow,
                            e.scaleX, e.scaleY};
}

void SetGraphicsLogSink(GraphicsLogSink sink) { g_logSink = sink; }

int GLog(const char* text) {
  // A sink (tests) sees every line besides the engine log.
  if (g_logSink != nullptr) g_logSink(text);
  return WriteLog(text);
}

int GLogFormat(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line) - 2, format, args);
  va_end(args);
  size_t n = 0;
  while (line[n] != '\0') ++n;
  line[n] = '\n';
  line[n + 1] = '\0';
  return GLog(line);
}

// ---- other subsystems: nothing to call yet ----
int SeamSetupPrimarySurfaceMemImg() {
  const GraphicsSystemState& g = GraphicsSystem();
  SoftSettings.screenWidth = g.screenWidth;
  SoftSettings.screenHeight = g.screenHeight;
  SoftSettings.screenColorBits = g.colorBits;
  SoftSettings.backgroundRed = static_cast<uint8_t>(SystemState().backgroundR);
  SoftSettings.backgroundGreen = static_cast<uint8_t>(SystemState().backgroundG);
  SoftSettings.backgroundBlue = static_cast<uint8_t>(SystemState().backgroundB);
  return SetupPrimarySurfaceMemImg();
}
int SeamBuildMemImgLookupTables() { return BuildMemImgLookupTables(); }
int SeamReleaseSoftwareScreens() {
  ReleasePrimarySurfaceMemImg();
  return 0;
}
void SeamSyncSoftSettings(const RECT& drawArea, int blendMode, int blendParam, uint32_t tint) {
  SoftSettings.drawArea = drawArea;
  SoftSettings.blendMode = blendMode;
  SoftSettings.blendParam = blendParam;
  SoftSettings.tint = tint;
}
int SeamGetScreenLogShown() { return 0; }
int SeamCloseMaskRegion() { return 0; }
int SeamMaskActive() { return 0; }

// ---- later graphics work: an absent service behaves as "nothing there" ----
int CreateWhiteStageGraphic() { return -1; }
int StartFontSystem() { return 0; }
int EndFontSystem() { return 0; }
int DeleteAllVertexBuffers() { return 0; }
int DeleteAllIndexBuffers() { return 0; }
int DeleteAllShaders() { return 0; }
int EndMaskScreen() { return 0; }
int DeleteAllMaskHandles() { return 0; }
int ReleaseAllModelBuffers() { return 0; }
int G_D3D_MeasureRefreshInterval() {
  GraphicsSystem().refreshInterval = -1;
  return 0;
}
int G_D3D_WaitVBlank() { return 0; }
int ChangeDisplayModeGdi() { return -1; }
int LoadBuiltinShaderArchive() { return -1; }
int CloseBuiltinShaderArchive() { return 0; }
int G_D3D_CreateVertexDeclarations() { return 0; }
int G_D3D_UploadShaderConstants() { return 0; }

/*
 * Connects the graphics layer to the engine's system state, window wait, log and software
 * renderer. Engine state is handed out as a fresh snapshot, while settings for the software
 * renderer are pushed into its global SoftSettings. It also builds the white graphic, using the
 * ordinary storage, upload and restore calls.
 */
#include "engine/graphics/graphics_seams.h"

#include <cstdarg>
#include <cstdio>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/restore_sources.h"
#include "engine/graphics/texture_upload.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/soft_screen.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"

namespace {
GraphicsLogSink g_logSink = nullptr;
int (*g_inactiveWaitHook)() = nullptr;
}  // namespace

void SetInactiveWaitHook(int (*hook)()) { g_inactiveWaitHook = hook; }

int WaitForActiveWindow() {
  // The state is read anew on each call; the hook replaces the real wait only while the window is
  // inactive.
  if (EngineLink().windowActive) return 0;
  return g_inactiveWaitHook != nullptr ? g_inactiveWaitHook() : SeamWaitWhileInactive();
}

GraphicsEngineLink EngineLink() {
  const EngineSystemState& e = SystemState();
  // Values are matched to GraphicsEngineLink's fields by position, so both orders must change
  // together; a swap of two ints would still compile.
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
  // Size, depth and background are copied before the surface is set up. The casts keep the low 8
  // bits of each colour, so 256 would become 0.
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
// Overwrites all four values together and draws nothing.
void SeamSyncSoftSettings(const RECT& drawArea, int blendMode, int blendParam, uint32_t tint) {
  SoftSettings.drawArea = drawArea;
  SoftSettings.blendMode = blendMode;
  SoftSettings.blendParam = blendParam;
  SoftSettings.tint = tint;
}

// The 8 x 8 opaque white graphic that untextured modes 12 and 13 modulate with. Made
// with the current creation settings under the colour key 0xFF00FF, which white never
// matches, so every texel stays opaque white.
int CreateWhiteStageGraphic() {
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.colorKey = 0xFF00FF;
  PixelImage image{};
  if (CreateXrgb8PixelImage(8, 8, &image) != 0) return -1;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPixelImagePixel(&image, x, y, 255, 255, 255, 255);
  // The last 0 makes the graphic at once rather than through a loader job, so its storage is ready
  // for the transfer on the next line.
  int handle = MakeEmptyGraphic(&settings, 8, 8, 0, 0);
  if (handle != -1 && TransferImageToGraphicAt(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, handle, 0, 0) != 0) {
    // A graphic without its white pixels is of no use, so it is deleted and -1 returned.
    DeleteGraphicHandle(handle);
    handle = -1;
  }
  // Its pixels come back with the others after the device is lost.
  if (handle != -1)
    SetGraphicRestoreSourceDefault(handle, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, &image, nullptr, 0,
                                   -1);
  // Reached whether or not the graphic was made, so the image is freed on each path after its
  // creation.
  FreePixelImage(&image);
  return handle;
}

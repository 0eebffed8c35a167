// Everything the device layer needs from services that are not built yet, in one
// place. Graphics services of later work carry their final names here and move out
// when they are built; services of other subsystems are reached through the
// Seam* wrappers, whose bodies are the only lines to change once they stand.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

// Shaders, constants, declarations, vertex and index buffers.
#include "engine/graphics/shader_buffers.h"
#include "engine/graphics/shaders.h"
// Model device resources.
#include "engine/graphics/model_resources.h"

// ---- engine system state the graphics layer reads (main window, modes, colours) ----
// A snapshot of the engine's system state, taken at each call.
struct GraphicsEngineLink {
  void* mainWindow;  // HWND
  int windowMode;    // 1 window, 0 full screen
  int osCode;        // 264 and above: Vista or later
  int backgroundRed, backgroundGreen, backgroundBlue;
  int quitFlag;
  int windowActive;
  int engineRunning;
  int fpuPreserve;
  int runWhileInactive;
  int layeredWindow;
  double windowScaleX, windowScaleY;
};
GraphicsEngineLink EngineLink();

// ---- engine log: every graphics log line goes through here ----
using GraphicsLogSink = int (*)(const char* text);
void SetGraphicsLogSink(GraphicsLogSink sink);  // nullptr: the default (engine log)
int GLog(const char* text);                     // always -1, like the engine log
int GLogFormat(const char* format, ...);        // one line, "\n" added

// ---- other subsystems ----
// The main window's wait and desktop composition: engine/graphics/d3d/system_link.cpp
// (host stand-ins in engine/graphics/host/).
int SeamWaitWhileInactive();
// The wait of the calls that wait for an active window: nothing while the window is
// active, else the main window's wait (or the hook, which tests set to count waits).
int WaitForActiveWindow();
void SetInactiveWaitHook(int (*hook)());  // nullptr: the main window's wait
int SeamSetupPrimarySurfaceMemImg();  // software screen; -1 with a log line until it stands
int SeamBuildMemImgLookupTables();
int SeamReleaseSoftwareScreens();
// The software kernels read their own copy of the draw area, blend mode and tint.
void SeamSyncSoftSettings(const RECT& drawArea, int blendMode, int blendParam, uint32_t tint);
int SeamEnableDesktopComposition(int on);  // 0 done, -1 unbound

// ---- graphics services of later work (their own names) ----
int DeleteAllGraphics();
int IsValidGraphicHandle(int handle);  // 1 live record, else 0
int GetGraphicSize(int handle, int* width, int* height);
void* GetGraphicFirstTileTexture(int handle);
int CreateWhiteStageGraphic();  // the 8 x 8 opaque white graphic, -1 when it cannot be made
int G_D3D_DestroyTempTexturePool();
int G_D3D_MeasureRefreshInterval();
int G_D3D_WaitVBlank();
int ChangeDisplayModeGdi();
int G_D3D_DrawBoxFilled(int x1, int y1, int x2, int y2, uint32_t color, int fill);

#include "engine/graphics/screen_present.h"

#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/screen_window.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"
#include "engine/system/time.h"

namespace {

constexpr uint32_t kFilterNone = 0;
int g_drawingScreenLog = 0;

bool FullScreenOnDevice() { return !EngineLink().windowMode && GraphicsSystem().direct3DInUse; }

// Where the picture comes from in the back buffer and where it goes in the window.
struct PresentRects {
  RECT source, dest;
  bool emulated;  // a 320 x 240 screen shown through 640 x 480
};

PresentRects ComputePresentRects() {
  const GraphicsSystemState& sys = GraphicsSystem();
  PresentRects r{{0, 0, sys.screenWidth, sys.screenHeight}, {0, 0, sys.screenWidth, sys.screenHeight}, false};
  if ((Settings().emulation320 || D3DLayer().emulation320) && sys.screenWidth == 640 && sys.screenHeight == 480) {
    r.source = RECT{0, 0, 320, 240};
    r.emulated = true;
  }
  const GraphicsEngineLink link = EngineLink();
  if (link.windowMode) {
    r.dest.right = static_cast<LONG>(sys.screenWidth * link.windowScaleX);
    r.dest.bottom = static_cast<LONG>(sys.screenHeight * link.windowScaleY);
    if (r.emulated) r.dest = RECT{0, 0, 320, 240};
  }
  return r;
}

// Shows the software screen in the window.
int PresentSoftwareScreen(const PresentRects& rects) {
  const MEMIMG& screen = PrimarySurfaceMemImg;
  if (!IsMemImgValid(&screen)) return 0;
  if (!Settings().vblankWaitOff) G_D3D_WaitVBlank();
  const ColorFormat* cf = screen.base->colorFormat;
  const GraphicsSystemState& sys = GraphicsSystem();
  const SoftwareScreenShow show{screen.pixels,
                                cf->bitDepth,
                                cf->redMask,
                                cf->greenMask,
                                cf->blueMask,
                                sys.screenWidth,
                                sys.screenHeight,
                                static_cast<int>(rects.dest.right - rects.dest.left),
                                static_cast<int>(rects.dest.bottom - rects.dest.top),
                                rects.emulated ? 1 : 0};
  if (ShowSoftwareScreen(show) == 0) NoteScreenPresented();
  return 0;
}

// The on-screen log goes over the finished picture with plain drawing settings, which
// are put back afterwards.
void DrawScreenLogOnTop() {
  GraphicsSettings& s = Settings();
  const RECT area = s.drawArea;
  const int mode = s.blendMode, param = s.blendParam;
  const int red = s.tintRed, green = s.tintGreen, blue = s.tintBlue;
  SetDrawClipArea(0, 0, GraphicsSystem().screenWidth, GraphicsSystem().screenHeight);
  SetBlendingMode(0, 0);
  SetDrawTint(255, 255, 255);
  g_drawingScreenLog = 1;
  DrawScreenLogLines();
  g_drawingScreenLog = 0;
  SetDrawClipArea(area.left, area.top, area.right, area.bottom);
  SetBlendingMode(mode, param);
  SetDrawTint(red, green, blue);
}

// A layered window takes the finished picture as pixels (read from the back buffer, or
// the software screen itself) instead of a Present.
int PresentToLayeredWindow() {
  if (!Settings().vblankWaitOff) G_D3D_WaitVBlank();
  const GraphicsSystemState& sys = GraphicsSystem();
  if (!sys.direct3DInUse) {
    const MEMIMG& screen = PrimarySurfaceMemImg;
    PixelImage view{};
    view.format = *screen.base->colorFormat;
    view.width = screen.width;
    view.height = screen.height;
    view.pitch = screen.base->pitch;
    view.pixels = screen.pixels;
    ShowLayeredWindowImage(&view);
    return 0;
  }
  RECT whole{0, 0, sys.screenWidth, sys.screenHeight};
  PixelImage image{};
  // The read is of the screen, whatever the draw target: the access checks its rectangle
  // against the target's size, so the screen stands as target for the moment (the device's
  // render target, draw area and camera stay as they are).
  GraphicsSettings& s = Settings();
  const int target = s.drawTarget, width = s.targetWidth, height = s.targetHeight;
  s.drawTarget = BackScreen;
  s.targetWidth = sys.screenWidth;
  s.targetHeight = sys.screenHeight;
  const int opened = BeginScreenPixelAccess(&whole, &image, BackScreen, 1, 0);
  if (opened == 0) ShowLayeredWindowImage(&image);
  EndScreenPixelAccess();
  s.drawTarget = target;
  s.targetWidth = width;
  s.targetHeight = height;
  return opened == 0 ? 0 : -1;
}

// The device's road: the sub back buffer into the back buffer, then the swap chain.
int PresentOnDevice(PresentRects rects) {
  FlushDrawBatch();
  G_D3D_CloseScene();
  const GraphicsEngineLink link = EngineLink();
  if (link.layeredWindow) return PresentToLayeredWindow();
  if (rects.emulated) rects.dest = RECT{0, 0, 640, 480};
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  const ScreenSurfaceSet& surfaces = ScreenSurfaces();
  if (surfaces.subBackBuffer != nullptr && d != nullptr &&
      d->stretchRect(d->context, surfaces.subBackBuffer, nullptr, surfaces.backBuffer, nullptr, kFilterNone) != 0)
    return -1;
  if (d == nullptr || !d->hasSwapChain(d->context)) return 0;
  const uint64_t t0 = GetMicrosecondCount(0);
  if (!IsMainWindowMinimised()) {
    const bool partial = link.windowMode || rects.emulated;
    if (d->present(d->context, partial ? &rects.source : nullptr, partial ? &rects.dest : nullptr, link.mainWindow) != 0)
      return -1;
    NoteScreenPresented();
  }
  // A Present that came back at once did not wait for the blank: wait here.
  if (link.runWhileInactive && !Settings().vblankWaitOff && GetMicrosecondCount(0) - t0 < 500) G_D3D_WaitVBlank();
  return 0;
}

FramePacer g_framePacer;

int64_t PacingNow(void*) { return static_cast<int64_t>(GetMicrosecondCount(0)); }
void PacingSleep(void*, uint32_t milliseconds) { PlatformSleep(milliseconds); }

// With the vertical-blank wait on, a frame is never let go sooner than one refresh
// after the previous one, whether or not the present itself waited.
void HoldToDisplayRefresh() {
  if (Settings().vblankWaitOff) return;
  const int64_t interval = GraphicsSystem().frameInterval;
  HoldFrameToInterval(g_framePacer, interval > 0 ? interval : RefreshIntervalOf(0),
                      PacingClock{nullptr, PacingNow, PacingSleep});
}

struct PresentingFlag {
  PresentingFlag() { Settings().presenting = 1; }
  ~PresentingFlag() { Settings().presenting = 0; }
};

// Making the sub back buffer also makes it the render target; a graphic or the mask
// screen selected for drawing takes it back, with the draw area as viewport.
void RestoreSelectedRenderTarget() {
  DeviceSurface surface = nullptr;
  if (IsMaskScreenActive() && MaskScreen().screenSurface != nullptr) {
    surface = MaskScreen().screenSurface;
  } else if (GraphicRecord* graphic = ValidGraphicRecord(Settings().drawTarget);
             graphic != nullptr && graphic->drawTileCount > 0) {
    const OrigTextureTile* tile = GraphicDrawTiles(graphic)[0].tile;
    surface = tile->renderTarget != nullptr ? tile->renderTarget : tile->surface;
  }
  if (surface == nullptr) return;  // the screen draws into the sub back buffer
  G_D3D_SetRenderTarget(surface);
  const RECT& area = Settings().drawArea;
  G_D3D_SetViewportRect(area.left, area.top, area.right, area.bottom);
}

}  // namespace

int PresentScreen() {
  const int result = PresentFrame(nullptr);
  if (result == 0) HoldToDisplayRefresh();
  G_D3D_ReleaseStagingAfterLoadBatch();
  return result;
}

const FramePacer& PresentPacing() { return g_framePacer; }

int RepaintScreen() {
  const bool creates = FullScreenOnDevice() && ScreenSurfaces().subBackBuffer == nullptr;
  if (creates && G_D3D_UseSubBackBuffer() == 0) RestoreSelectedRenderTarget();
  return PresentFrame(nullptr);
}

int PresentFrame(const RECT*) {
  PresentingFlag presenting;
  if (g_drawingScreenLog) return 0;
  const GraphicsEngineLink link = EngineLink();
  if (!link.engineRunning || link.quitFlag) return -1;
  CloseMaskRegion();
  if (GetScreenLogShown()) DrawScreenLogOnTop();
  const PresentRects rects = ComputePresentRects();
  if (GraphicsSystem().direct3DInUse) return PresentOnDevice(rects);
  if (link.layeredWindow && IsMemImgValid(&PrimarySurfaceMemImg)) return PresentToLayeredWindow();
  return PresentSoftwareScreen(rects);
}

int G_D3D_UseSubBackBuffer() {
  ScreenSurfaceSet& surfaces = ScreenSurfaces();
  if (surfaces.subBackBuffer != nullptr) return 0;
  FlushDrawBatch();
  G_D3D_CloseScene();
  if (G_D3D_SetupSubBackBuffer() != 0) return -1;
  // The sub back buffer starts with the current picture.
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d != nullptr) d->stretchRect(d->context, surfaces.backBuffer, nullptr, surfaces.subBackBuffer, nullptr, kFilterNone);
  DeviceStateCache& c = StateCache();
  const int saved = c.force;
  c.force = 1;
  G_D3D_SetRenderTarget(surfaces.subBackBuffer);
  c.force = saved;
  return 0;
}

void FrontScreenTick() {
  const GraphicsEngineLink link = EngineLink();
  // Once another target is selected (or the window is layered) the timer stays off.
  if (Settings().drawTarget != FrontScreen || link.layeredWindow) return;
  if (link.windowActive) {
    if (FullScreenOnDevice()) G_D3D_UseSubBackBuffer();
    PresentFrame(nullptr);
  }
  ArmFrontScreenTimer();
}

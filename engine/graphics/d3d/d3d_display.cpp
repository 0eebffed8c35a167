// The display side of the Direct3D layer: the display-mode change through GDI (software
// renderer in full screen, 320 x 240 emulation), the vertical-blank wait through
// DirectDraw, and GDI dialogs over a full-screen device.
#include "engine/graphics/d3d/d3d_display.h"

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/frame_pacing.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/screen_settings.h"
#include "engine/system/time.h"

namespace {

int64_t Now() { return static_cast<int64_t>(GetMicrosecondCount(0)); }

int EndDisplayChange(int result) {
  DecreaseLogIndent();
  return result;
}

LONG TryDisplayMode(DEVMODEA* mode, DWORD flags) { return ChangeDisplaySettingsA(mode, flags); }

void WaitBlankStart(IDirectDraw7* dd) { dd->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr); }

// The refresh rate the display mode reports; 0 when it reports none.
int DisplayRefreshRate() {
  DEVMODEA mode{};
  mode.dmSize = sizeof(DEVMODEA);
  if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  return static_cast<int>(mode.dmDisplayFrequency);
}

}  // namespace

int ChangeDisplayModeGdi() {
  GraphicsSystemState& g = GraphicsSystem();
  WriteLogFormat("画面モードの変更処理を開始します %u x %u  %u bit ", unsigned(g.screenWidth), unsigned(g.screenHeight),
                 unsigned(g.colorBits));
  IncreaseLogIndent();
  if (g.colorBits != 16 && g.colorBits != 32) return EndDisplayChange(-1);
  WriteLog("画面解像度を変更します... ");
  DEVMODEA mode{};
  mode.dmSize = sizeof(DEVMODEA);
  mode.dmBitsPerPel = DWORD(g.colorBits);
  mode.dmPelsWidth = DWORD(g.screenWidth);
  mode.dmPelsHeight = DWORD(g.screenHeight);
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  if (g.refreshRate != 0) {
    mode.dmDisplayFrequency = DWORD(g.refreshRate);
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  bool done = TryDisplayMode(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
  if (!done) {
    g.refreshRate = 0;
    mode.dmFields &= ~DWORD(DM_DISPLAYFREQUENCY);
    done = TryDisplayMode(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
  }
  if (!done && g.screenWidth == 320 && g.screenHeight == 240) {
    g.screenWidth = 640, g.screenHeight = 480;
    SetScreen320Emulation(1);
    Settings().emulation320 = 1;
    mode.dmPelsWidth = 640, mode.dmPelsHeight = 480;
    done = TryDisplayMode(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
    if (done) ApplyWindowStyle();
  }
  if (!done) {
    WriteLog("画面モードの変更に失敗しました\n");
    return EndDisplayChange(-1);
  }
  WriteLog("成功しました\n");
  return EndDisplayChange(0);
}

int G_D3D_MeasureRefreshInterval() {
  GraphicsSystemState& g = GraphicsSystem();
  g.refreshInterval = -1;
  // What presenting is held to where no vertical blank holds it: the blank wait below
  // returns at once on such displays, so its measure would be the loop's own sleeps.
  g.frameInterval = RefreshIntervalOf(DisplayRefreshRate());
  IDirectDraw7* dd = D3DObj().directDraw;
  if (dd != nullptr) {
    WaitBlankStart(dd);
    int64_t previousTime = Now(), previousInterval = -1, sum = 0;
    int accepted = 0;
    for (int i = 0; i < 60 && accepted < 10; ++i) {
      WaitBlankStart(dd);
      const int64_t t = Now(), interval = t - previousTime;
      previousTime = t;
      // Two intervals within a millisecond of each other count; anything else starts over.
      if (previousInterval >= 0 && (interval > previousInterval ? interval - previousInterval : previousInterval - interval) < 1000) {
        ++accepted;
        sum += interval;
      } else {
        accepted = 0;
        sum = 0;
      }
      previousInterval = interval;
      if (accepted == 10) g.refreshInterval = sum / accepted;
      Sleep(5);
    }
  }
  G_D3D_WaitVBlank();
  return 0;
}

int G_D3D_WaitVBlank() {
  GraphicsSystemState& g = GraphicsSystem();
  IDirectDraw7* dd = D3DObj().directDraw;
  if (dd == nullptr) return 0;
  const int64_t threshold = g.refreshInterval == -1 ? 4000 : g.refreshInterval - 3000;
  if (Now() - g.lastVBlank >= threshold) {
    WaitBlankStart(dd);
    g.lastVBlank = Now();
    Sleep(0);
    return 0;
  }
  Sleep(0);
  // One sleep for the rest of the time (whole milliseconds, rounded up), not a
  // millisecond at a time: each wake-up costs a trip through the system, which under
  // Wine is the wine server.
  for (int64_t left = threshold - (Now() - g.lastVBlank); left > 0; left = threshold - (Now() - g.lastVBlank))
    Sleep(static_cast<DWORD>((left + 999) / 1000));
  WaitBlankStart(dd);
  g.lastVBlank = Now();
  return 0;
}

void* GetDirectDrawObject() { return D3DObj().directDraw; }

int G_D3D_AllowGdiDialogs(int mode) {
  IDirect3DDevice9* device = D3DObj().device;
  if (device == nullptr) return 0;
  G_D3D_CloseScene();
  device->SetDialogBoxMode(mode ? TRUE : FALSE);
  return 0;
}

int AllowGdiDialogsForMenu(int show) {
  IDirect3DDevice9* device = D3DObj().device;
  if (!GraphicsSystem().direct3DInUse || device == nullptr) return 0;
  device->SetDialogBoxMode(FALSE);
  if (show) device->SetDialogBoxMode(TRUE);
  return 0;
}

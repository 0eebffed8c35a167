// Changing the screen mode after start-up: the whole graphics subsystem stops and starts
// again with the new size, depth and refresh rate, falling back step by step when the
// new mode cannot be started. The default font keeps its face, size and thickness.
#include "engine/graphics/screen_mode.h"

#include <cstring>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/screen_window.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/screen_settings.h"

namespace {

struct Mode {
  int width, height, bits, refresh;
};

bool operator==(const Mode& a, const Mode& b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits && a.refresh == b.refresh;
}

Mode CurrentMode() {
  int w, h;
  GetScreenSize(&w, &h);
  return Mode{w, h, GetScreenColorBits(), CurrentScreen().refreshRate};
}

void StoreMode(const Mode& m) {
  ScreenSettings& s = ScreenSettingsState();
  s.width = m.width, s.height = m.height, s.colorBits = m.bits, s.refreshRate = m.refresh;
}

// The default font's face, size and thickness, carried over the restart.
struct KeptFont {
  bool valid;
  char face[256];
  int size, thickness;
};

KeptFont KeepDefaultFont(bool graphicsRunning) {
  KeptFont k{};
  const int font = GetDefaultFont();
  if (!graphicsRunning || !IsFontHandleValid(font)) return k;
  k.valid = GetFontHandleInfo(k.face, &k.size, &k.thickness, font) == 0;
  return k;
}

int EndChange() {
  DecreaseLogIndent();
  return 0;
}

// Starts graphics in the stored mode, then in the fall-backs: 320 x 240 shown through
// 640 x 480, the mode before the change, 640 x 480 x 16.
void StartWithFallbacks(const Mode& wanted, const Mode& before) {
  StoreMode(wanted);
  if (StartGraphicsSystem() == 0) return;
  if (wanted.width == 320 && wanted.height == 240) {
    StoreMode(Mode{640, 480, wanted.bits, wanted.refresh});
    SetScreen320Emulation(1);
    if (StartGraphicsSystem() == 0) return;
  }
  StoreMode(before);
  if (StartGraphicsSystem() == 0) return;
  StoreMode(Mode{640, 480, 16, 0});
  if (StartGraphicsSystem() == 0) return;
  GraphicPlatformFatal("予期せぬ画面モード変更不能現象が起きました2\n");
}

}  // namespace

int ChangeScreenMode(int width, int height, int colorBits, int modeSwitch, int refreshRate) {
  const ActivationHoldScope hold;
  FlushDrawBatch();
  const bool running = GraphicsSystem().running != 0;
  const bool fullScreen = IsFullScreenMode() != 0;
  const Mode current = CurrentMode();
  D3DLayerFlags& layer = D3DLayer();
  Mode wanted{width, height, colorBits, refreshRate};
  if (fullScreen && width == 320 && height == 240) {
    layer.emulation320 = 1;
    wanted.width = 640, wanted.height = 480;
  } else {
    // Leaving an emulated full screen for a window shows the real 320 x 240.
    if (!fullScreen && modeSwitch == 1 && layer.emulation320 && current.width == 640 && current.height == 480)
      wanted.width = 320, wanted.height = 240;
    layer.emulation320 = 0;
    if (wanted.width == -1) wanted.width = current.width;
    if (wanted.height == -1) wanted.height = current.height;
  }
  if (wanted.bits == -1) wanted.bits = current.bits;
  if (wanted.refresh == -1) wanted.refresh = current.refresh;
  if (wanted == current && modeSwitch == 0) return 0;

  WriteLog("画面モード変更処理を開始します\n");
  IncreaseLogIndent();
  const KeptFont font = KeepDefaultFont(running);
  const EngineSystemState& e = SystemState();
  if (!e.initialised && !e.initialising) return EndChange();
  if (fullScreen && !HasDisplayMode(wanted.width, wanted.height, wanted.bits)) return EndChange();

  if (GraphicsSystem().inPlaceModeChange) {
    int desktopW = 0, desktopH = 0;
    GetDesktopSize(&desktopW, &desktopH);
    if (!fullScreen && (desktopW < wanted.width || desktopH < wanted.height)) return EndChange();
    RestoreGraphicsAfterDeviceLoss(1, wanted.width, wanted.height, wanted.bits, wanted.refresh);
    StoreMode(wanted);
    if (!fullScreen) ApplyScreenWindowStyle();
    EndChange();
    WriteLog("画面モード変更処理は正常に終了しました\n");
    return 0;
  }

  if (running) StopGraphicsSystem();
  StartWithFallbacks(wanted, current);
  if (!fullScreen) ApplyScreenWindowStyle();
  if (font.valid) SetDefaultFontSizeThickness(font.face, font.size, font.thickness);
  EndChange();
  WriteLog("画面モード変更処理は正常に終了しました\n");
  GraphicPumpMessages();
  SelectDrawTarget(Settings().drawTarget);
  return 0;
}

// Window mode, window scale and placement of the main window.
#include <windows.h>

#include "engine/graphics/screen_mode.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/screen_settings.h"
#include "engine/system/window_extras.h"

namespace {
EngineSystemState& S() { return SystemState(); }
HWND Window() { return static_cast<HWND>(S().window); }

// Builds on the style pair that WindowKindStyles gives for the window kind and only ever adds
// bits, so nothing the kind asks for is lost.
void WindowModeStyles(uint32_t* style, uint32_t* exStyle) {
  EngineSystemState& s = S();
  WindowKindStyles(s.windowStyleKind, style, exStyle);
  if (s.hiddenWindow) *exStyle |= WS_EX_TRANSPARENT;
  if (s.layeredWindow) *exStyle |= WS_EX_LAYERED;
  if (s.userModeSwitch) *style |= WS_MAXIMIZEBOX;
  if (s.sizable) *style |= WS_THICKFRAME;
  // A write to GWL_STYLE replaces the whole style word, so a window already shown needs WS_VISIBLE
  // in the new value to stay marked as visible.
  if (s.windowShown) *style |= WS_VISIBLE;
}

// Writes the styles, picks a client size, grows it by the frame, then places the window. A set
// client size comes first, then a fixed window's present size, then the screen size times the
// scale.
void ApplyWindowModeStyle() {
  EngineSystemState& s = S();
  HWND window = Window();
  WriteLog("ウインドウスタイルをウインドウモード用に変更します... ");
  uint32_t style, exStyle;
  WindowModeStyles(&style, &exStyle);
  SetWindowLongA(window, GWL_EXSTYLE, static_cast<LONG>(exStyle));
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(style));

  int clientW, clientH;
  if (s.clientSizeSet) {
    clientW = s.clientWidth;
    clientH = s.clientHeight;
  } else if (s.clientSizeFixed) {
    RECT c{};
    GetClientRect(window, &c);
    clientW = c.right - c.left;
    clientH = c.bottom - c.top;
  } else {
    int sw, sh;
    GetScreenSize(&sw, &sh);
    double sx, sy;
    ReadWindowScale(&sx, &sy);
    // A 640x480 screen at scale 1.5 gives 960x720, and the toolbar strip is added below that
    // unscaled.
    clientW = static_cast<int>(sw * sx);
    clientH = static_cast<int>(sh * sy) + MeasureToolbarStrip();
  }
  RECT outer{0, 0, clientW, clientH};
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  int outerW = outer.right - outer.left, outerH = outer.bottom - outer.top;
  // AdjustWindowRectEx leaves outer.left negative by the border width. With an 8 pixel border, a
  // 640 pixel client and a 1920 pixel desktop, x is -8 + (1920 - 656) / 2 = 624.
  int x = s.windowPosSet ? s.windowX : outer.left + (s.desktopWidth - outerW) / 2;
  int y = s.windowPosSet ? s.windowY : outer.top + (s.desktopHeight - outerH) / 2;
  // The first call takes away the topmost rank that full-screen mode gives; the second raises the
  // window among the ordinary ones.
  SetWindowPos(window, HWND_NOTOPMOST, x, y, outerW, outerH, 0);
  SetWindowPos(window, HWND_TOP, x, y, outerW, outerH, 0);
  RECT client;
  GetClientScreenRect(&client);
  // A centred window larger than the desktop would start off-screen. A client left of -5 moves x
  // right by 5; a position that was set explicitly is left as it is.
  if ((client.left < 0 || client.top < 0) && !s.windowPosSet) {
    if (client.left < 0) x -= client.left;
    if (client.top < 0) y -= client.top;
    SetWindowPos(window, HWND_TOP, x, y, outerW, outerH, 0);
  }
  ShowMouseCursor(1);
  WriteLog("完了\n");
}

void ApplyFullScreenStyle() {
  HWND window = Window();
  WriteLog("ウインドウスタイルをフルスクリーンモード用に変更します... ");
  // The bare WS_POPUP style has no WS_VISIBLE bit, so ShowWindow must follow the two style writes.
  SetWindowLongA(window, GWL_EXSTYLE, WS_EX_TOPMOST);
  SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_POPUP));
  int w, h;
  GetScreenSize(&w, &h);
  S().clientRect = RECT{0, 0, w, h};
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, w, h, SWP_NOREDRAW);
  ShowMouseCursor(0);
  WriteLog("完了\n");
}
}  // namespace

// Returns 0 when the mode is already the wanted one or there is no window of the engine's own to
// change, -1 when the display mode is refused, otherwise the result of ChangeScreenMode.
int ChangeWindowMode(int windowed) {
  EngineSystemState& s = S();
  WriteLog("ChangeWindowMode実行 \n");
  windowed = windowed ? 1 : 0;
  if (windowed == s.windowed) return 0;
  if (!windowed && s.window && !s.userWindow) {
    int w, h;
    GetScreenSize(&w, &h);
    bool emulated = w == 320 && h == 240 && GetUseHardwareRendering();
    // The screen-mode change that follows refuses a size without a mode of the
    // screen's colour depth too, after the window would already have taken the
    // full-screen shape: refuse it here, while nothing has changed.
    if (!HasDisplayMode(w, h, GetScreenColorBits()) && !emulated) return -1;
    if (w == 320 && h == 240) {
      SetScreen320Emulation(1);
      ScreenSettingsState().width = 640;
      ScreenSettingsState().height = 480;
    }
  }
  // Set before ApplyWindowStyle, since WindowModeStyles reads it to add WS_VISIBLE.
  s.windowShown = 1;
  s.displayChanged = 0;
  StoreWindowedState(windowed);
  if (!s.window || s.userWindow) return 0;

  // The run-time switch re-creates the screen through the screen-mode change.
  s.modeChangeUnderWay = 1;
  // StoreWindowedState has already run, so this takes the new mode's branch. While
  // modeChangeUnderWay is set, the window procedure ignores display changes, client origin updates
  // and maximise requests that these steps cause.
  ApplyWindowStyle();
  int result = ChangeScreenMode(-1, -1, -1, 1, -1);
  s.modeChangeUnderWay = 0;
  if (!windowed) s.autoMenuCounter = 0;
  return result;
}

int StoreWindowedState(int windowed) {
  EngineSystemState& s = S();
  s.windowed = windowed;
  WriteLog(windowed ? "ウインドウモードフラグが立てられました\n" : "ウインドウモードフラグが倒されました\n");
  // Passing a null menu detaches the bar without destroying it, so windowMenu can be attached
  // again later.
  if (s.menuInUse && s.window) SetMenu(Window(), windowed ? static_cast<HMENU>(s.windowMenu) : nullptr);
  return 0;
}

int ApplyWindowStyle() {
  EngineSystemState& s = S();
  if (!s.window || s.userWindow) return 0;
  if (s.windowed) {
    ApplyWindowModeStyle();
  } else {
    ApplyFullScreenStyle();
  }
  SetActiveWindow(Window());
  // The zero lParam reads as HTNOWHERE in the window procedure, so the cursor is refreshed without
  // touching the full-screen menu bar.
  PostMessageA(Window(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Window()), 0);
  return 0;
}

int ChangeWindowScale(double x, double y) {
  EngineSystemState& s = S();
  // A single factor serves both axes: (2.0, 0) becomes 2.0 by 2.0.
  if (y <= 0) y = x;
  if (x == s.scaleX && y == s.scaleY) return 0;
  s.scaleX = x > 0 ? x : 1.0;
  s.scaleY = y > 0 ? y : 1.0;
  // A set client size would take precedence over the scale in ApplyWindowModeStyle.
  s.clientSizeSet = 0;
  if (s.windowed) ApplyWindowStyle();
  return 0;
}

int SetWindowPositionXY(int x, int y) {
  EngineSystemState& s = S();
  s.windowX = x;
  s.windowY = y;
  s.windowPosSet = 1;
  PlaceWindow();
  return 0;
}

// Moves and sizes the window from its measured frame and the pending size and position. It runs on
// request and also from WM_SIZE.
int PlaceWindow() {
  EngineSystemState& s = S();
  if (!s.window || s.userWindow) return 0;
  HWND window = Window();
  int sw, sh;
  GetScreenSize(&sw, &sh);
  double sx, sy;
  ReadWindowScale(&sx, &sy);
  int largestW = static_cast<int>(sw * sx), largestH = static_cast<int>(sh * sy);

  RECT windowRect, clientRect;
  GetWindowRect(window, &windowRect);
  if (!GetClientRect(window, &clientRect)) return 0;
  int clientW = clientRect.right - clientRect.left, clientH = clientRect.bottom - clientRect.top;
  s.clientRect.right = s.clientRect.left + clientW;
  s.clientRect.bottom = s.clientRect.top + clientH;
  // The frame is measured, so it includes whatever surrounds the client area. A 656x519 window
  // around a 640x480 client has a frame of 16x39.
  int frameW = (windowRect.right - windowRect.left) - clientW;
  int frameH = (windowRect.bottom - windowRect.top) - clientH;

  int newW = clientW, newH = clientH;
  if (s.clientSizeSet) {
    newW = s.clientWidth;
    newH = s.clientHeight;
    if (s.sizable || s.clientSizeFixed) {
      // During initialisation the set size is kept and only marked for later clearing; afterwards
      // a sizable or fixed window uses it once.
      if (s.initialising) {
        s.clientSizeDeferredClear = 1;
      } else {
        s.clientSizeSet = 0;
      }
    }
  }
  if (s.clientSizeSet || s.clientSizeFixed) {
    if (newW > largestW) newW = largestW;
    if (newH > largestH) newH = largestH;
  }
  int outerW = frameW + newW;
  int outerH = frameH + newH + MeasureToolbarStrip();
  int x = windowRect.left, y = windowRect.top;
  if (s.windowPosSet) {
    x = s.windowX;
    y = s.windowY;
    if (!s.initialising) s.windowPosSet = 0;  // a set position is applied once
    if (s.layeredWindow) {
      outerW = sw;
      outerH = sh + s.frameTopHeight;
    }
  }
  // If the size changes, WM_SIZE arrives before MoveWindow returns and calls PlaceWindow again, so
  // the one-time settings are cleared above, before this call.
  MoveWindow(window, x, y, outerW, outerH, TRUE);
  if (s.windowed && !s.windowShown) {
    s.windowShown = 1;
    ApplyWindowStyle();
  }
  return 0;
}

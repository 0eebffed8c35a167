// Set-up shared by the suites on the real Direct3D 9 device: their window (with COM
// started on the thread), the engine state of a 640x480 windowed game drawn by the
// hardware in it, and reading the back buffer back.
#pragma once
#include "engine/system/engine_state.h"

#include <objbase.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "engine/graphics/screen_access.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/system/screen_settings.h"

// A visible 660x520 window of its own class; CloseTestWindow destroys it and ends COM.
inline HWND OpenTestWindow(const char* className, const char* title) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  return CreateWindowA(className, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 660, 520, nullptr, nullptr,
                       wc.hInstance, nullptr);
}

inline void CloseTestWindow(HWND window) {
  DestroyWindow(window);
  CoUninitialize();
}

// The engine state of an initialised, active 640x480 32-bit windowed game on the window,
// with hardware drawing (unless `hardware` is 0) and no wait for the vertical blank; the
// graphics system is left for the suite to start.
inline void UseTestWindow(HWND window, int hardware = 1) {
  EngineSystemState& e = SystemState();
  e.window = window;
  e.windowed = 1;
  e.initialised = 0;  // the hardware switch and the mode are taken only before start-up
  SetUseHardwareRendering(hardware);
  SetScreenMode(640, 480, 32, 0);
  e.initialised = 1;
  e.active = 1;
  e.osCode = OsWin7;
  e.scaleX = e.scaleY = 1.0;
  SetFlipVBlankWait(0);
}

// A real-device suite's shared set-up: its window with the engine state of UseTestWindow
// and graphics started on it. Returns whether graphics started.
inline bool StartDeviceSuite(HWND* window, const char* className, const char* title) {
  *window = OpenTestWindow(className, title);
  UseTestWindow(*window);
  SystemState().quit = 0;
  return StartGraphicsSystem() == 0;
}

inline void EndDeviceSuite(HWND window) {
  StopGraphicsSystem();
  CloseTestWindow(window);
}

// Each case starts from a black back buffer as draw target, magenta as the colour key,
// nearest filtering, no blending and a white tint. Returns SelectDrawTarget's result.
inline int ResetDrawCase(int blendParameter) {
  SetColorKey(255, 0, 255);
  const int selected = SelectDrawTarget(BackScreen);
  SetDrawFilterMode(0);
  SetBlendingMode(0, blendParameter);
  SetDrawTint(255, 255, 255);
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  return selected;
}

// The current draw target's pixels in a rectangle (the back buffer, or the software
// screen), 0x00RRGGBB, row by row, read through screen pixel access (empty when it
// cannot be read).
inline std::vector<uint32_t> ReadBackBuffer(int x1, int y1, int x2, int y2) {
  FlushDrawBatch();
  RECT r{x1, y1, x2, y2};
  PixelImage img{};
  std::vector<uint32_t> out;
  if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return out;
  for (int y = 0; y < y2 - y1; ++y)
    for (int x = 0; x < x2 - x1; ++x) out.push_back(reinterpret_cast<const uint32_t*>(img.pixels + y * img.pitch)[x] & 0xFFFFFF);
  EndScreenPixelAccess();
  return out;
}

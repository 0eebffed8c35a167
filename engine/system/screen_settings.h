// Screen settings made before start-up and the display-mode list that start-up reads:
// size, colour depth, refresh rate, hardware drawing and the 320 x 240 emulation flag.
#pragma once

struct DisplayModeInfo {
  int width, height, colorBits, refreshRate;
};

struct ScreenSettings {
  int width, height, colorBits, refreshRate;  // 0 = unset (640 x 480 x 16)
  int hardwareOff;
  int emulation320;  // a 320 x 240 screen shown through a 640 x 480 mode
};

ScreenSettings& ScreenSettingsState();
// The screen as it is: while graphics run, the mode they started in (a window-mode device
// takes the desktop's colour depth, whatever was asked for); before, the settings made.
ScreenSettings CurrentScreen();

int SetScreenMode(int width, int height, int colorBits, int refreshRate);
int GetScreenSize(int* width, int* height);
int GetScreenInfo(int* width, int* height, int* colorBits);
int GetScreenColorBits();
int SetUseHardwareRendering(int flag);
int GetUseHardwareRendering();
int IsFullScreenMode();
int SetScreen320Emulation(int flag);
int CountDisplayModes();
DisplayModeInfo* ReadDisplayModeAt(DisplayModeInfo* out, int index);
int HasDisplayMode(int width, int height, int colorBits);
// The display driver's list (win32/display_modes.cpp; none on the host) and its release.
const DisplayModeInfo* SystemDisplayModes(int* count);
void ReleaseDisplayModeList();
// 1 while the display driver's list is held (it is built on first use).
int IsDisplayModeListBuilt();

// Test seam: replaces the list read from the display driver (count < 0: back to it).
void SetDisplayModeListOverride(const DisplayModeInfo* modes, int count);

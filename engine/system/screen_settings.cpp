// Screen settings made before start-up and read by graphics, the queries over them,
// and the display-mode list (the driver's, or a test's override).
#include "engine/system/screen_settings.h"

#include "engine/system/engine_state.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_mode.h"

namespace {
ScreenSettings g_screen;

const DisplayModeInfo* g_override = nullptr;
// Negative means no override; 0 is a valid override with an empty list.
int g_overrideCount = -1;

const DisplayModeInfo* ModeList(int* count) {
  if (g_overrideCount >= 0) {
    *count = g_overrideCount;
    return g_override;
  }
  return SystemDisplayModes(count);
}
}  // namespace

ScreenSettings& ScreenSettingsState() { return g_screen; }

// While graphics runs, size, depth and refresh rate come from its live state and the other
// settings from g_screen. Before that, a size or depth may still be 0, which the getters below
// replace with 640 x 480 and 16 bits.
ScreenSettings CurrentScreen() {
  ScreenSettings s = g_screen;
  const GraphicsSystemState& g = GraphicsSystem();
  if (!g.running) return s;
  s.width = g.screenWidth, s.height = g.screenHeight, s.colorBits = g.colorBits, s.refreshRate = g.refreshRate;
  return s;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate) {
  if (width < 1 || height < 1) return -1;
  if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;
  // Before start-up the mode is only recorded, for graphics to read later.
  if (!SystemState().initialised) {
    g_screen.width = width;
    g_screen.height = height;
    g_screen.colorBits = colorBits;
    g_screen.refreshRate = refreshRate;
    return 0;
  }
  const ScreenSettings before = CurrentScreen();
  // The return value is not used: success is judged by reading back the mode that is now in
  // effect.
  ChangeScreenMode(width, height, colorBits, 0, refreshRate);
  int w, h;
  GetScreenSize(&w, &h);
  int bits = GetScreenColorBits();
  int refresh = CurrentScreen().refreshRate;
  if (w == width && h == height && (IsFullScreenMode() || (bits == colorBits && refresh == refreshRate))) return 0;
  // The old mode gets the same defaults as the getters, so that an unset 0 compares equal to the
  // 640, 480 or 16 they report.
  int bw = before.width ? before.width : 640, bh = before.height ? before.height : 480;
  int bb = before.colorBits ? before.colorBits : 16;
  // Tested before the 640 x 480 fallback: a failed change that leaves a 640 x 480, 16-bit screen
  // as it was gives -1, while dropping to that mode from 1024 x 768 gives -2.
  if (w == bw && h == bh && bits == bb && refresh == before.refreshRate) return -1;
  if (w == 640 && h == 480 && (IsFullScreenMode() || (bits == 16 && refresh == 0))) return -2;
  return -1;
}

int GetScreenSize(int* width, int* height) {
  const ScreenSettings s = CurrentScreen();
  if (width) *width = s.width ? s.width : 640;
  if (height) *height = s.height ? s.height : 480;
  return 0;
}

int GetScreenInfo(int* width, int* height, int* colorBits) {
  // Either flag means a 320 x 240 screen shown through 640 x 480.
  if (g_screen.emulation320 || G_D3D_GetEmulationFlag()) {
    if (width) *width = 320;
    if (height) *height = 240;
  } else {
    GetScreenSize(width, height);
  }
  // The emulation replaces only the size; the depth is the real one.
  if (colorBits) *colorBits = GetScreenColorBits();
  return 0;
}

int GetScreenColorBits() {
  const ScreenSettings s = CurrentScreen();
  return s.colorBits ? s.colorBits : 16;
}

int SetUseHardwareRendering(int flag) {
  // Can be chosen only before start-up; later calls are refused and change nothing.
  if (SystemState().initialised) return -1;
  g_screen.hardwareOff = (flag == 0);
  return 0;
}

int GetUseHardwareRendering() { return g_screen.hardwareOff ? 0 : 1; }

int IsFullScreenMode() { return SystemState().windowed == 0 ? 1 : 0; }

int SetScreen320Emulation(int flag) {
  g_screen.emulation320 = flag;
  return 0;
}

int CountDisplayModes() {
  int count;
  ModeList(&count);
  return count;
}

DisplayModeInfo* ReadDisplayModeAt(DisplayModeInfo* out, int index) {
  int count;
  const DisplayModeInfo* modes = ModeList(&count);
  // An index outside the list, including any index into an empty one, gives -1 in all four fields
  // instead of an error code.
  if (index < 0 || index >= count) {
    *out = {-1, -1, -1, -1};
  } else {
    *out = modes[index];
  }
  return out;
}

int HasDisplayMode(int width, int height, int colorBits) {
  int count;
  const DisplayModeInfo* modes = ModeList(&count);
  for (int i = 0; i < count; ++i) {
    // The refresh rate is not compared, so a mode listed at any rate counts.
    if (modes[i].width == width && modes[i].height == height && modes[i].colorBits == colorBits) return 1;
  }
  return 0;
}

// Keeps the pointer without copying, so the array must outlive the override. A negative count goes
// back to the driver's list.
void SetDisplayModeListOverride(const DisplayModeInfo* modes, int count) {
  g_override = modes;
  g_overrideCount = count;
}

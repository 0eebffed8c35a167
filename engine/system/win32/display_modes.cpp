// The display driver's list of display modes (16 bits and more), built on first use on
// the process heap and freed with the Direct3D layer.
#include <windows.h>

#include <cstring>

#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_mode.h"
#include "engine/system/engine_state.h"
#include "engine/system/memory.h"
#include "engine/system/screen_settings.h"

namespace {

DisplayModeInfo* g_modes = nullptr;
int g_modeCount = -1;  // -1: not built

void BuildDisplayModeList() {
  // A count of 0 or more means the list was built, so later calls stop here, even after a failed
  // first allocation.
  if (g_modeCount >= 0) return;
  int capacity = 64;
  int count = 0;
  DisplayModeInfo* modes = static_cast<DisplayModeInfo*>(HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(DisplayModeInfo)));
  if (!modes) {
    g_modeCount = 0;
    return;
  }
  DEVMODEA mode;
  for (DWORD i = 0;; ++i) {
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsA(nullptr, i, &mode)) break;
    if (mode.dmBitsPerPel < 16) continue;
    if (count == capacity) {
      // Capacity doubles, 64 to 128 and so on. When HeapReAlloc fails the old block stays valid,
      // so the modes gathered so far are kept.
      void* grown = HeapReAlloc(GetProcessHeap(), 0, modes, capacity * 2 * sizeof(DisplayModeInfo));
      if (!grown) break;
      modes = static_cast<DisplayModeInfo*>(grown);
      capacity *= 2;
    }
    modes[count++] = {static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight),
                      static_cast<int>(mode.dmBitsPerPel), static_cast<int>(mode.dmDisplayFrequency)};
  }
  g_modes = modes;
  g_modeCount = count;
}

}  // namespace

// The array stays owned here and is valid until ReleaseDisplayModeList. It is null with a count of
// 0 when the first allocation failed.
const DisplayModeInfo* SystemDisplayModes(int* count) {
  BuildDisplayModeList();
  *count = g_modeCount;
  return g_modes;
}

void ReleaseDisplayModeList() {
  if (g_modes) HeapFree(GetProcessHeap(), 0, g_modes);
  g_modes = nullptr;
  // With -1 back in place the next SystemDisplayModes call enumerates the driver's modes afresh.
  g_modeCount = -1;
}

int IsDisplayModeListBuilt() { return g_modeCount >= 0 ? 1 : 0; }

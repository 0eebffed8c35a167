// An engine started with InitEngine and graphics on (hardware or software drawing) in a
// 640 x 480 window under Xvfb, for tests of the system core on a running engine, and
// the screen's pixels read back from either renderer.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/device_fixture.h"
#include "tests/system/engine_test_env.h"

// Starts the engine in the constructor (check Started()) and ends it in the destructor.
class RunningEngine {
 public:
  RunningEngine(const char* className, int hardware) {
    PrepareWindowedStart(className);
    EngineSystemState& s = SystemState();
    s.noGraphics = 0;
    s.runWhileInactive = 1;  // Xvfb gives the window no focus
    SetUseHardwareRendering(hardware);
    SetScreenMode(640, 480, 32, 0);
    SetFlipVBlankWait(0);
    started_ = InitEngine() == 0 && GraphicsSystem().direct3DInUse == hardware;
  }
  ~RunningEngine() {
    EndEngine();
    SystemState().runWhileInactive = 0;
    SetUseHardwareRendering(1);
  }
  RunningEngine(const RunningEngine&) = delete;
  RunningEngine& operator=(const RunningEngine&) = delete;

  bool Started() const { return started_; }
  std::string Log() const { return dir_.LogFile(); }
  static HWND Window() { return static_cast<HWND>(SystemState().window); }

 private:
  EngineTestDir dir_;
  bool started_ = false;
};

// The screen's pixels in a rectangle as 0x00RRGGBB, row by row: the back buffer with
// Direct3D, the software screen without it; empty when they cannot be read.
inline std::vector<uint32_t> ReadScreenPixels(int x1, int y1, int x2, int y2) {
  if (GraphicsSystem().direct3DInUse) return ReadBackBuffer(x1, y1, x2, y2);
  std::vector<uint32_t> out;
  const MEMIMG& screen = PrimarySurfaceMemImg;
  if (!IsMemImgValid(&screen) || screen.base->colorFormat->bytesPerPixel != 4) return out;
  if (x1 < 0 || y1 < 0 || x2 > screen.width || y2 > screen.height) return out;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      uint32_t v;
      std::memcpy(&v, screen.pixels + static_cast<size_t>(y) * screen.base->pitch + 4 * static_cast<size_t>(x), 4);
      out.push_back(v & 0xFFFFFF);
    }
  return out;
}

// Pixels of the rectangle whose three channels are all at least `level`.
inline int CountBrightPixels(int x1, int y1, int x2, int y2, int level = 200) {
  int count = 0;
  for (uint32_t p : ReadScreenPixels(x1, y1, x2, y2))
    if (int(p >> 16 & 255) >= level && int(p >> 8 & 255) >= level && int(p & 255) >= level) ++count;
  return count;
}

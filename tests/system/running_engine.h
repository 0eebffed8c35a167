// An engine started with InitEngine and graphics on (hardware or software drawing) in a
// 640 x 480 window under Xvfb, for tests of the system core on a running engine, and
// the screen's pixels read back from either renderer.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "engine/system/main_window.h"
#include "tests/graphics/device_fixture.h"
#include "tests/system/engine_test_env.h"

// How a test starts the engine: drawing by the hardware or the software renderer, in a
// window or full screen, and the screen size.
struct EngineStart {
  int hardware = 1;
  int windowed = 1;
  int width = 640, height = 480;
};

// Starts the engine in the constructor (check Started()) and ends it in the destructor.
class RunningEngine {
 public:
  RunningEngine(const char* className, int hardware) : RunningEngine(className, EngineStart{hardware}) {}
  RunningEngine(const char* className, const EngineStart& start) {
    PrepareWindowedStart(className);
    EngineSystemState& s = SystemState();
    s.noGraphics = 0;
    s.runWhileInactive = 1;  // Xvfb gives the window no focus
    ChangeWindowMode(start.windowed);
    SetUseHardwareRendering(start.hardware);
    SetScreenMode(start.width, start.height, 32, 0);
    SetFlipVBlankWait(0);
    started_ = InitEngine() == 0 && GraphicsSystem().direct3DInUse == start.hardware &&
               IsWindowedMode() == start.windowed;
  }
  ~RunningEngine() {
    EndEngine();
    SystemState().runWhileInactive = 0;
    SetUseHardwareRendering(1);
    SetScreenMode(640, 480, 32, 0);
    ChangeWindowMode(1);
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

// Client size of the main window.
inline SIZE ClientSize() {
  RECT r{};
  GetClientRect(RunningEngine::Window(), &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// After a few message passes, the client size is width x height.
inline void ExpectClientSize(int width, int height, const std::string& when) {
  for (int i = 0; i < 5; ++i) ProcessEngineMessages();
  const SIZE client = ClientSize();
  EXPECT_EQ(client.cx, width) << when;
  EXPECT_EQ(client.cy, height) << when;
}

// Pixels of the rectangle whose three channels are all at least `level`.
inline int CountBrightPixels(int x1, int y1, int x2, int y2, int level = 200) {
  int count = 0;
  for (uint32_t p : ReadScreenPixels(x1, y1, x2, y2))
    if (int(p >> 16 & 255) >= level && int(p >> 8 & 255) >= level && int(p & 255) >= level) ++count;
  return count;
}

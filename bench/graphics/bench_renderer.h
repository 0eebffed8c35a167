// What the drawing benchmarks share: graphics started on one renderer in the benchmark's
// window, and the end of a timed run.
#pragma once
#include "bench/support/bench_report.h"
#include "engine/graphics/graphics_state.h"
#include "tests/graphics/device_fixture.h"

namespace bench {

// Starts graphics on one renderer (1 Direct3D, 0 software) at this screen size with the
// back buffer as draw target; a renderer that does not start fails the benchmark.
inline void StartRenderer(int hardware, int width, int height, const char* kernel) {
  EngineSystemState& e = SystemState();
  e.initialised = 0;  // the renderer and the mode are taken only before start-up
  SetUseHardwareRendering(hardware);
  SetScreenMode(width, height, 32, 0);
  e.initialised = 1;
  SetFlipVBlankWait(0);
  RequireSame(StartGraphicsSystem() == 0 && GraphicsSystem().direct3DInUse == hardware, kernel,
              "(graphics did not start on this renderer)");
  SelectDrawTarget(BackScreen);
}

// Ends a timed run: a read-back waits until the device has drawn everything asked.
inline void WaitForDevice() { ReadBackBuffer(0, 0, 1, 1); }

}  // namespace bench

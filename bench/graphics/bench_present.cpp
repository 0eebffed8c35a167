// Clear + present frames per second on the real device, vertical-blank wait off, at
// 640 x 480 and 1024 x 768.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "engine/graphics/d3d/d3d_screen.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/screen_targets.h"
#include "engine/system/engine_state.h"
#include "engine/system/screen_settings.h"
#include "engine/system/time.h"

namespace {
// Microsecond time of the previous log line. 0 means none has been printed yet, so the first line
// shows +0.0 ms.
uint64_t g_last = 0;
// Prints each start-up log line with the time since the previous one.
int TimedLine(const char* text) {
  uint64_t now = GetMicrosecondCount(0);
  // A newline is added only when the text lacks one. Testing text[0] first keeps an empty string
  // from being indexed at length - 1.
  std::printf("  +%7.1f ms  %s%s", g_last ? (now - g_last) / 1e3 : 0.0, text, text[0] && text[std::strlen(text) - 1] == '\n' ? "" : "\n");
  g_last = now;
  return 0;
}
}  // namespace

int main(int argc, char**) {
  // Any argument turns the log on. The sink goes in before the first start, so that start-up lines
  // reach it.
  if (argc > 1) SetGraphicsLogSink(TimedLine);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvexPresentBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("KorvexPresentBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr,
                              wc.hInstance, nullptr);
  EngineSystemState& e = SystemState();
  e.window = window, e.windowed = 1, e.initialised = 1, e.active = 1, e.osCode = OsWin7, e.scaleX = e.scaleY = 1.0;
  const int sizes[2][2] = {{640, 480}, {1024, 768}};
  for (const auto& size : sizes) {
    SetScreenMode(size[0], size[1], 32, 0);
    SetUseHardwareRendering(1);
    SetFlipVBlankWait(0);
    uint64_t s0 = GetMicrosecondCount(0);
    int started = StartGraphicsSystem();
    std::printf("%dx%d: graphics start %.1f ms\n", size[0], size[1], (GetMicrosecondCount(0) - s0) / 1e3);
    // Nonzero means the start failed: this size is skipped, with nothing to stop, and the loop
    // goes on to the next.
    if (started != 0) {
      std::printf("%dx%d: no device\n", size[0], size[1]);
      continue;
    }
    SelectDrawTarget(BackScreen);
    const int frames = 300;
    uint64_t t0 = GetMicrosecondCount(0);
    for (int i = 0; i < frames; ++i) {
      // The red level changes from frame to frame and wraps after 255: frame 256 is back at 0, and
      // the last, 299, has 43.
      e.backgroundR = i & 0xFF;
      ClearDrawTarget(nullptr);
      PresentScreen();
    }
    // Microseconds to seconds: 300 frames in 500000 us are 0.5 s, printed as 600.0 frames per
    // second.
    double seconds = (GetMicrosecondCount(0) - t0) / 1e6;
    std::printf("%dx%d: clear + present %.1f frames per second\n", size[0], size[1], frames / seconds);
    t0 = GetMicrosecondCount(0);
    // Clears alone, then presents alone, to split the frame cost. Each figure is a mean over 100
    // calls: 25000 us in total gives 0.25 ms.
    for (int i = 0; i < 100; ++i) ClearDrawTarget(nullptr);
    double clearMs = (GetMicrosecondCount(0) - t0) / 1e3 / 100;
    t0 = GetMicrosecondCount(0);
    for (int i = 0; i < 100; ++i) PresentScreen();
    double presentMs = (GetMicrosecondCount(0) - t0) / 1e3 / 100;
    std::printf("%dx%d: clear %.2f ms, present %.2f ms\n", size[0], size[1], clearMs, presentMs);
    uint64_t e0 = GetMicrosecondCount(0);
    // Graphics must stop before the next pass starts them again at the other size; the window
    // stays open for both.
    StopGraphicsSystem();
    std::printf("%dx%d: graphics stop %.1f ms\n", size[0], size[1], (GetMicrosecondCount(0) - e0) / 1e3);
  }
  DestroyWindow(window);
  CoUninitialize();
  return 0;
}

// Text drawing on the real device: a line whose glyphs are all in the cache against the
// same line after the cache was emptied (every glyph fetched from GDI and uploaded
// again). Prints both times and their ratio.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/screen_settings.h"
#include "engine/system/strings.h"

namespace {

template <typename F>
double MicrosecondsPerRun(F&& f, int n) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) f();
  FlushDrawBatch();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / n;
}

}  // namespace

int main() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvexFontBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("KorvexFontBench", "font", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 660, 520, nullptr,
                              nullptr, wc.hInstance, nullptr);
  EngineSystemState& e = SystemState();
  e.window = window;
  e.windowed = 1;
  SetUseHardwareRendering(1);
  SetScreenMode(640, 480, 32, 0);
  e.initialised = 1;
  e.active = 1;
  e.osCode = OsWin7;
  e.scaleX = e.scaleY = 1.0;
  SetFlipVBlankWait(0);
  SetCurrentCharsetIndex(1);
  if (StartGraphicsSystem() != 0) {
    std::printf("graphics did not start\n");
    return 1;
  }
  SelectDrawTarget(BackScreen);
  const char line[] = "スコア 0123456789 残り時間 180 ABCDEFG";
  const int font = GetDefaultFont();
  const uint32_t white = MakeScreenColor(255, 255, 255);
  DrawTextWithDefaultFont(0, 0, line, white, 0);
  const int n = 200;
  const double cached = MicrosecondsPerRun([&] { DrawTextWithDefaultFont(10, 10, line, white, 0); }, n);
  const double fresh = MicrosecondsPerRun(
      [&] {
        ResetFontGlyphCache(font);
        DrawTextWithDefaultFont(10, 10, line, white, 0);
      },
      n / 4);
  std::printf("cached line: %.1f us, emptied cache: %.1f us, ratio %.1f\n", cached, fresh, fresh / cached);
  StopGraphicsSystem();
  DestroyWindow(window);
  return 0;
}

// A line of text through the default font, on Direct3D and on the software renderer:
// the line with every glyph in the cache against the same line after the cache was
// emptied (every glyph drawn by GDI and uploaded again). Before timing, the line drawn
// from the cache must read back exactly as the line drawn afresh.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/graphics/bench_renderer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/system/strings.h"

namespace {

const char kLine[] = "スコア 0123456789 残り時間 180 ABCDEFG";

void DrawLine() { DrawTextWithDefaultFont(10, 10, kLine, MakeScreenColor(255, 255, 255), 0); }

void DrawFreshLine() {
  ResetFontGlyphCache(GetDefaultFont());
  DrawLine();
}

// The line's area after drawing it once on a black screen.
std::vector<uint32_t> LinePixels(void (*draw)()) {
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  draw();
  return ReadBackBuffer(0, 0, 640, 40);
}

bool HasInk(const std::vector<uint32_t>& pixels) {
  for (uint32_t p : pixels)
    if (p != 0) return true;
  return false;
}

void Measure(int hardware, int runs) {
  const char* const kernel = hardware ? "text line from the glyph cache, Direct3D" : "text line from the glyph cache, software";
  bench::StartRenderer(hardware, 640, 480, kernel);
  const std::vector<uint32_t> fresh = LinePixels(DrawFreshLine);
  bench::RequireSame(HasInk(fresh) && LinePixels(DrawLine) == fresh, kernel, "(pixels)");
  const double cached = bench::BestSeconds(3, [&] {
    for (int i = 0; i < runs; ++i) DrawLine();
    bench::WaitForDevice();
  });
  const double emptied = bench::BestSeconds(3, [&] {
    for (int i = 0; i < runs; ++i) DrawFreshLine();
    bench::WaitForDevice();
  });
  bench::Row(kernel, "the same line, glyph cache emptied", cached, emptied);
  StopGraphicsSystem();
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const int runs = bench::BriefMode() ? 5 : 200;
  HWND window = OpenTestWindow("KorvexFontBench", "font");
  UseTestWindow(window);
  SetCurrentCharsetIndex(1);
  Measure(1, runs);
  Measure(0, runs);
  CloseTestWindow(window);
  return 0;
}

// Clear + present, vertical-blank wait off, at 640 x 480 and 1024 x 768: the software
// renderer against Direct3D, and Direct3D against a plain copy of one frame's pixels
// (the least a present can do). Before timing, each renderer's cleared and presented
// screen is read back and must hold the clear colour everywhere.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/graphics/bench_renderer.h"

namespace {

constexpr int kRed = 0x21, kGreen = 0x84, kBlue = 0xC6;

volatile uint8_t g_sink;

struct Size {
  int width, height;
};

void ClearAndPresent(int frame) {
  SystemState().backgroundR = frame & 1 ? kRed : kRed + 1;
  ClearDrawTarget(nullptr);
  PresentScreen();
}

// Whether the whole screen reads back as the clear colour after a clear and a present.
bool ScreenIsClearColour(Size size) {
  EngineSystemState& e = SystemState();
  e.backgroundR = kRed, e.backgroundG = kGreen, e.backgroundB = kBlue;
  ClearDrawTarget(nullptr);
  PresentScreen();
  const std::vector<uint32_t> pixels = ReadBackBuffer(0, 0, size.width, size.height);
  if (pixels.size() != static_cast<size_t>(size.width) * size.height) return false;
  for (uint32_t p : pixels)
    if (p != (uint32_t(kRed) << 16 | uint32_t(kGreen) << 8 | kBlue)) return false;
  return true;
}

// Seconds for `frames` clears and presents on one renderer; the check runs first.
double TimePresents(Size size, int hardware, int frames, const char* kernel) {
  bench::StartRenderer(hardware, size.width, size.height, kernel);
  bench::RequireSame(ScreenIsClearColour(size), kernel, "(pixels)");
  for (int i = 0; i < 10; ++i) ClearAndPresent(i);  // the first presents set up the window's surfaces
  const double seconds = bench::BestSeconds(3, [&] {
    for (int i = 0; i < frames; ++i) ClearAndPresent(i);
  });
  StopGraphicsSystem();
  return seconds;
}

// The same number of frames copied with memcpy, one whole 32-bit frame each.
double TimeFrameCopies(Size size, int frames) {
  const size_t bytes = static_cast<size_t>(size.width) * size.height * 4;
  std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
  return bench::BestSeconds(3, [&] {
    for (int i = 0; i < frames; ++i) {
      from[static_cast<size_t>(i) % bytes] = static_cast<uint8_t>(i);
      std::memcpy(to.data(), from.data(), bytes);
      g_sink = to[static_cast<size_t>(i) % bytes];  // the copy is used, so it stays
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const int frames = bench::BriefMode() ? 20 : 300;
  HWND window = OpenTestWindow("KorvexPresentBench", "present");
  SetWindowPos(window, nullptr, 0, 0, 1040, 810, SWP_NOZORDER);  // room for the larger screen
  UseTestWindow(window);
  std::vector<Size> sizes{{640, 480}, {1024, 768}};
  if (bench::BriefMode()) sizes.pop_back();  // each start of a renderer costs a while under Wine
  for (Size size : sizes) {
    char software[64], direct3D[64], copy[64];
    std::snprintf(software, sizeof software, "clear + present %dx%d, software renderer", size.width, size.height);
    std::snprintf(direct3D, sizeof direct3D, "clear + present %dx%d, Direct3D", size.width, size.height);
    std::snprintf(copy, sizeof copy, "memcpy of one %dx%d frame", size.width, size.height);
    const double hard = TimePresents(size, 1, frames, direct3D);
    const double soft = TimePresents(size, 0, frames, software);
    bench::Row(software, direct3D, soft, hard);
    bench::Row(direct3D, copy, hard, TimeFrameCopies(size, frames));
  }
  CloseTestWindow(window);
  return 0;
}

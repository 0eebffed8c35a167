// Throughput of the format-converting copy of the common pairs on 1024 x 1024 images,
// each against memcpy of the same output bytes (its output first checked against the
// converter without its fast paths).
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRepeats = 15;

double MemcpySeconds(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  return bench::BestSeconds(kRepeats, [&] {
    std::memcpy(b.data(), a.data(), bytes);
    asm volatile("" : : "r"(b.data()) : "memory");
  });
}

struct Pair {
  const char* kernel;
  const ColorFormat* src;
  const ColorFormat* dest;
  int keyToAlpha;
};

void Convert(const Pair& p) {
  const ColorFormat& src = *p.src;
  const ColorFormat& dest = *p.dest;
  std::vector<uint8_t> in(static_cast<size_t>(kSide) * kSide * src.bytesPerPixel);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const size_t outBytes = static_cast<size_t>(kSide) * kSide * dest.bytesPerPixel;
  std::vector<uint8_t> out(outBytes, 0), reference(outBytes, 0);
  const RECT rect{0, 0, kSide, kSide};
  ConvertOptions o;
  o.keyToAlpha = p.keyToAlpha;
  o.key = 0xFF00FF;
  auto run = [&](std::vector<uint8_t>& to, bool fast) {
    auto convert = fast ? ConvertPixelRectWith : ConvertPixelRectUnaccelerated;
    convert(to.data(), kSide * dest.bytesPerPixel, &dest, in.data(), kSide * src.bytesPerPixel, &src, nullptr, 0,
            nullptr, 0, 0, &rect, o);
  };
  run(out, true);
  run(reference, false);
  bench::RequireSame(out == reference, p.kernel, "(the converter without its fast paths)");
  const double seconds = bench::BestSeconds(kRepeats, [&] { run(out, true); });
  bench::Row(p.kernel, "memcpy", seconds, MemcpySeconds(outBytes));
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  ColorFormat rgb24{}, xrgb{}, argb{}, r565{}, pal{};
  SetRgb24ColorFormat(&rgb24);
  SetXrgb8ColorFormat(&xrgb);
  SetArgb8ColorFormat(&argb);
  SetColorFormatFromMasks(&r565, 16, 0xF800, 0x7E0, 0x1F, 0);
  SetGrayColorFormat(&pal);
  const Pair pairs[] = {
      {"convert ARGB8 -> XRGB8", &argb, &xrgb, 0},        {"convert XRGB8 -> ARGB8", &xrgb, &argb, 0},
      {"convert XRGB8 -> ARGB8 (key)", &xrgb, &argb, 1},  {"convert ARGB8 -> ARGB8", &argb, &argb, 0},
      {"convert RGB565 -> ARGB8", &r565, &argb, 0},       {"convert RGB565 -> ARGB8 (key)", &r565, &argb, 1},
      {"convert RGB565 -> XRGB8", &r565, &xrgb, 0},       {"convert ARGB8 -> RGB565", &argb, &r565, 0},
      {"convert XRGB8 -> RGB565", &xrgb, &r565, 0},       {"convert RGB24 -> XRGB8", &rgb24, &xrgb, 0},
      {"convert palette -> ARGB8 (key)", &pal, &argb, 1},
  };
  for (const Pair& p : pairs) Convert(p);
  return 0;
}

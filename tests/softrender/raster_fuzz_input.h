// Shared harness of the rasteriser fuzz targets: values drawn from the fuzz input (small
// coordinates near the canvas as well as any int), a canvas whose draw area lies inside
// it, and a check that nothing outside the draw area, nor around the pixels, changed.
#pragma once
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/softrender/raster_test_image.h"

namespace rasterfuzz {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  int Range(int lo, int hi) { return lo + int(U32() % uint32_t(hi - lo + 1)); }
  // Mostly near the canvas, sometimes at the limits or anywhere in the int range.
  int32_t Coord() {
    switch (Byte() % 8) {
      case 0: return int32_t(U32());
      case 1: {
        const int32_t edges[] = {INT_MIN, INT_MAX, -8192, 8191, 8192, -8193, 1 << 29, -(1 << 29)};
        return edges[Byte() % 8];
      }
      case 2: return Range(-20000, 20000);
      default: return Range(-40, 80);
    }
  }
};

struct Canvas {
  rastertest::TestImage img;
  std::vector<uint8_t> before;
  RECT area;

  Canvas(Input& in, int format) : img(48, 40, format, false, false, 8) {
    for (size_t i = 0; i < img.buffer.size(); ++i) img.buffer[i] = uint8_t(i * 131 + 7);
    for (size_t i = 0; i < rastertest::kGuard; ++i) {
      img.buffer[i] = rastertest::kCanary;
      img.buffer[img.buffer.size() - 1 - i] = rastertest::kCanary;
    }
    before = img.buffer;
    area.left = in.Range(0, 47);
    area.top = in.Range(0, 39);
    area.right = in.Range(area.left, 48);  // may be empty
    area.bottom = in.Range(area.top, 40);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5};
    const uint32_t tint = in.Byte() & 1 ? 0xFFFFFF : in.U32();
    rastertest::SetDraw(modes[in.Byte() % 8], in.Byte(), tint, area);
  }

  // Every byte outside the draw area's pixels must be as it was.
  void Check() const {
    const int bytes = img.base.pixelBytes;
    for (size_t i = 0; i < img.buffer.size(); ++i) {
      if (img.buffer[i] == before[i]) continue;
      if (i < rastertest::kGuard) abort();
      const size_t off = i - rastertest::kGuard;
      const int y = int(off / size_t(img.base.pitch));
      const int x = int(off % size_t(img.base.pitch)) / bytes;
      if (y >= img.img.height || x < area.left || x >= area.right || y < area.top || y >= area.bottom) abort();
    }
  }
};

}  // namespace rasterfuzz

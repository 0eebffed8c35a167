// The YUV converters on arbitrary frames: 3 header bytes (layout, width, height), the
// rest frame data, zero-padded to the layout's frame size. Each frame is converted with
// the fast paths and by the general rows alone into outputs with padded rows, and both
// outputs, padding included, must be equal.
#include <vector>

#include "engine/image/yuv.h"
#include "tests/image/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const YuvLayout layout = static_cast<YuvLayout>(data[0] % 6);
  const int w = 1 + data[1] % 80, h = 1 + data[2] % 9;
  const size_t frameBytes = static_cast<size_t>(w) * h * 2;  // the largest layout's
  std::vector<uint8_t> frame(frameBytes, 0);
  std::memcpy(frame.data(), data + 3, size - 3 < frameBytes ? size - 3 : frameBytes);
  const int pitch = w * 4 + data[0] / 6 % 8;
  std::vector<uint8_t> fast(static_cast<size_t>(pitch) * h, 0x5A), general = fast;
  PixelImage a{}, b{};
  a.width = b.width = w;
  a.height = b.height = h;
  a.pitch = b.pitch = pitch;
  a.pixels = fast.data();
  b.pixels = general.data();
  if (ConvertYuvFrame(layout, frame.data(), w, h, &a) != ConvertYuvFrameUnaccelerated(layout, frame.data(), w, h, &b))
    std::abort();
  if (fast != general) std::abort();
  return 0;
}

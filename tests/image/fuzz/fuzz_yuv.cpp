// The YUV converters on arbitrary frames: 3 header bytes (layout, width, height), the
// rest frame data, zero-padded to the layout's frame size. Each frame is converted with
// the fast paths of every instruction set this processor runs, each forced in turn, and
// by the general rows alone, into outputs with padded rows; every output, padding
// included, must equal the general rows'.
#include <vector>

#include "engine/image/yuv.h"
#include "tests/image/fuzz/fuzz_common.h"

namespace {

struct Output {
  std::vector<uint8_t> bytes;
  PixelImage image{};
};

Output MakeOutput(int w, int h, int pitch) {
  Output o;
  o.bytes.assign(static_cast<size_t>(pitch) * h, 0x5A);
  o.image.width = w;
  o.image.height = h;
  o.image.pitch = pitch;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const YuvLayout layout = static_cast<YuvLayout>(data[0] % 6);
  const int w = 1 + data[1] % 160, h = 1 + data[2] % 9;
  const size_t frameBytes = static_cast<size_t>(w) * h * 2;  // the largest layout's
  std::vector<uint8_t> frame(frameBytes, 0);
  std::memcpy(frame.data(), data + 3, size - 3 < frameBytes ? size - 3 : frameBytes);
  const int pitch = w * 4 + data[0] / 6 % 8;
  Output general = MakeOutput(w, h, pitch);
  general.image.pixels = general.bytes.data();
  const int expected = ConvertYuvFrameUnaccelerated(layout, frame.data(), w, h, &general.image);
  for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
    if (!CanRunSimd(level)) continue;
    Output fast = MakeOutput(w, h, pitch);
    fast.image.pixels = fast.bytes.data();
    if (ConvertYuvFrameWith(level, layout, frame.data(), w, h, &fast.image) != expected) std::abort();
    if (fast.bytes != general.bytes) std::abort();
  }
  return 0;
}

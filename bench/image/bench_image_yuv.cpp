// The YUV converters on one 1024 x 1024 frame of each layout against libyuv's
// conversion of the same frame to the same 32-bit pixels. Our output is first checked
// against the converter without its fast paths (the colour rule's constants and
// rounding are ours; libyuv's may differ by a little, so only its speed is compared).
// libyuv has no 4:1:1 or YVYU converter: NV11 is held against its NV12 conversion (the
// same luma and chroma byte counts) and YVYU against its YUY2 one (the same groups with
// U and V swapped). Both pick their widest instructions at run time (AVX2 where the
// processor has it); each layout has a second row with both held to 128-bit code: our
// SSE2 paths forced against libyuv's SSE code. Ours and libyuv's run in turn, one
// conversion each, and each keeps its best time, so that load from other programs falls
// on both alike.
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/image/pixel_image.h"
#include "engine/image/yuv.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRepeats = 15;

struct Case {
  const char* kernel;
  const char* baseline;
  YuvLayout layout;
  size_t frameBytes;
};

// libyuv's conversion of the layout (or the nearest it has) into `out`.
void Peer(YuvLayout layout, const uint8_t* frame, uint8_t* out) {
  const int w = kSide, h = kSide, pitch = kSide * 4;
  const uint8_t* chroma = frame + static_cast<size_t>(w) * h;
  switch (layout) {
    case YuvLayout::Yv12:  // V plane first: I420 with the planes swapped
      libyuv::I420ToARGB(frame, w, chroma + (w / 2) * (h / 2), w / 2, chroma, w / 2, out, pitch, w, h);
      break;
    case YuvLayout::Nv12:
    case YuvLayout::Nv11:
      libyuv::NV12ToARGB(frame, w, chroma, w, out, pitch, w, h);
      break;
    case YuvLayout::Uyvy:
      libyuv::UYVYToARGB(frame, w * 2, out, pitch, w, h);
      break;
    case YuvLayout::Yuy2:
    case YuvLayout::Yvyu:
      libyuv::YUY2ToARGB(frame, w * 2, out, pitch, w, h);
      break;
  }
}

// Best times of ours and libyuv's, run in turn.
struct Times {
  double ours = 1e30, peer = 1e30;
};

template <typename Ours, typename Peer>
Times TimeInTurn(Ours ours, Peer peer) {
  Times t;
  for (int i = 0; i < bench::Repeats(kRepeats); ++i) {
    t.ours = std::min(t.ours, bench::BestSeconds(1, ours));
    t.peer = std::min(t.peer, bench::BestSeconds(1, peer));
  }
  return t;
}

void Run(const Case& c) {
  std::vector<uint8_t> frame(c.frameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + (i >> 11));
  PixelImage ours{}, reference{};
  CreateXrgb8PixelImage(kSide, kSide, &ours);
  CreateXrgb8PixelImage(kSide, kSide, &reference);
  ConvertYuvFrameUnaccelerated(c.layout, frame.data(), kSide, kSide, &reference);
  const size_t bytes = static_cast<size_t>(ours.pitch) * kSide;
  for (SimdLevel level : {WidestSimdLevel(), SimdLevel::Sse2}) {
    std::memset(ours.pixels, 0, bytes);
    ConvertYuvFrameWith(level, c.layout, frame.data(), kSide, kSide, &ours);
    bench::RequireSame(std::memcmp(ours.pixels, reference.pixels, bytes) == 0, c.kernel,
                       "(the converter without its fast paths)");
  }
  std::vector<uint8_t> peer(static_cast<size_t>(kSide) * kSide * 4);
  auto convertWith = [&](SimdLevel level) {
    return [&, level] { ConvertYuvFrameWith(level, c.layout, frame.data(), kSide, kSide, &ours); };
  };
  auto peerRun = [&] { Peer(c.layout, frame.data(), peer.data()); };
  const Times widest = TimeInTurn(convertWith(WidestSimdLevel()), peerRun);
  bench::Row(c.kernel, c.baseline, widest.ours, widest.peer);
  libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                       libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42);
  const Times narrow = TimeInTurn(convertWith(SimdLevel::Sse2), peerRun);
  const std::string kernel = std::string(c.kernel) + ", SSE2";
  const std::string baseline = std::string(c.baseline) + ", SSE only";
  bench::Row(kernel.c_str(), baseline.c_str(), narrow.ours, narrow.peer);
  libyuv::MaskCpuFlags(-1);
  FreePixelImage(&ours);
  FreePixelImage(&reference);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const size_t luma = static_cast<size_t>(kSide) * kSide;
  const Case cases[] = {
      {"YV12 -> XRGB8", "libyuv I420ToARGB", YuvLayout::Yv12, luma * 3 / 2},
      {"NV12 -> XRGB8", "libyuv NV12ToARGB", YuvLayout::Nv12, luma * 3 / 2},
      {"NV11 -> XRGB8", "libyuv NV12ToARGB (no 4:1:1)", YuvLayout::Nv11, luma * 3 / 2},
      {"YUY2 -> XRGB8", "libyuv YUY2ToARGB", YuvLayout::Yuy2, luma * 2},
      {"UYVY -> XRGB8", "libyuv UYVYToARGB", YuvLayout::Uyvy, luma * 2},
      {"YVYU -> XRGB8", "libyuv YUY2ToARGB (no YVYU)", YuvLayout::Yvyu, luma * 2},
  };
  for (const Case& c : cases) Run(c);
  return 0;
}

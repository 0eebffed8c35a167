// The YUV converters on one 1024 x 1024 frame of each layout against libyuv's
// conversion of the same frame to the same 32-bit pixels. Our output is first checked
// against the converter without its fast paths (the colour rule's constants and
// rounding are ours; libyuv's may differ by a little, so only its speed is compared).
// libyuv has no 4:1:1 or YVYU converter: NV11 is held against its NV12 conversion (the
// same luma and chroma byte counts) and YVYU against its YUY2 one (the same groups with
// U and V swapped). libyuv picks its widest instructions at run time (AVX2 where the
// processor has it) while our paths are SSE2, so each layout has a second row against
// libyuv held to its 128-bit (SSE) code: the same register width as ours.
#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>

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

void Run(const Case& c) {
  std::vector<uint8_t> frame(c.frameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + (i >> 11));
  PixelImage ours{}, reference{};
  CreateXrgb8PixelImage(kSide, kSide, &ours);
  CreateXrgb8PixelImage(kSide, kSide, &reference);
  ConvertYuvFrame(c.layout, frame.data(), kSide, kSide, &ours);
  ConvertYuvFrameUnaccelerated(c.layout, frame.data(), kSide, kSide, &reference);
  const size_t bytes = static_cast<size_t>(ours.pitch) * kSide;
  bench::RequireSame(std::memcmp(ours.pixels, reference.pixels, bytes) == 0, c.kernel,
                     "(the converter without its fast paths)");
  const double seconds =
      bench::BestSeconds(kRepeats, [&] { ConvertYuvFrame(c.layout, frame.data(), kSide, kSide, &ours); });
  std::vector<uint8_t> peer(static_cast<size_t>(kSide) * kSide * 4);
  auto peerSeconds = [&] { return bench::BestSeconds(kRepeats, [&] { Peer(c.layout, frame.data(), peer.data()); }); };
  bench::Row(c.kernel, c.baseline, seconds, peerSeconds());
  libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                       libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42);
  const std::string narrow = std::string(c.baseline) + ", SSE only";
  bench::Row(c.kernel, narrow.c_str(), seconds, peerSeconds());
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

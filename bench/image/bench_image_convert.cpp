// Throughput of the format-converting copy of the common pairs on 1024 x 1024 images,
// each against memcpy of the same output bytes and against pixman's conversion of the
// same pair (pixman_image_composite32 with PIXMAN_OP_SRC). Our output is first checked
// against the converter without its fast paths, byte for byte, then against pixman's
// over the destination bits both define:
// - an X destination's fourth byte is undefined in pixman's formats: not compared;
// - 5-6-5 channels widened to 8 bits: pixman repeats the top bits into the low ones,
//   ours scales (x * 255 / max, rounded down) or shifts (low bits 0) by definition, so
//   only each channel's top 5 or 6 bits are compared;
// - pixman has no transparent colour: in the keyed rows alpha is not compared (the
//   colour bits are; our alpha is held to the converter without its fast paths).
// Ours, pixman and memcpy are timed in turn, best of N each.
#include <pixman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRepeats = 100;  // a tenth of a millisecond each: many turns steady the best
constexpr uint32_t kKey = 0xFF00FF;

struct Pair {
  const char* kernel;
  const ColorFormat* src;
  const ColorFormat* dest;
  int keyToAlpha;
  pixman_format_code_t peerSrc;
  pixman_format_code_t peerDest;
  uint32_t comparedBits;  // of each destination pixel, against pixman's
  const char* peerName;
};

// A buffer whose first byte lies at a chosen offset past a page boundary. Every output
// sits at the same offset, so that none meets the source at a luckier distance (a store
// 4 KB apart from a later load stalls it on this processor family).
class PageBuffer {
 public:
  PageBuffer(size_t bytes, size_t offset) : storage_(bytes + kPage + offset, 0), size_(bytes) {
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = storage_.data() + ((kPage - address % kPage) % kPage) + offset;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool operator==(const PageBuffer& o) const { return size_ == o.size_ && std::memcmp(data_, o.data_, size_) == 0; }

 private:
  static constexpr size_t kPage = 4096;
  std::vector<uint8_t> storage_;
  size_t size_;
  uint8_t* data_;
};

constexpr size_t kSourceOffset = 0, kOutputOffset = 1024;

// pixman's images over our buffers; a palette source gets our palette as its colours.
struct PeerImage {
  pixman_image_t* image;
  std::unique_ptr<pixman_indexed_t> palette;
  PeerImage(pixman_format_code_t format, const ColorFormat& ours, PageBuffer& pixels) {
    image = pixman_image_create_bits(format, kSide, kSide, reinterpret_cast<uint32_t*>(pixels.data()),
                                     kSide * ours.bytesPerPixel);
    if (format != PIXMAN_c8) return;
    palette = std::make_unique<pixman_indexed_t>();
    palette->color = 1;
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = ours.palette[i];
      palette->rgba[i] = 0xFF000000u | uint32_t{e.red} << 16 | uint32_t{e.green} << 8 | e.blue;
    }
    pixman_image_set_indexed(image, palette.get());
  }
  ~PeerImage() { pixman_image_unref(image); }
};

uint32_t PixelAt(const PageBuffer& image, int bytes, size_t i) {
  uint32_t v = 0;
  std::memcpy(&v, image.data() + i * bytes, bytes);
  return v;
}

// True when the two outputs agree on the compared bits of every pixel.
bool SameOnComparedBits(const PageBuffer& ours, const PageBuffer& peer, int bytes, uint32_t bits) {
  for (size_t i = 0; i < ours.size() / bytes; ++i) {
    if (((PixelAt(ours, bytes, i) ^ PixelAt(peer, bytes, i)) & bits) != 0) {
      std::fprintf(stderr, "pixel %zu: ours %08x, pixman %08x\n", i, PixelAt(ours, bytes, i), PixelAt(peer, bytes, i));
      return false;
    }
  }
  return true;
}

void Convert(const Pair& p) {
  const ColorFormat& src = *p.src;
  const ColorFormat& dest = *p.dest;
  PageBuffer in(static_cast<size_t>(kSide) * kSide * src.bytesPerPixel, kSourceOffset);
  for (size_t i = 0; i < in.size(); ++i) in.data()[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const size_t outBytes = static_cast<size_t>(kSide) * kSide * dest.bytesPerPixel;
  PageBuffer out(outBytes, kOutputOffset), reference(outBytes, kOutputOffset), peer(outBytes, kOutputOffset),
      copy(outBytes, kOutputOffset);
  const RECT rect{0, 0, kSide, kSide};
  ConvertOptions o;
  o.keyToAlpha = p.keyToAlpha;
  o.key = kKey;
  auto run = [&](PageBuffer& to, bool fast) {
    auto convert = fast ? ConvertPixelRectWith : ConvertPixelRectUnaccelerated;
    convert(to.data(), kSide * dest.bytesPerPixel, &dest, in.data(), kSide * src.bytesPerPixel, &src, nullptr, 0,
            nullptr, 0, 0, &rect, o);
  };
  PeerImage peerSrc(p.peerSrc, src, in), peerDest(p.peerDest, dest, peer);
  auto runPeer = [&] {
    pixman_image_composite32(PIXMAN_OP_SRC, peerSrc.image, nullptr, peerDest.image, 0, 0, 0, 0, 0, 0, kSide, kSide);
  };
  run(out, true);
  run(reference, false);
  runPeer();
  bench::RequireSame(out == reference, p.kernel, "(the converter without its fast paths)");
  bench::RequireSame(SameOnComparedBits(out, peer, dest.bytesPerPixel, p.comparedBits), p.kernel, "(pixman)");
  const auto best = bench::BestInTurn(
      kRepeats, [&] { run(out, true); }, runPeer,
      [&] {
        std::memcpy(copy.data(), reference.data(), outBytes);
        asm volatile("" : : "r"(copy.data()) : "memory");
      });
  if (p.comparedBits != 0xFFFFFFFFu) std::printf("compared with pixman: bits %08x of each pixel\n", p.comparedBits);
  bench::Row(p.kernel, "memcpy", best[0], best[2]);
  bench::Row(p.kernel, p.peerName, best[0], best[1]);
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
  // Compared bits: all; RGB only (X destination or no key in pixman); the top bits of
  // widened 5-6-5 channels, with or without alpha.
  constexpr uint32_t kAll = 0xFFFFFFFFu, kRgb = 0x00FFFFFFu, kTop565 = 0x00F8FCF8u, kTop565Alpha = 0xFFF8FCF8u;
  constexpr const char* kPixman = "pixman SRC";
  constexpr const char* kPixmanNoKey = "pixman SRC, no key (alpha not compared)";
  const Pair pairs[] = {
      {"convert ARGB8 -> XRGB8", &argb, &xrgb, 0, PIXMAN_a8r8g8b8, PIXMAN_x8r8g8b8, kRgb, kPixman},
      {"convert XRGB8 -> ARGB8", &xrgb, &argb, 0, PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8, kAll, kPixman},
      {"convert XRGB8 -> ARGB8 (key)", &xrgb, &argb, 1, PIXMAN_x8r8g8b8, PIXMAN_a8r8g8b8, kRgb, kPixmanNoKey},
      {"convert ARGB8 -> ARGB8", &argb, &argb, 0, PIXMAN_a8r8g8b8, PIXMAN_a8r8g8b8, kAll, kPixman},
      {"convert RGB565 -> ARGB8", &r565, &argb, 0, PIXMAN_r5g6b5, PIXMAN_a8r8g8b8, kTop565Alpha, kPixman},
      {"convert RGB565 -> ARGB8 (key)", &r565, &argb, 1, PIXMAN_r5g6b5, PIXMAN_a8r8g8b8, kTop565, kPixmanNoKey},
      {"convert RGB565 -> XRGB8", &r565, &xrgb, 0, PIXMAN_r5g6b5, PIXMAN_x8r8g8b8, kTop565, kPixman},
      {"convert ARGB8 -> RGB565", &argb, &r565, 0, PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, kAll, kPixman},
      {"convert XRGB8 -> RGB565", &xrgb, &r565, 0, PIXMAN_x8r8g8b8, PIXMAN_r5g6b5, kAll, kPixman},
      {"convert RGB24 -> XRGB8", &rgb24, &xrgb, 0, PIXMAN_r8g8b8, PIXMAN_x8r8g8b8, kRgb, kPixman},
      {"convert palette -> ARGB8 (key)", &pal, &argb, 1, PIXMAN_c8, PIXMAN_a8r8g8b8, kRgb, kPixmanNoKey},
  };
  for (const Pair& p : pairs) Convert(p);
  return 0;
}

// The PNG loader alone, over library-written files with overwritten bytes.
#include <png.h>

#include "tests/image/fuzz/fuzz_seeded.h"

namespace {

std::vector<fixture::Bytes> Seeds() {
  std::vector<fixture::Bytes> seeds;
  // Fills h rows of w * bytes bytes with a pattern that varies along and between rows.
  auto rows = [](int w, int h, int bytes) {
    std::vector<fixture::Bytes> r(static_cast<size_t>(h), fixture::Bytes(static_cast<size_t>(w * bytes)));
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * bytes; ++i) r[y][i] = static_cast<uint8_t>(i * 13 + y * 7);
    return r;
  };
  fixture::PngSpec spec;
  spec.width = 9;
  spec.height = 7;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  seeds.push_back(fixture::EncodePng(spec, rows(9, 7, 3)));
  spec.interlaced = true;
  spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  seeds.push_back(fixture::EncodePng(spec, rows(9, 7, 4)));
  spec.interlaced = false;
  spec.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
  seeds.push_back(fixture::EncodePng(spec, rows(9, 7, 2)));
  // Spec carries over from seed to seed, so the 4-bit depth is set only for this last one. The two
  // transparency values cover the first two palette entries; the rest are opaque.
  spec.colorType = PNG_COLOR_TYPE_PALETTE;
  spec.bitDepth = 4;
  spec.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  spec.trnsAlpha = {0, 200};
  // Nine 4-bit pixels need 36 bits, hence 5 bytes a row. The mask below keeps both nibbles within
  // 0 to 3, the four palette entries.
  auto packed = rows(5, 7, 1);
  for (auto& r : packed)
    for (auto& b : r) b &= 0x33;
  seeds.push_back(fixture::EncodePng(spec, packed));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<fixture::Bytes> seeds = Seeds();
  return fuzz::RunSeeded(seeds, data, size, LoadPngImage);
}

// ConvertPixelRect between formats read from the input: bit depths, channel masks,
// palettes, options and the rectangle all come from the bytes, as a loaded file's
// header would supply them.
#include <vector>

#include "tests/image/fuzz/fuzz_common.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint32_t U8() { return pos < size ? data[pos++] : 0; }
  uint32_t U32() { return U8() | (U8() << 8) | (U8() << 16) | (U8() << 24); }
};

void MakeFormat(Reader& r, ColorFormat* f) {
  *f = ColorFormat{};
  const int depth = 8 * (1 + static_cast<int>(r.U8() % 4));
  const uint32_t limit = depth == 32 ? 0xFFFFFFFFu : ((1u << depth) - 1);
  if (depth == 8 && (r.U8() & 1)) {
    SetPaletteColorFormat(f);
  } else {
    SetColorFormatFromMasks(f, depth, r.U32() & limit, r.U32() & limit, r.U32() & limit, r.U32() & limit);
  }
  for (auto& e : f->palette) e = PaletteEntry{static_cast<uint8_t>(r.U8()), static_cast<uint8_t>(r.U8()), 7, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  ColorFormat src, dest, alpha;
  MakeFormat(r, &src);
  MakeFormat(r, &dest);
  MakeFormat(r, &alpha);
  const int w = 1 + static_cast<int>(r.U8() % 24);
  const int h = 1 + static_cast<int>(r.U8() % 8);
  const int options = static_cast<int>(r.U8());
  const uint32_t key = r.U32();
  const bool useAlpha = (options & 0x80) != 0;
  std::vector<uint8_t> srcPixels(static_cast<size_t>(w) * 4 * h);
  for (auto& b : srcPixels) b = static_cast<uint8_t>(r.U8());
  std::vector<uint8_t> alphaPixels(static_cast<size_t>(w) * 4 * h, 0x77);
  std::vector<uint8_t> destPixels(static_cast<size_t>(w) * 4 * h);
  RECT rect{0, 0, w, h};
  ConvertPixelRect(destPixels.data(), w * 4, &dest, srcPixels.data(), w * 4, &src,
                   useAlpha ? alphaPixels.data() : nullptr, w * 4, useAlpha ? &alpha : nullptr, 0, 0, &rect,
                   options & 1, (options >> 1) & 1, key, (options >> 2) % 3, (options >> 4) & 1, (options >> 5) & 1,
                   (options >> 6) & 1, 1);
  return 0;
}

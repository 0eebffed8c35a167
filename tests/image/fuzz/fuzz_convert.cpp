// ConvertPixelRect between formats read from the input: bit depths, channel masks,
// palettes, options and the rectangle all come from the bytes, as a loaded file's
// header would supply them. Formats are either built from arbitrary masks or picked
// from the common layouts that have fast paths. Each conversion runs with the fast
// paths and without them into equal sentinel-filled destinations with padded rows; both
// results and both destinations, padding included, must be equal.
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

// The common layouts, with the spare bits the input gives them.
void MakeCommonFormat(Reader& r, ColorFormat* f) {
  switch (r.U8() % 6) {
    case 0: SetArgb8ColorFormat(f); break;
    case 1: SetXrgb8ColorFormat(f); break;
    case 2: SetRgb24ColorFormat(f); break;
    case 3: SetColorFormatFromMasks(f, 16, 0xF800, 0x7E0, 0x1F, 0); break;
    case 4: SetColorFormatFromMasks(f, 16, 0x7C00, 0x3E0, 0x1F, r.U8() & 1 ? 0x8000 : 0); break;
    default: SetPaletteColorFormat(f); break;
  }
  if (r.U8() & 1) f->spareMask = ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask) & r.U32();
}

void MakeFormat(Reader& r, ColorFormat* f) {
  *f = ColorFormat{};
  const uint32_t kind = r.U8();
  const int depth = 8 * (1 + static_cast<int>(kind % 4));
  const uint32_t limit = depth == 32 ? 0xFFFFFFFFu : ((1u << depth) - 1);
  if (kind & 0x10) {
    MakeCommonFormat(r, f);
  } else if (depth == 8 && (r.U8() & 1)) {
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
  const int w = 1 + static_cast<int>(r.U8() % 40);
  const int h = 1 + static_cast<int>(r.U8() % 8);
  const int options = static_cast<int>(r.U8());
  const int pad = static_cast<int>(r.U8() % 8);
  const uint32_t key = r.U32();
  const bool useAlpha = (options & 0x80) != 0;
  const int pitch = w * 4 + pad;
  std::vector<uint8_t> srcPixels(static_cast<size_t>(pitch) * h);
  for (auto& b : srcPixels) b = static_cast<uint8_t>(r.U8());
  // A run of key pixels, so that the transparent-colour rules see their colour.
  const int keyBytes = src.bytesPerPixel;
  for (int x = 0; x < w && x < 4; ++x) std::memcpy(srcPixels.data() + x * keyBytes, &key, keyBytes);
  std::vector<uint8_t> alphaPixels(static_cast<size_t>(pitch) * h, 0x77);
  std::vector<uint8_t> fast(static_cast<size_t>(pitch) * h, 0xA5), general = fast;
  RECT rect{0, 0, w, h};
  ConvertOptions o;
  o.mirror = options & 1;
  o.keyToAlpha = (options >> 1) & 1;
  o.key = key;
  o.dither = (options >> 2) % 3;
  o.alphaOnly = (options >> 4) & 1;
  o.redAsAlpha = (options >> 5) & 1;
  o.keepOnKey = (options >> 6) & 1;
  o.paletteRemap = 1;
  // Most inputs ask for a plain conversion, which is what the fast paths serve.
  if ((options & 0x0C) == 0x0C) o.mirror = o.dither = o.alphaOnly = o.redAsAlpha = o.keepOnKey = 0;
  const uint8_t* alphaImage = useAlpha ? alphaPixels.data() : nullptr;
  const ColorFormat* alphaFormat = useAlpha ? &alpha : nullptr;
  const int a = ConvertPixelRectWith(fast.data(), pitch, &dest, srcPixels.data(), pitch, &src, alphaImage, pitch,
                                     alphaFormat, 0, 0, &rect, o);
  const int b = ConvertPixelRectUnaccelerated(general.data(), pitch, &dest, srcPixels.data(), pitch, &src, alphaImage,
                                              pitch, alphaFormat, 0, 0, &rect, o);
  if (a != b || fast != general) std::abort();
  return 0;
}

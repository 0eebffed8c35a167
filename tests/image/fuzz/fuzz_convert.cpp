// ConvertPixelRect between formats read from the input: bit depths, channel masks,
// palettes, options and the rectangle all come from the bytes, as a loaded file's
// header would supply them. Formats are either built from arbitrary masks or picked
// from the common layouts that have fast paths. Each conversion runs with the fast
// paths of every instruction set this processor runs, each forced in turn (and with the
// string move for unchanged copies where it is fast), and without
// them, into equal sentinel-filled destinations with padded rows; the results and the
// destinations, padding included, must be equal.
#include <random>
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
  // Spare bits as the input gives them, even over the channels: every written code
  // carries them.
  if (r.U8() & 1) f->spareMask = r.U32() & (f->bitDepth == 32 ? 0xFFFFFFFFu : (1u << f->bitDepth) - 1);
}

// The palette comes from a seed byte, so that inputs stay short enough for the fuzzer
// to reach the options and pixels; one entry is the transparent colour.
void FillPalette(Reader& r, uint32_t key, ColorFormat* f) {
  std::minstd_rand next(r.U8() + 1);
  for (auto& e : f->palette) {
    const uint32_t v = static_cast<uint32_t>(next());
    e = PaletteEntry{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0};
  }
  f->palette[key & 0xFF] = PaletteEntry{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                                        static_cast<uint8_t>(key), 0};
}

void MakeFormat(Reader& r, uint32_t key, ColorFormat* f) {
  *f = ColorFormat{};
  const uint32_t kind = r.U8();
  const int depth = 8 * (1 + static_cast<int>(kind % 4));
  const uint32_t limit = depth == 32 ? 0xFFFFFFFFu : ((1u << depth) - 1);
  if ((kind & 0x30) != 0x30) {  // mostly: a pair of them is what the fast paths serve
    MakeCommonFormat(r, f);
  } else if (depth == 8 && (r.U8() & 1)) {
    SetPaletteColorFormat(f);
  } else {
    SetColorFormatFromMasks(f, depth, r.U32() & limit, r.U32() & limit, r.U32() & limit, r.U32() & limit);
  }
  FillPalette(r, key, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint32_t key = r.U32();
  ColorFormat src, dest, alpha;
  MakeFormat(r, key, &src);
  MakeFormat(r, key, &dest);
  MakeFormat(r, key, &alpha);
  // Short inputs read zeros from here on: they still make wide conversions.
  const int w = 40 - static_cast<int>(r.U8() % 40);
  const int h = 8 - static_cast<int>(r.U8() % 8);
  const int options = static_cast<int>(r.U8());
  const int pad = static_cast<int>(r.U8() % 8);
  const bool plain = (options & 0x0C) != 0x0C;  // most inputs: what the fast paths serve
  const bool useAlpha = !plain && (options & 0x80) != 0;
  const int pitch = w * 4 + pad;
  const int keyCount = static_cast<int>(r.U8() % 8);
  int keyAt[8];
  for (int k = 0; k < keyCount; ++k) keyAt[k] = static_cast<int>(r.U8());
  // Pixels from a seed byte, then as many as the input still holds taken from it.
  std::vector<uint8_t> srcPixels(static_cast<size_t>(pitch) * h);
  std::minstd_rand next(r.U8() + 1);
  for (auto& b : srcPixels) b = static_cast<uint8_t>(next() >> 8);
  for (size_t i = 0; i < srcPixels.size() && r.pos < r.size; ++i) srcPixels[i] = static_cast<uint8_t>(r.U8());
  // Key pixels where the input puts them, so that the transparent-colour rules see
  // their colour anywhere in a row.
  const int keyBytes = src.bytesPerPixel;
  for (int k = 0; k < keyCount; ++k) {
    const int at = keyAt[k] % (w * h);
    std::memcpy(srcPixels.data() + (at / w) * pitch + (at % w) * keyBytes, &key, keyBytes);
  }
  std::vector<uint8_t> alphaPixels(static_cast<size_t>(pitch) * h, 0x77);
  std::vector<uint8_t> fast(static_cast<size_t>(pitch) * h, 0xA5), general = fast;
  RECT rect{0, 0, w, h};
  ConvertOptions o;
  o.mirror = options & 1;
  o.keyToAlpha = ((options >> 1) & 1) ^ 1;
  o.key = key;
  o.dither = (options >> 2) % 3;
  o.alphaOnly = (options >> 4) & 1;
  o.redAsAlpha = (options >> 5) & 1;
  o.keepOnKey = (options >> 6) & 1;
  o.paletteRemap = 1;
  if (plain) o.mirror = o.dither = o.alphaOnly = o.redAsAlpha = o.keepOnKey = 0;
  const uint8_t* alphaImage = useAlpha ? alphaPixels.data() : nullptr;
  const ColorFormat* alphaFormat = useAlpha ? &alpha : nullptr;
  const int b = ConvertPixelRectUnaccelerated(general.data(), pitch, &dest, srcPixels.data(), pitch, &src, alphaImage,
                                              pitch, alphaFormat, 0, 0, &rect, o);
  // Each instruction set with the vector loops for copies, then the string move.
  struct Forcing {
    SimdLevel level;
    int stringCopy;
    bool runs;
  };
  const Forcing forcings[] = {{SimdLevel::Sse2, 0, CanRunSimd(SimdLevel::Sse2)},
                              {SimdLevel::Avx2, 0, CanRunSimd(SimdLevel::Avx2)},
                              {WidestSimdLevel(), 1, HasFastStringCopy()}};
  const std::vector<uint8_t> before = fast;
  for (const Forcing& forcing : forcings) {
    if (!forcing.runs) continue;
    fast = before;
    o.widest = forcing.level;
    o.stringCopy = forcing.stringCopy;
    const int a = ConvertPixelRectWith(fast.data(), pitch, &dest, srcPixels.data(), pitch, &src, alphaImage, pitch,
                                       alphaFormat, 0, 0, &rect, o);
    if (a != b || fast != general) std::abort();
  }
  return 0;
}

// Colour formats and colour-code packing.
#include "engine/image/color_format.h"

namespace {

constexpr uint32_t kRgb8Red = 0xFF0000;
constexpr uint32_t kRgb8Green = 0xFF00;
constexpr uint32_t kRgb8Blue = 0xFF;

// Lowest set bit and the run of set bits above it; a zero mask gives 0, 0.
void MaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width) {
  *shift = 0;
  *width = 0;
  if (mask == 0) return;
  int s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  int w = 0;
  while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) ++w;
  *shift = static_cast<uint8_t>(s);
  *width = static_cast<uint8_t>(w);
}

void SetRgb8Channels(ColorFormat* f) {
  f->redWidth = f->greenWidth = f->blueWidth = 8;
  f->redShift = 16;
  f->greenShift = 8;
  f->blueShift = 0;
  f->redMask = kRgb8Red;
  f->greenMask = kRgb8Green;
  f->blueMask = kRgb8Blue;
}

void ClearAlpha(ColorFormat* f) {
  f->alphaWidth = 0;
  f->alphaShift = 0;
  f->alphaMask = 0;
}

// A shift by 32 is undefined for a 32-bit value, hence the separate case for full depth.
uint32_t LowBits(int depth) { return depth >= 32 ? 0xFFFFFFFFu : ((1u << depth) - 1u); }

// Channel value cut to `width` bits from an 8-bit value, positioned at `shift`.
uint32_t PackChannel(int value, int width, int shift) {
  // Only the low 8 bits of the value count. For width 5 and shift 11, 200 becomes 200 >> 3 = 25,
  // then 25 << 11 = 51200. A channel wider than 8 bits is filled from the top, its extra low bits
  // staying 0.
  uint32_t v = static_cast<uint32_t>(value) & 0xFFu;
  if (width <= 8) {
    v >>= (8 - width);
  } else {
    v <<= (width - 8);
  }
  return v << shift;
}

// Stretches a channel so that its largest value becomes 255, rounding down: 25 in 5 bits gives 25
// * 255 / 31 = 205. 64-bit arithmetic keeps widths up to 32 from overflowing.
uint32_t ScaleToByte(uint32_t value, int width) {
  if (width == 0) return 0;
  uint64_t max = (uint64_t{1} << width) - 1;
  return static_cast<uint32_t>(uint64_t{value} * 255u / max);
}

}  // namespace

int SetColorFormatFromMasks(ColorFormat* f, int bitDepth, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                            uint32_t alphaMask) {
  f->bitDepth = static_cast<uint16_t>(bitDepth);
  f->bytesPerPixel = static_cast<uint16_t>(bitDepth / 8);
  f->storageKind = StoragePlain;
  f->redMask = redMask;
  f->greenMask = greenMask;
  f->blueMask = blueMask;
  f->alphaMask = alphaMask;
  // Spare bits are those inside the depth that no channel claims. With 5-5-5 masks in 16 bits that
  // is 0x8000, so the spare shift is 15 and the width 1.
  f->spareMask = LowBits(bitDepth) & ~(redMask | greenMask | blueMask | alphaMask);
  MaskShiftWidth(redMask, &f->redShift, &f->redWidth);
  MaskShiftWidth(greenMask, &f->greenShift, &f->greenWidth);
  MaskShiftWidth(blueMask, &f->blueShift, &f->blueWidth);
  MaskShiftWidth(alphaMask, &f->alphaShift, &f->alphaWidth);
  MaskShiftWidth(f->spareMask, &f->spareShift, &f->spareWidth);
  return 0;
}

// Recomputes only spareMask, from widths and masks already in the record; spareShift and
// spareWidth stay as they were.
ColorFormat* FixColorFormatSpareBits(ColorFormat* f) {
  int total = f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth;
  if (total == f->bitDepth) {
    f->spareMask = 0;
  } else {
    f->spareMask = LowBits(f->bitDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  }
  return f;
}

// The RGB masks describe colours as 0x00RRGGBB, not the bits of an index. The palette itself is
// left alone, so the caller fills it, before or after this call.
int SetPaletteColorFormat(ColorFormat* f) {
  f->bitDepth = 8;
  f->bytesPerPixel = 1;
  SetRgb8Channels(f);
  ClearAlpha(f);
  f->spareMask = 0xFF000000u;
  f->storageKind = StoragePlain;
  return 0;
}

int SetGrayColorFormat(ColorFormat* f) {
  SetPaletteColorFormat(f);
  // Entry i is the grey of level i, so an index is its own brightness.
  for (int i = 0; i < 256; ++i) {
    f->palette[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  }
  return 0;
}

int SetXrgb8ColorFormat(ColorFormat* f) {
  f->bitDepth = 32;
  f->bytesPerPixel = 4;
  SetRgb8Channels(f);
  ClearAlpha(f);
  // The unused top byte counts as spare, and PackColorCode sets spare bits: red 0x12, green 0x34,
  // blue 0x56 pack to 0xFF123456.
  f->spareMask = 0xFF000000u;
  f->spareShift = 24;
  f->spareWidth = 8;
  f->storageKind = StoragePlain;
  return 0;
}

int SetArgb8ColorFormat(ColorFormat* f) {
  f->bitDepth = 32;
  f->bytesPerPixel = 4;
  SetRgb8Channels(f);
  f->alphaWidth = 8;
  f->alphaShift = 24;
  f->alphaMask = 0xFF000000u;
  f->spareMask = 0;
  f->storageKind = StoragePlain;
  return 0;
}

int SetRgb24ColorFormat(ColorFormat* f) {
  f->bitDepth = 24;
  f->bytesPerPixel = 3;
  SetRgb8Channels(f);
  ClearAlpha(f);
  f->spareMask = 0;
  f->storageKind = StoragePlain;
  return 0;
}

// A one-byte format yields the index of the nearest palette entry and ignores alpha; other formats
// yield the channels cut to their widths and joined with the spare bits.
uint32_t PackColorCode(const ColorFormat* f, int r, int g, int b, int a) {
  if (f->bytesPerPixel == 1) {
    // Nearest palette entry; unsigned wrap-around keeps the arithmetic of 32-bit ints.
    uint32_t best = 0xFFFFFFu;
    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < 256; ++i) {
      const PaletteEntry& e = f->palette[i];
      uint32_t db = static_cast<uint32_t>(e.blue) - static_cast<uint32_t>(b);
      uint32_t dg = static_cast<uint32_t>(e.green) - static_cast<uint32_t>(g);
      uint32_t dr = static_cast<uint32_t>(e.red) - static_cast<uint32_t>(r);
      // A negative difference wraps, but its square comes out right: 10 - 20 wraps to 2^32 - 10,
      // whose square is 100 modulo 2^32. For 8-bit input the sum is at most 3 * 255 * 255 =
      // 195075, below the starting `best`, so some entry is always taken.
      uint32_t d = db * db + dg * dg + dr * dr;
      // The strict comparison keeps the lowest index among equally near entries.
      if (d < best) {
        best = d;
        bestIndex = i;
      }
    }
    return bestIndex;
  }
  // Adding works like OR as long as the spare bits and the channels do not overlap; where they do,
  // the sum carries into higher bits.
  uint32_t code = f->spareMask;
  code += PackChannel(r, f->redWidth, f->redShift);
  code += PackChannel(g, f->greenWidth, f->greenShift);
  code += PackChannel(b, f->blueWidth, f->blueShift);
  if (f->alphaWidth != 0) code += PackChannel(a, f->alphaWidth, f->alphaShift);
  return code;
}

// Null output pointers skip their channel. Packing drops low bits, so a round trip is not exact:
// 200 through a 5-bit channel is stored as 25 and returns as 205.
int UnpackColorCode(const ColorFormat* f, uint32_t code, int* r, int* g, int* b, int* a) {
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    if (r) *r = static_cast<int>((code & f->redMask) >> f->redShift);
    if (g) *g = static_cast<int>((code & f->greenMask) >> f->greenShift);
    if (b) *b = static_cast<int>((code & f->blueMask) >> f->blueShift);
    // With 8-bit channels and no alpha, `*a` is left untouched, so the caller has to preset it;
    // the general path below writes 0 instead.
    if (f->alphaWidth == 0) return 0;
    uint32_t av = (code & f->alphaMask) >> f->alphaShift;
    if (a) *a = static_cast<int>(f->alphaWidth == 8 ? av : ScaleToByte(av, f->alphaWidth));
    return 0;
  }
  if (r) *r = static_cast<int>(ScaleToByte((code & f->redMask) >> f->redShift, f->redWidth));
  if (g) *g = static_cast<int>(ScaleToByte((code & f->greenMask) >> f->greenShift, f->greenWidth));
  if (b) *b = static_cast<int>(ScaleToByte((code & f->blueMask) >> f->blueShift, f->blueWidth));
  if (a) *a = static_cast<int>(ScaleToByte((code & f->alphaMask) >> f->alphaShift, f->alphaWidth));
  return 0;
}

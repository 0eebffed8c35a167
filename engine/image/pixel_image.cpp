// Colour formats, colour-code packing and pixel images.
#include "engine/image/pixel_image.h"

#include <cstring>

#include "engine/image/dxt.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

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

uint32_t LowBits(int depth) { return depth >= 32 ? 0xFFFFFFFFu : ((1u << depth) - 1u); }

// Channel value cut to `width` bits from an 8-bit value, positioned at `shift`.
uint32_t PackChannel(int value, int width, int shift) {
  uint32_t v = static_cast<uint32_t>(value) & 0xFFu;
  if (width <= 8) {
    v >>= (8 - width);
  } else {
    v <<= (width - 8);
  }
  return v << shift;
}

uint32_t ScaleToByte(uint32_t value, int width) {
  if (width == 0) return 0;
  uint64_t max = (uint64_t{1} << width) - 1;
  return static_cast<uint32_t>(uint64_t{value} * 255u / max);
}

uint32_t ReadCode(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return p[0];
    case 2:
      return static_cast<uint32_t>(p[0] | (p[1] << 8));
    case 3:
      return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
    case 4:
      return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
             (static_cast<uint32_t>(p[3]) << 24);
    default:
      return 0;
  }
}

void WriteCode(uint8_t* p, int bytes, uint32_t code) {
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<uint8_t>(code >> (8 * i));
}

// Top bit of the channel moved to bit 7; lower bits stay 0.
uint32_t ChannelToByte(uint32_t code, uint32_t mask, int shift, int width) {
  if (width == 0) return 0;
  uint32_t v = (code & mask) >> shift;
  return width <= 8 ? (v << (8 - width)) & 0xFFu : (v >> (width - 8)) & 0xFFu;
}

int PixelIsInside(const PixelImage* image, int x, int y) {
  return static_cast<uint32_t>(x) < static_cast<uint32_t>(image->width) &&
         static_cast<uint32_t>(y) < static_cast<uint32_t>(image->height);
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
  f->spareMask = LowBits(bitDepth) & ~(redMask | greenMask | blueMask | alphaMask);
  MaskShiftWidth(redMask, &f->redShift, &f->redWidth);
  MaskShiftWidth(greenMask, &f->greenShift, &f->greenWidth);
  MaskShiftWidth(blueMask, &f->blueShift, &f->blueWidth);
  MaskShiftWidth(alphaMask, &f->alphaShift, &f->alphaWidth);
  MaskShiftWidth(f->spareMask, &f->spareShift, &f->spareWidth);
  return 0;
}

ColorFormat* FixColorFormatSpareBits(ColorFormat* f) {
  int total = f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth;
  if (total == f->bitDepth) {
    f->spareMask = 0;
  } else {
    f->spareMask = LowBits(f->bitDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  }
  return f;
}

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
      uint32_t d = db * db + dg * dg + dr * dr;
      if (d < best) {
        best = d;
        bestIndex = i;
      }
    }
    return bestIndex;
  }
  uint32_t code = f->spareMask;
  code += PackChannel(r, f->redWidth, f->redShift);
  code += PackChannel(g, f->greenWidth, f->greenShift);
  code += PackChannel(b, f->blueWidth, f->blueShift);
  if (f->alphaWidth != 0) code += PackChannel(a, f->alphaWidth, f->alphaShift);
  return code;
}

int UnpackColorCode(const ColorFormat* f, uint32_t code, int* r, int* g, int* b, int* a) {
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    if (r) *r = static_cast<int>((code & f->redMask) >> f->redShift);
    if (g) *g = static_cast<int>((code & f->greenMask) >> f->greenShift);
    if (b) *b = static_cast<int>((code & f->blueMask) >> f->blueShift);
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

int CreatePixelImageWithFormat(int width, int height, const ColorFormat* format, PixelImage* out) {
  out->format = *format;
  out->width = width;
  out->height = height;
  out->mipCount = 0;
  out->pixels = nullptr;
  int64_t row = (int64_t{width} * format->bytesPerPixel + 3) & ~int64_t{3};
  out->pitch = static_cast<int32_t>(row);
  if (width <= 0 || height <= 0 || image_size::Mul(row, height) > 0x7FFFFFFF) return -1;
  out->pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(row * height), "", 0));
  return out->pixels ? 0 : -1;
}

int CreateArgb8PixelImage(int width, int height, PixelImage* out) {
  ColorFormat& f = out->format;
  f.bitDepth = 32;
  f.bytesPerPixel = 4;
  SetRgb8Channels(&f);
  f.alphaWidth = 8;
  f.alphaShift = 24;
  f.alphaMask = 0xFF000000u;
  f.spareMask = 0;
  f.storageKind = StoragePlain;
  out->width = width;
  out->height = height;
  out->pitch = width * 4;
  out->mipCount = 0;
  out->pixels = nullptr;
  if (width <= 0 || height <= 0 || image_size::Mul(width, 4, height) > 0x7FFFFFFF) return -1;
  out->pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(width) * 4 * height, "", 0));
  return out->pixels ? 0 : -1;
}

int CreateXrgb8PixelImage(int width, int height, PixelImage* out) {
  SetXrgb8ColorFormat(&out->format);
  ColorFormat format = out->format;
  return CreatePixelImageWithFormat(width, height, &format, out);
}

int FreePixelImage(PixelImage* image) {
  if (image->pixels) FreeMem(image->pixels);
  std::memset(image, 0, sizeof(*image));
  return 0;
}

int64_t GetDxtLevelSize(int width, int height, uint32_t storageKind) {
  int64_t blocksX = (int64_t{width < 1 ? 1 : width} + 3) / 4;
  int64_t blocksY = (int64_t{height < 1 ? 1 : height} + 3) / 4;
  return blocksX * blocksY * (storageKind == StorageDxt1 ? 8 : 16);
}

int GetPixelImageDataSize(const PixelImage* image) {
  const uint32_t kind = image->format.storageKind;
  int levels = image->mipCount < 2 ? 1 : image->mipCount;
  if (levels > 32) return -1;  // more levels than any 32-bit size can halve through
  int64_t total = 0;
  int w = image->width;
  int h = image->height;
  for (int level = 0; level < levels; ++level) {
    int64_t bytes;
    if (kind >= StorageDxt1 && kind <= StorageDxt5) {
      bytes = GetDxtLevelSize(w, h, kind);
    } else if (level == 0) {
      bytes = image_size::Mul(image->pitch, h);
    } else {
      bytes = image_size::Mul(w, image->format.bytesPerPixel, h);
    }
    if (bytes > 0x7FFFFFFF) return -1;
    total += bytes;
    if (total > 0x7FFFFFFF) return -1;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  return static_cast<int>(total);
}

int ZeroPixelImageRect(PixelImage* image, int x, int y, int width, int height) {
  const int bpp = image->format.bytesPerPixel;
  for (int row = 0; row < height; ++row) {
    std::memset(image->pixels + int64_t{y + row} * image->pitch + int64_t{x} * bpp, 0,
                static_cast<size_t>(width) * bpp);
  }
  return 0;
}

uint32_t GetPixelImagePixelArgb(const PixelImage* image, int x, int y) {
  if (!image->pixels || image->format.storageKind != StoragePlain) return 0;
  const ColorFormat& f = image->format;
  const uint8_t* p = image->pixels + int64_t{y} * image->pitch + int64_t{x} * f.bytesPerPixel;
  if (f.bytesPerPixel == 1) {
    const PaletteEntry& e = f.palette[*p];
    return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
  }
  uint32_t code = ReadCode(p, f.bytesPerPixel);
  uint32_t argb = (ChannelToByte(code, f.redMask, f.redShift, f.redWidth) << 16) |
                  (ChannelToByte(code, f.greenMask, f.greenShift, f.greenWidth) << 8) |
                  ChannelToByte(code, f.blueMask, f.blueShift, f.blueWidth);
  if (f.alphaWidth != 0) argb |= ChannelToByte(code, f.alphaMask, f.alphaShift, f.alphaWidth) << 24;
  return argb;
}

int SetPixelImagePixel(PixelImage* image, int x, int y, int r, int g, int b, int a) {
  if (DecompressDxtPixelImage(image) != 0) return -1;
  if (!image->pixels || !PixelIsInside(image, x, y)) return -1;
  const ColorFormat& f = image->format;
  uint32_t code = PackColorCode(&f, r, g, b, a);
  WriteCode(image->pixels + int64_t{y} * image->pitch + int64_t{x} * f.bytesPerPixel, f.bytesPerPixel, code);
  return 0;
}

int GetPixelImagePixel(PixelImage* image, int x, int y, int* r, int* g, int* b, int* a) {
  if (DecompressDxtPixelImage(image) != 0) return -1;
  if (!image->pixels || !PixelIsInside(image, x, y)) return -1;
  const ColorFormat& f = image->format;
  const uint8_t* p = image->pixels + int64_t{y} * image->pitch + int64_t{x} * f.bytesPerPixel;
  if (f.bytesPerPixel == 1) {
    const PaletteEntry& e = f.palette[*p];
    if (r) *r = e.red;
    if (g) *g = e.green;
    if (b) *b = e.blue;
    if (a) *a = e.reserved;
    return 0;
  }
  return UnpackColorCode(&f, ReadCode(p, f.bytesPerPixel), r, g, b, a);
}

int CopyPixelImage(int destX, int destY, PixelImage* src, PixelImage* dest) {
  return CopyPixelImageRect(0, 0, src->width, src->height, destX, destY, src, dest);
}

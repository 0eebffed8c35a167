// Pixel images: creation, release, sizes and access to one pixel at a time.
#include "engine/image/pixel_image.h"

#include <cstring>

#include "engine/image/dxt.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

namespace {

// Sets up and releases pixel memory, works out how many bytes an image's levels take, and reads or
// writes single pixels. A pixel access finds its address from pitch and bytes per pixel, joins the
// bytes into a code, lowest byte first, and cuts the channels out by the format's masks and
// shifts; reads of one-byte pixels go through the palette instead. The accessors with separate
// channels decompress the image and check the position before they touch pixels, while the ARGB
// reader and the clearing function leave the position to the caller.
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
  // Narrow channels are not stretched to 255: a full 5-bit 31 gives 31 << 3 = 248, while a full
  // 10-bit 1023 gives 1023 >> 2 = 255.
  return width <= 8 ? (v << (8 - width)) & 0xFFu : (v >> (width - 8)) & 0xFFu;
}

int PixelIsInside(const PixelImage* image, int x, int y) {
  // The casts turn a negative coordinate into a huge unsigned number, so one comparison per axis
  // rejects both ends.
  return static_cast<uint32_t>(x) < static_cast<uint32_t>(image->width) &&
         static_cast<uint32_t>(y) < static_cast<uint32_t>(image->height);
}

}  // namespace

int CreatePixelImageWithFormat(int width, int height, const ColorFormat* format, PixelImage* out) {
  out->format = *format;
  out->width = width;
  out->height = height;
  out->mipCount = 0;
  out->pixels = nullptr;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
  int64_t row = (int64_t{width} * format->bytesPerPixel + 3) & ~int64_t{3};
  out->pitch = static_cast<int32_t>(row);
  // A refused size leaves pixels null, as set above, so the record can still go to FreePixelImage.
  if (width <= 0 || height <= 0 || image_size::Mul(row, height) > 0x7FFFFFFF) return -1;
  out->pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(row * height), "", 0));
  return out->pixels ? 0 : -1;
}

int CreateArgb8PixelImage(int width, int height, PixelImage* out) {
  SetArgb8ColorFormat(&out->format);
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
  // The pointer is cleared with the rest, so releasing the same record again frees nothing twice.
  std::memset(image, 0, sizeof(*image));
  return 0;
}

int64_t GetDxtLevelSize(int width, int height, uint32_t storageKind) {
  int64_t blocksX = (int64_t{width < 1 ? 1 : width} + 3) / 4;
  int64_t blocksY = (int64_t{height < 1 ? 1 : height} + 3) / 4;
  // 5 x 5 pixels need 2 x 2 blocks: 32 bytes as DXT1, 64 in the other kinds.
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
      // Only level 0 has row padding. A 5 x 4 image of 3-byte pixels with pitch 16 and two levels
      // takes 16 * 4 + 2 * 3 * 2 = 76 bytes.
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

// Clears to code 0, which in a palette image means index 0, whatever colour that is. Nothing is
// clipped: the rectangle must lie inside an image with plain pixels.
int ZeroPixelImageRect(PixelImage* image, int x, int y, int width, int height) {
  const int bpp = image->format.bytesPerPixel;
  for (int row = 0; row < height; ++row) {
    std::memset(image->pixels + int64_t{y + row} * image->pitch + int64_t{x} * bpp, 0,
                static_cast<size_t>(width) * bpp);
  }
  return 0;
}

// Returns 0xAARRGGBB without changing the image, so block-compressed data gives 0 instead of being
// decompressed. Alpha is 0 for palette images and for formats without an alpha channel. The
// position must be inside the image.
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
  // Decompression has to come before the address is worked out, since blocks hold no separately
  // addressable pixels.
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
    // Palette alpha is the entry's reserved byte here, whereas GetPixelImagePixelArgb leaves it 0.
    if (a) *a = e.reserved;
    return 0;
  }
  return UnpackColorCode(&f, ReadCode(p, f.bytesPerPixel), r, g, b, a);
}

int CopyPixelImage(int destX, int destY, PixelImage* src, PixelImage* dest) {
  return CopyPixelImageRect(0, 0, src->width, src->height, destX, destY, src, dest);
}

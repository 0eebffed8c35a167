// DIB <-> PixelImage. Top-down 16/24-bit and bit-field DIBs map onto a ColorFormat
// directly; everything else is drawn by GDI into 24 bits.
#include "engine/image/dib.h"

#include <cstdint>
#include <cstring>

#include "engine/image/gdi/gdi_dib.h"
#include "engine/image/pixel_convert.h"
#include "engine/system/memory.h"

namespace {

// Converts between DIBs and PixelImage in both directions, sharing the pixel memory where the
// layout allows it. Both directions return 0 when the result points at the caller's own pixels,
// which must then outlive it, 1 when it was copied, converted or drawn, and -1 on failure. The way
// in derives a ColorFormat from the header or hands the DIB to GDI, and clears the output on
// failure. The way out writes either 8-bit palette rows or 24-bit rows, always top-down.
void SetMaskChannel(uint32_t mask, uint32_t* outMask, uint8_t* shift, uint8_t* width) {
  *outMask = mask;
  *shift = 0;
  *width = 0;
  // The scan below looks for the lowest set bit and would run past bit 31 if there were none.
  if (mask == 0) return;
  int s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  // Counts the unbroken run of ones above the shift: 0x7E0 gives shift 5 and width 6. The limit of
  // 32 ends the run for masks that reach the top bit.
  int w = 0;
  while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) ++w;
  *shift = static_cast<uint8_t>(s);
  *width = static_cast<uint8_t>(w);
}

void SetX1r5g5b5(ColorFormat* f) {
  f->bitDepth = 16;
  f->bytesPerPixel = 2;
  f->redMask = 0x7C00;
  f->greenMask = 0x3E0;
  f->blueMask = 0x1F;
  f->redShift = 10;
  f->greenShift = 5;
  f->blueShift = 0;
  f->redWidth = f->greenWidth = f->blueWidth = 5;
  f->alphaMask = 0;
  f->alphaShift = 0;
  f->alphaWidth = 0;
  f->storageKind = StoragePlain;
}

}  // namespace

int ConvertDibToPixelImage(const BITMAPINFO* info, const void* bits, PixelImage* out, int copy) {
  std::memset(out, 0, sizeof(*out));
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT32_MIN has no positive counterpart, so negating it for the height below would overflow.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
  out->width = h.biWidth;
  out->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const int bitCount = h.biBitCount;
  const bool topDown = h.biHeight < 0;
  // A negative height marks rows stored top to bottom, the order the direct path keeps; bottom-up
  // DIBs go to GDI.
  const bool direct = topDown && (bitCount == 16 || bitCount == 24 || bitCount == 32);
  if (!direct || (h.biCompression != 0 && h.biCompression != 3)) {
    const int result = ConvertDibWithGdi(info, SIZE_MAX, bits, out);
    if (result != 0) {
      std::memset(out, 0, sizeof(*out));
      return -1;
    }
    return 1;
  }
  ColorFormat& f = out->format;
  if (h.biCompression == 3) {
    // The three masks lie straight after the header; they are copied out bytewise, so their
    // alignment does not matter.
    const auto* masks = reinterpret_cast<const uint8_t*>(info) + sizeof(BITMAPINFOHEADER);
    uint32_t m[3];
    std::memcpy(m, masks, sizeof(m));
    f.bitDepth = static_cast<uint16_t>(bitCount);
    f.bytesPerPixel = static_cast<uint16_t>(bitCount / 8);
    SetMaskChannel(m[0], &f.redMask, &f.redShift, &f.redWidth);
    SetMaskChannel(m[1], &f.greenMask, &f.greenShift, &f.greenWidth);
    SetMaskChannel(m[2], &f.blueMask, &f.blueShift, &f.blueWidth);
    f.alphaMask = 0;
    f.alphaShift = 0;
    f.alphaWidth = 0;
    f.storageKind = StoragePlain;
  } else if (bitCount == 16) {
    SetX1r5g5b5(&f);
  } else if (bitCount == 24) {
    SetRgb24ColorFormat(&f);
  } else {
    std::memset(out, 0, sizeof(*out));
    return -1;  // top-down 32-bit without bit fields
  }
  FixColorFormatSpareBits(&f);
  // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, rounded up to
  // 16.
  const int64_t pitch = (int64_t{out->width} * f.bytesPerPixel + 3) & ~int64_t{3};
  out->pitch = static_cast<int32_t>(pitch);
  if (copy != 1) {
    // The image borrows the caller's bits despite the const, so writing to its pixels changes the
    // DIB.
    out->pixels = static_cast<uint8_t*>(const_cast<void*>(bits));
    return 0;
  }
  const int64_t size = pitch * out->height;
  if (size > 0x7FFFFFFF) {
    std::memset(out, 0, sizeof(*out));
    return -1;
  }
  out->pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), "", 0));
  if (!out->pixels) {
    std::memset(out, 0, sizeof(*out));
    return -1;
  }
  std::memcpy(out->pixels, bits, static_cast<size_t>(size));
  return 1;
}

int ConvertPixelImageToDib(const PixelImage* image, BITMAPINFO* info, void** bits, int forceCopy, int force24) {
  // Covers the 40-byte header and the one colour entry that BITMAPINFO declares.
  std::memset(info, 0, 44);
  BITMAPINFOHEADER& h = info->bmiHeader;
  h.biSize = 40;
  h.biWidth = image->width;
  // The negative height declares the rows top-down, so none of the paths has to flip them.
  h.biHeight = -image->height;
  h.biPlanes = 1;
  const ColorFormat& f = image->format;
  const int64_t height = image->height;
  if (f.bitDepth == 8 && force24 == 0) {
    h.biBitCount = 8;
    h.biCompression = 0;
    // The caller's info needs room for the full palette behind the header, well beyond the single
    // entry of BITMAPINFO.
    std::memcpy(reinterpret_cast<uint8_t*>(info) + sizeof(BITMAPINFOHEADER), f.palette, sizeof(f.palette));
    const int64_t pitch = (int64_t{image->width} + 3) & ~int64_t{3};
    // A DIB has no pitch field, so the pixels can be shared only if the image's rows already have
    // the padding that the width implies.
    if (forceCopy != 1 && pitch == image->pitch) {
      *bits = image->pixels;
      return 0;
    }
    // Zeroed memory keeps the padding at 0, because the loop copies only the pixels of each row.
    auto* rows = static_cast<uint8_t*>(AllocMemZeroed(static_cast<size_t>(pitch * height), "", 0));
    if (!rows) return -1;
    for (int64_t y = 0; y < height; ++y) {
      std::memcpy(rows + y * pitch, image->pixels + y * image->pitch, static_cast<size_t>(image->width));
    }
    *bits = rows;
    return 1;
  }
  h.biBitCount = 24;
  h.biCompression = 0;
  const int64_t pitch = (int64_t{image->width} * 3 + 3) & ~int64_t{3};
  const bool rgb24 = f.bitDepth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
  if (rgb24 && forceCopy != 1 && pitch == image->pitch) {
    *bits = image->pixels;
    return 0;
  }
  auto* rows = static_cast<uint8_t*>(AllocMemZeroed(static_cast<size_t>(pitch * height), "", 0));
  if (!rows) return -1;
  if (rgb24) {
    for (int64_t y = 0; y < height; ++y) {
      std::memcpy(rows + y * pitch, image->pixels + y * image->pitch, static_cast<size_t>(image->width) * 3);
    }
  } else {
    // Palette images with force24 set arrive here too and are written out as colours.
    ColorFormat target{};
    SetRgb24ColorFormat(&target);
    RECT rect{0, 0, image->width, image->height};
    ConvertPixelRectWith(rows, static_cast<int>(pitch), &target, image->pixels, image->pitch, &f, nullptr, 0, nullptr,
                         0, 0, &rect, ConvertOptions{});
  }
  *bits = rows;
  return 1;
}

// DirectDraw Surface files: DXT1..DXT5 data stays compressed with its mip levels;
// uncompressed data is described by its masks or by a D3DFORMAT number in the FourCC.
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

// Turns a DDS stream into a PixelImage in a fixed order: read the 124-byte header, settle the
// pixel layout, add up the bytes of the stored levels, then allocate and fill one buffer. The
// layout is either a compressed kind from 1 to 5 or a bit count with channel masks, taken from the
// header or from the format table. Failures return -1, and the size, pitch and pixel fields are
// written only after the whole read succeeded. The format is filled in earlier, so a failed call
// may leave it changed.
struct DdsFormatRow {
  int format;
  int bits;
  uint32_t red, green, blue, alpha;
};

// Keyed by the number found in the FourCC field; the row with format -1 ends the scan. The only
// 8-bit row is turned into a palette instead of being used as masks.
constexpr DdsFormatRow kDdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {-1, 0, 0, 0, 0, 0},
};

// The end row is tested before the comparison, so a field of 0xFFFFFFFF finds nothing rather than
// matching -1.
const DdsFormatRow* FindTableFormat(uint32_t fourCC) {
  for (const DdsFormatRow* row = kDdsFormatTable; row->format != -1; ++row) {
    if (static_cast<uint32_t>(row->format) == fourCC) return row;
  }
  return nullptr;
}

// Compares the four bytes in memory order, which is why the caller copies them raw. The result is
// 1 to 5, or 0 for any other code.
int DxtKind(uint32_t fourCC) {
  const char* names[] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
  for (int i = 0; i < 5; ++i) {
    if (std::memcmp(&fourCC, names[i], 4) == 0) return i + 1;
  }
  return 0;
}

// One-byte pixels are palette indices everywhere else in the engine: an 8-bit RGB row
// becomes a palette whose entry i holds the colour that code i stands for.
void SetCodePaletteFormat(ColorFormat* format, const DdsFormatRow& row) {
  ColorFormat codes{};
  SetColorFormatFromMasks(&codes, 8, row.red, row.green, row.blue, row.alpha);
  *format = ColorFormat{};
  SetPaletteColorFormat(format);
  for (uint32_t i = 0; i < 256; ++i) {
    int r = 0, g = 0, b = 0;
    UnpackColorCode(&codes, i, &r, &g, &b, nullptr);
    // Entries are stored blue first. With masks 0xE0, 0x1C and 0x3, code 0xE0 has only red bits,
    // so entry 224 is pure red.
    format->palette[i] = PaletteEntry{uint8_t(b), uint8_t(g), uint8_t(r), 0};
  }
}

// Counts the halvings of the longer side down to 1, plus the full image: 256x64 gives 9, and 5x4
// gives 3 (5, 2, 1).
int MaxMipLevels(int width, int height) {
  int side = width > height ? width : height;
  int levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  return levels;
}

}  // namespace

int LoadDdsImage(DataStream* stream, PixelImage* out) {
  uint8_t magic[4];
  uint8_t h[124];
  if (!ReadExact(stream, magic, sizeof(magic)) || std::memcmp(magic, "DDS", 3) != 0) return -1;
  if (!ReadExact(stream, h, sizeof(h))) return -1;
  const uint32_t flags = U32(h + 4);
  const int32_t height = I32(h + 8);
  const int32_t width = I32(h + 12);
  const uint32_t headerPitch = U32(h + 16);
  const uint32_t mipField = U32(h + 24);
  const uint32_t pfFlags = U32(h + 76);
  uint32_t fourCC;
  std::memcpy(&fourCC, h + 80, 4);
  const uint32_t rgbBits = U32(h + 84);
  const uint32_t caps = U32(h + 104);
  if (width <= 0 || height <= 0) return -1;

  // Numbered formats are looked up only when the flags are exactly 0x4; with further bits set,
  // only the DXT names are accepted.
  const DdsFormatRow* table = pfFlags == 0x4 ? FindTableFormat(U32(h + 80)) : nullptr;
  ColorFormat& format = out->format;
  int dxt = 0;
  int bits = 0;
  if (pfFlags & 0x4) {
    dxt = DxtKind(fourCC);
    if (!dxt && !table) return -1;
  } else if (pfFlags & 0x40) {
    bits = static_cast<int>(rgbBits);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -1;
    SetColorFormatFromMasks(&format, bits, U32(h + 88), U32(h + 92), U32(h + 96), U32(h + 100));
  } else if (!table) {
    return -1;
  }
  if (!dxt && table) {
    bits = table->bits;
    if (bits == 8) {
      SetCodePaletteFormat(&format, *table);
    } else {
      SetColorFormatFromMasks(&format, bits, table->red, table->green, table->blue, table->alpha);
    }
  }
  // Single-byte pixels of the file's own masks would be taken for palette indices with
  // an empty palette.
  if (!dxt && bits == 8 && !table) return -1;

  int mipCount = 0;
  // The level count is believed only if all three bits are set; otherwise it stays 0 and a single
  // level is read.
  if ((flags & 0x20000) && (caps & 0x8) && (caps & 0x400000)) mipCount = static_cast<int>(mipField);
  // A field above the int range turns negative in the cast and is refused here; the upper limit
  // also bounds the size loops below.
  if (mipCount < 0 || mipCount > MaxMipLevels(width, height)) return -1;
  const int levels = mipCount < 2 ? 1 : mipCount;

  int64_t size = 0;
  int64_t pitch = 0;
  int w = width;
  int hgt = height;
  if (dxt) {
    SetColorFormatFromMasks(&format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // These two assignments must follow the mask setup, which describes the decoded 32-bit
    // colours. The depth becomes the stored average per pixel: 4 bits for DXT1, 8 for the others.
    format.storageKind = static_cast<uint32_t>(dxt);
    format.bitDepth = dxt == 1 ? 4 : 8;
    for (int i = 0; i < levels; ++i) {
      size += GetDxtLevelSize(w, hgt, static_cast<uint32_t>(dxt));
      w = w > 1 ? w / 2 : 1;
      hgt = hgt > 1 ? hgt / 2 : 1;
    }
  } else {
    const int bytes = bits / 8;
    // Without the pitch flag rows are taken as packed, with no padding: 10 pixels of 24 bits take
    // 30 bytes.
    pitch = (flags & 0x8) ? int64_t{headerPitch} : int64_t{bytes} * width;
    if (pitch < int64_t{width} * bytes || pitch > 0x7FFFFFFF) return -1;
    size = image_size::Mul(pitch, height);
    // Pitch and height are below 2^31 and each level is at most a quarter of the one
    // before, so the sum stays far below 2^63.
    for (int i = 1; i < levels; ++i) {
      w = w > 1 ? w / 2 : 1;
      hgt = hgt > 1 ? hgt / 2 : 1;
      // Only the first level uses the pitch; smaller ones are packed. A 5x4 24-bit image with
      // packed rows and three levels needs 60 + 12 + 3 = 75 bytes.
      size += image_size::Mul(w, bytes, hgt);
    }
  }
  if (!SizeAllowed(size)) return -1;

  auto* pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), "", 0));
  if (!pixels) return -1;
  if (!ReadExact(stream, pixels, static_cast<size_t>(size))) {
    FreeMem(pixels);
    return -1;
  }
  out->width = width;
  out->height = height;
  // Compressed images get pitch 0, since they have no pixel rows.
  out->pitch = static_cast<int>(pitch);
  out->pixels = pixels;
  out->mipCount = mipCount;
  return 0;
}

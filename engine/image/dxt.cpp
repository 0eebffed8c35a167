// DXT1..DXT5 decompression: each 4 x 4 block is decoded straight into the output rows.
#include "engine/image/dxt.h"

#include "engine/image/color_format.h"
#include "engine/image/dxt_fast_paths.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

namespace {

// x * 255 / 31 and x * 255 / 63 by reciprocal multiplication; exact for the 5- and
// 6-bit inputs (checked exhaustively by the tests).
inline int Expand5(int x) { return (x * 2106) >> 8; }
// The largest input shows the rounding: 63 * 4145 = 261135, and >> 10 leaves 255, so full
// intensity stays full.
inline int Expand6(int x) { return (x * 4145) >> 10; }

// Four entries that a pixel's 2-bit index selects directly, stored in the output's byte order:
// blue, green, red, alpha.
struct ColorTable {
  uint8_t bgra[4][4];
};

// Reads the two little-endian 565 endpoints from the block's first four bytes and derives the
// other two entries. The SSE2 path builds the same table, so a change in rounding here has to be
// made there too.
void BuildColorTable(const uint8_t* block, bool dxt1, ColorTable* t) {
  const uint32_t c0 = static_cast<uint32_t>(block[0] | (block[1] << 8));
  const uint32_t c1 = static_cast<uint32_t>(block[2] | (block[3] << 8));
  int r0, g0, b0, r1, g1, b1;
  ExpandRgb565(c0, &r0, &g0, &b0);
  ExpandRgb565(c1, &r1, &g1, &b1);
  auto set = [t](int i, int r, int g, int b, int a) {
    t->bgra[i][0] = static_cast<uint8_t>(b);
    t->bgra[i][1] = static_cast<uint8_t>(g);
    t->bgra[i][2] = static_cast<uint8_t>(r);
    t->bgra[i][3] = static_cast<uint8_t>(a);
  };
  set(0, r0, g0, b0, 255);
  set(1, r1, g1, b1, 255);
  // The raw 16-bit codes are compared, not the expanded colours. Red endpoints 255 and 0 give 170
  // and 85 in the four-colour table. A DXT1 block with c0 <= c1 gives 127 twice, and only alpha
  // tells entry 2 from entry 3.
  if (!dxt1 || c0 > c1) {
    set(2, (2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    set(3, (r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  } else {
    set(2, (r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    set(3, (r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 0);
  }
}

// Writes the colours of one block; `rows` point at the block's top-left pixel of each row.
void DecodeColorBlock(const uint8_t* block, bool dxt1, uint8_t* rows[4], int cols, int rowCount) {
  ColorTable table;
  BuildColorTable(block, dxt1, &table);
  // Two bits per pixel, lowest bits first: the pixel at x = 1, y = 2 uses bits 18 and 19. For
  // clipped blocks the multiplier stays 4, because the block always stores all sixteen indices.
  const uint32_t indices = static_cast<uint32_t>(block[4]) | (static_cast<uint32_t>(block[5]) << 8) |
                           (static_cast<uint32_t>(block[6]) << 16) | (static_cast<uint32_t>(block[7]) << 24);
  for (int y = 0; y < rowCount; ++y) {
    for (int x = 0; x < cols; ++x) {
      const uint8_t* c = table.bgra[(indices >> (2 * (y * 4 + x))) & 3];
      uint8_t* p = rows[y] + x * 4;
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = c[3];
    }
  }
}

// Overwrites only the fourth byte of each pixel, so it must run after DecodeColorBlock, which
// writes alpha 255. Each row has 16 bits, and * 17 spreads a nibble over the byte range: 8 becomes
// 136 and 15 becomes 255.
void DecodeExplicitAlpha(const uint8_t* block, uint8_t* rows[4], int cols, int rowCount) {
  for (int y = 0; y < rowCount; ++y) {
    const uint32_t nibbles = static_cast<uint32_t>(block[y * 2] | (block[y * 2 + 1] << 8));
    for (int x = 0; x < cols; ++x) rows[y][x * 4 + 3] = static_cast<uint8_t>(((nibbles >> (4 * x)) & 0xF) * 17);
  }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t* rows[4], int cols, int rowCount) {
  uint8_t table[8];
  BuildDxtAlphaTable(block[0], block[1], table);
  // The 48 index bits are gathered into one integer because 3-bit fields cross byte boundaries:
  // pixel 2 takes bits 6 to 8.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  for (int y = 0; y < rowCount; ++y) {
    for (int x = 0; x < cols; ++x) rows[y][x * 4 + 3] = table[(bits >> (3 * (y * 4 + x))) & 7];
  }
}

// Premultiplied formats: colour = value * 255 / alpha, kept within a byte; alpha 0
// has no colour to recover and gives black.
void Unpremultiply(uint8_t* rows[4], int cols, int rowCount) {
  for (int y = 0; y < rowCount; ++y) {
    for (int x = 0; x < cols; ++x) {
      uint8_t* p = rows[y] + x * 4;
      const int a = p[3];
      for (int c = 0; c < 3; ++c) {
        // With alpha 128, colour 100 becomes 25500 / 128 = 199. Colour 200 would become 398 and is
        // clamped to 255.
        int v = a == 0 ? 0 : p[c] * 255 / a;
        p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

}  // namespace

void ExpandRgb565(uint32_t code, int* r, int* g, int* b) {
  *r = Expand5(static_cast<int>((code >> 11) & 0x1F));
  *g = Expand6(static_cast<int>((code >> 5) & 0x3F));
  *b = Expand5(static_cast<int>(code & 0x1F));
}

// The endpoint order selects the table. For 255 and 0 the six steps run from 218 down to 36. For 0
// and 255 the four steps are 51, 102, 153 and 204, followed by fixed 0 and 255. Equal endpoints
// take the second form.
void BuildDxtAlphaTable(int a0, int a1, uint8_t table[8]) {
  table[0] = static_cast<uint8_t>(a0);
  table[1] = static_cast<uint8_t>(a1);
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) table[1 + i] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (int i = 1; i <= 4; ++i) table[1 + i] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
    table[6] = 0;
    table[7] = 255;
  }
}

namespace {

// Block rows of four full pixel rows go through the kind's fast path where it has one;
// the general decoder takes the rest: partial blocks at the right and bottom edges, the
// premultiplied kinds, and everything when `fastPaths` is off.
int Decompress(PixelImage* image, bool fastPaths) {
  const uint32_t kind = image->format.storageKind;
  // Other storage kinds count as success and stay untouched, so callers can call this without
  // checking the format first.
  if (kind < StorageDxt1 || kind > StorageDxt5) return 0;
  const int w = image->width;
  const int h = image->height;
  // The limit on the output size also keeps the pitch, w * 4, within an int.
  if (w <= 0 || h <= 0 || !image->pixels || image_size::Mul(w, 4, h) > 0x7FFFFFFF) return -1;
  auto* out = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(w) * 4 * h, "", 0));
  if (!out) return -1;

  const int pitch = w * 4;
  const int blockBytes = kind == StorageDxt1 ? 8 : 16;
  // Rounded up so that partial blocks count: a width of 10 has 3 blocks, the last with 2 visible
  // columns.
  const int blocksX = (w + 3) / 4;
  const int blocksY = (h + 3) / 4;
  const DxtFastBlocks fast = fastPaths ? FindDxtFastPath(kind) : nullptr;
  const uint8_t* block = image->pixels;
  for (int by = 0; by < blocksY; ++by) {
    const int rowCount = h - by * 4 < 4 ? h - by * 4 : 4;
    int bx = 0;
    // A fast path stores four rows of 16 bytes per block, so it may only run where the whole block
    // lies inside the image. At width 10 it does two blocks and the loop below continues with the
    // third.
    if (fast && rowCount == 4) {
      bx = w / 4;
      fast(block, bx, out + int64_t{by * 4} * pitch, pitch);
      block += int64_t{bx} * blockBytes;
    }
    for (; bx < blocksX; ++bx, block += blockBytes) {
      const int cols = w - bx * 4 < 4 ? w - bx * 4 : 4;
      uint8_t* rows[4];
      // Rows past the bottom edge are pointed at the block's first row so that no pointer leaves
      // the output. The decoders stop at rowCount and never write through them.
      for (int y = 0; y < 4; ++y) rows[y] = out + int64_t{by * 4 + (y < rowCount ? y : 0)} * pitch + bx * 16;
      switch (kind) {
        case StorageDxt1:
          DecodeColorBlock(block, true, rows, cols, rowCount);
          break;
        case StorageDxt2:
        case StorageDxt3:
          // The order matters: colour first, since it also writes alpha, then the real alpha, then
          // the division that reads it.
          DecodeColorBlock(block + 8, false, rows, cols, rowCount);
          DecodeExplicitAlpha(block, rows, cols, rowCount);
          if (kind == StorageDxt2) Unpremultiply(rows, cols, rowCount);
          break;
        default:
          DecodeColorBlock(block + 8, false, rows, cols, rowCount);
          DecodeInterpolatedAlpha(block, rows, cols, rowCount);
          if (kind == StorageDxt4) Unpremultiply(rows, cols, rowCount);
          break;
      }
    }
  }

  // The old block is released only after all decoding is done, so every failure above leaves the
  // image as it was. The image must own its pixels here.
  FreeMem(image->pixels);
  image->pixels = out;
  SetArgb8ColorFormat(&image->format);
  image->pitch = pitch;
  // Only the top level was decoded, so the image no longer claims further mip levels.
  image->mipCount = 0;
  return 0;
}

}  // namespace

int DecompressDxtPixelImage(PixelImage* image) { return Decompress(image, true); }

int DecompressDxtPixelImageUnaccelerated(PixelImage* image) { return Decompress(image, false); }

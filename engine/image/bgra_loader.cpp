// The engine's raw "BGRA" format: a 16-byte header and rows of blue, green, red, alpha
// with 8 or 16 bits per channel.
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

using namespace image_io;

int LoadBgraImage(DataStream* stream, PixelImage* out) {
  uint8_t h[16];
  if (!ReadExact(stream, h, sizeof(h)) || std::memcmp(h, "BGRA", 4) != 0) return -1;
  const uint32_t depths = U32(h + 4);
  // All four channels must share one depth, 8 or 16 bits; mixed depths are refused.
  if (depths != 0x08080808u && depths != 0x10101010u) return -1;
  const int32_t width = I32(h + 8);
  const int32_t height = I32(h + 12);
  if (width <= 0 || height <= 0) return -1;
  const int64_t size = image_size::Mul(width, 4, height);
  if (!SizeAllowed(size)) return -1;

  auto* pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), "", 0));
  if (!pixels) return -1;
  bool ok = true;
  if (depths == 0x08080808u) {
    ok = ReadExact(stream, pixels, static_cast<size_t>(size));
  } else {
    // Four channels of two bytes each. The 16-bit file rows are twice as long as the output rows,
    // so they pass through a one-row buffer.
    const size_t rowBytes = static_cast<size_t>(width) * 8;
    auto* row = static_cast<uint8_t*>(AllocMem(rowBytes, "", 0));
    ok = row != nullptr;
    // A short read clears `ok`, which ends both loops and leaves the freeing of both blocks to the
    // code below.
    for (int y = 0; ok && y < height; ++y) {
      ok = ReadExact(stream, row, rowBytes);
      // Each 16-bit channel keeps its high byte.
      uint8_t* d = pixels + int64_t{y} * width * 4;
      for (int i = 0; ok && i < width * 4; ++i) d[i] = row[i * 2 + 1];
    }
    if (row) FreeMem(row);
  }
  if (!ok) {
    FreeMem(pixels);
    return -1;
  }
  // `out` is written only once every read has succeeded; from here the pixel block belongs to the
  // caller.
  SetArgb8ColorFormat(&out->format);
  out->width = width;
  out->height = height;
  out->pitch = width * 4;
  out->pixels = pixels;
  out->mipCount = 0;
  return 0;
}

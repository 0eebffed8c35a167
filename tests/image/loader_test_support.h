// Decoding fixtures through the loader list and reading pixels back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/image/image_load.h"
#include "tests/image/image_fixtures.h"

namespace fixture {

// Runs the whole loader list over the bytes; the stream is closed again.
inline int DecodeAll(const Bytes& bytes, PixelImage* out) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  DataStream s = OpenStream(bytes);
  const int result = RunImageLoaders(&params, &s, out);
  CloseStream(&s);
  return result;
}

inline int DecodeWith(ImageLoaderFunc loader, const Bytes& bytes, PixelImage* out) {
  std::memset(out, 0, sizeof(*out));
  DataStream s = OpenStream(bytes);
  const int result = loader(&s, out);
  CloseStream(&s);
  return result;
}

// Pixel (x, y) as a little-endian code of the image's pixel size.
inline uint32_t CodeAt(const PixelImage& img, int x, int y) {
  const int bytes = img.format.bytesPerPixel;
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(img.pixels[y * img.pitch + x * bytes + i]) << (8 * i);
  return v;
}

// Rows of `width` values, top-down.
using Rows = std::vector<std::vector<uint32_t>>;
inline Rows MakeRows(int width, int height, uint32_t (*fn)(int, int)) {
  Rows rows(static_cast<size_t>(height), std::vector<uint32_t>(static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) rows[y][x] = fn(x, y);
  return rows;
}

inline void ExpectCodes(const PixelImage& img, const Rows& rows, const char* what) {
  ASSERT_EQ(img.height, static_cast<int>(rows.size())) << what;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) ASSERT_EQ(CodeAt(img, x, y), rows[y][x]) << what << " at " << x << "," << y;
}

}  // namespace fixture

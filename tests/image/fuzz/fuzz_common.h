// Shared body of the loader fuzz targets: decode, read every pixel back through a
// conversion into ARGB8, free, and insist that nothing tracked is left behind.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/image/dxt.h"
#include "engine/image/image_load.h"
#include "engine/image/pixel_convert.h"
#include "engine/system/memory.h"
#include "engine/system/stream.h"

namespace fuzz {

inline int LiveBlocks() {
  int blocks = 0;
  GetMemTotals(nullptr, &blocks);
  return blocks;
}

// Touches the decoded pixels the way the graphics layer would.
inline void Exercise(PixelImage* image) {
  if (GetPixelImageDataSize(image) < 0) std::abort();
  if (DecompressDxtPixelImage(image) != 0) return;
  PixelImage argb{};
  const int w = image->width < 64 ? image->width : 64;
  const int h = image->height < 64 ? image->height : 64;
  if (w <= 0 || h <= 0 || CreateArgb8PixelImage(w, h, &argb) != 0) return;
  CopyPixelImageRect(0, 0, w, h, 0, 0, image, &argb);
  GetPixelImagePixelArgb(image, w - 1, h - 1);
  FreePixelImage(&argb);
}

template <typename Decode>
int Run(const uint8_t* data, size_t size, Decode decode) {
  const int before = LiveBlocks();
  MemoryStream* memory = OpenMemoryStream(data, static_cast<int>(size));
  DataStream stream = MakeMemoryDataStream(memory);
  PixelImage image;
  std::memset(&image, 0, sizeof(image));
  if (decode(&stream, &image) == 0) {
    Exercise(&image);
    FreePixelImage(&image);
  } else if (image.pixels) {
    std::abort();  // a failed loader left memory in the record
  }
  CloseMemoryStream(memory);
  if (LiveBlocks() != before) std::abort();
  return 0;
}

}  // namespace fuzz

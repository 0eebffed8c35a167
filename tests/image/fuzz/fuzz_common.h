// Shared body of the loader fuzz targets: decode, read every pixel back through a
// conversion into ARGB8, free, and insist that nothing tracked is left behind.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Images near the loaders' size limit take seconds each under the sanitizers; the
// test command's run count alone could then outlast its time-out, so every target also
// stops after a fixed time (flags given on the command line still come later and win).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char timeLimit[] = "-max_total_time=60";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, timeLimit);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

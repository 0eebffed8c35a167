// The whole loader list over one memory stream.
#include "tests/image/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  return fuzz::Run(data, size, [&params](DataStream* s, PixelImage* out) { return RunImageLoaders(&params, s, out); });
}

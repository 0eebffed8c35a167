// DXT decompression of arbitrary blocks: 4 header bytes (width, height, kind), the
// rest block data, zero-padded to the size the header asks for. The image is decoded
// twice, with the fast paths and by the general decoder alone, and both results must be
// equal.
#include <vector>

#include "tests/image/fuzz/fuzz_common.h"

namespace {

PixelImage Compressed(const uint8_t* data, size_t size) {
  PixelImage image{};
  image.width = 1 + (data[0] & 0x7F);
  image.height = 1 + (data[2] & 0x3F);
  image.format.storageKind = 1 + data[3] % 5;
  image.format.bytesPerPixel = 4;
  image.mipCount = data[1] >> 5;
  const int64_t need = GetDxtLevelSize(image.width, image.height, image.format.storageKind);
  image.pixels = static_cast<uint8_t*>(AllocMemZeroed(static_cast<size_t>(need), "", 0));
  const size_t copy = size - 4 < static_cast<size_t>(need) ? size - 4 : static_cast<size_t>(need);
  std::memcpy(image.pixels, data + 4, copy);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int before = fuzz::LiveBlocks();
  PixelImage fast = Compressed(data, size), general = Compressed(data, size);
  if (DecompressDxtPixelImage(&fast) != 0 || DecompressDxtPixelImageUnaccelerated(&general) != 0) std::abort();
  if (fast.pitch != fast.width * 4 || fast.format.storageKind != 0) std::abort();
  if (std::memcmp(fast.pixels, general.pixels, static_cast<size_t>(fast.pitch) * fast.height) != 0) std::abort();
  FreePixelImage(&fast);
  FreePixelImage(&general);
  if (fuzz::LiveBlocks() != before) std::abort();
  return 0;
}

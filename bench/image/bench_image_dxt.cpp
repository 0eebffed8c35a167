// DXT1, DXT3 and DXT5 decompression of one 1024 x 1024 level against libsquish's
// decompression of the same blocks. Both sides produce a freshly allocated 32-bit
// image per run (our call replaces the blocks with new pixels; libsquish writes into a
// buffer its caller allocates). Our output is first checked against the general block
// decoder; libsquish's rounding differs from ours, so only its speed is compared.
#include <squish.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/image/dxt.h"
#include "engine/image/pixel_image.h"
#include "engine/system/memory.h"

namespace {

constexpr int kSide = 1024;
constexpr int kRepeats = 15;

PixelImage Compressed(uint32_t kind, const std::vector<uint8_t>& blocks) {
  PixelImage img{};
  img.width = img.height = kSide;
  img.format.storageKind = kind;
  img.format.bytesPerPixel = 4;
  img.pixels = static_cast<uint8_t*>(AllocMem(blocks.size(), "", 0));
  std::memcpy(img.pixels, blocks.data(), blocks.size());
  return img;
}

void Run(const char* kernel, uint32_t kind, int squishFlags) {
  const size_t size = static_cast<size_t>(kSide / 4) * (kSide / 4) * (kind == 1 ? 8 : 16);
  std::vector<uint8_t> blocks(size);
  for (size_t i = 0; i < size; ++i) blocks[i] = static_cast<uint8_t>(i * 97 + (i >> 7));

  PixelImage ours = Compressed(kind, blocks), reference = Compressed(kind, blocks);
  DecompressDxtPixelImage(&ours);
  DecompressDxtPixelImageUnaccelerated(&reference);
  bench::RequireSame(std::memcmp(ours.pixels, reference.pixels, static_cast<size_t>(kSide) * kSide * 4) == 0, kernel,
                     "(the general block decoder)");
  FreePixelImage(&ours);
  FreePixelImage(&reference);

  // The compressed copies are made before timing: each timed run decompresses one.
  std::vector<PixelImage> images;
  for (int i = 0; i < bench::Repeats(kRepeats); ++i) images.push_back(Compressed(kind, blocks));
  size_t next = 0;
  const double seconds = bench::BestSeconds(kRepeats, [&] { DecompressDxtPixelImage(&images[next++]); });
  for (PixelImage& img : images) FreePixelImage(&img);

  const size_t outBytes = static_cast<size_t>(kSide) * kSide * 4;
  const double peerSeconds = bench::BestSeconds(kRepeats, [&] {
    auto* rgba = static_cast<squish::u8*>(std::malloc(outBytes));
    squish::DecompressImage(rgba, kSide, kSide, blocks.data(), squishFlags);
    asm volatile("" : : "r"(rgba) : "memory");
    std::free(rgba);
  });
  bench::Row(kernel, "libsquish DecompressImage", seconds, peerSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  Run("DXT1 decompression", 1, squish::kDxt1);
  Run("DXT3 decompression", 3, squish::kDxt3);
  Run("DXT5 decompression", 5, squish::kDxt5);
  return 0;
}

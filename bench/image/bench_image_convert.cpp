// Throughput of the hot pixel paths: ConvertPixelRect's dedicated loops on 1024 x 1024
// in MB/s of output against memcpy of the same output bytes, DXT decompression and the
// YUV converters in Mpixel/s.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/image/bench_timer.h"
#include "engine/image/dxt.h"
#include "engine/image/pixel_convert.h"
#include "engine/image/yuv.h"
#include "engine/system/memory.h"

namespace {

constexpr int kSide = 1024;

double MemcpySeconds(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  return BestSeconds(15, [&] {
    std::memcpy(b.data(), a.data(), bytes);
    asm volatile("" : : "r"(b.data()) : "memory");
  });
}

void Convert(const char* name, const ColorFormat& src, const ColorFormat& dest, int o1) {
  std::vector<uint8_t> in(static_cast<size_t>(kSide) * kSide * src.bytesPerPixel);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  const size_t outBytes = static_cast<size_t>(kSide) * kSide * dest.bytesPerPixel;
  std::vector<uint8_t> out(outBytes);
  RECT rect{0, 0, kSide, kSide};
  const double seconds = BestSeconds(15, [&] {
    ConvertPixelRect(out.data(), kSide * dest.bytesPerPixel, &dest, in.data(), kSide * src.bytesPerPixel, &src, nullptr,
                     0, nullptr, 0, 0, &rect, 0, o1, 0xFF00FF, 0, 0, 0, 0, 0);
  });
  const double copy = MemcpySeconds(outBytes);
  const double mb = static_cast<double>(outBytes) / (1 << 20);
  std::printf("%-26s %8.1f MB/s   memcpy of the output %8.1f MB/s   ratio %.2f\n", name, mb / seconds, mb / copy,
              seconds / copy);
}

void Dxt(const char* name, uint32_t kind) {
  const int blockBytes = kind == 1 ? 8 : 16;
  const size_t size = static_cast<size_t>(kSide / 4) * (kSide / 4) * blockBytes;
  std::vector<uint8_t> blocks(size);
  for (size_t i = 0; i < size; ++i) blocks[i] = static_cast<uint8_t>(i * 97 + (i >> 7));
  const double seconds = BestSeconds(9, [&] {
    PixelImage img{};
    img.width = img.height = kSide;
    img.format.storageKind = kind;
    img.format.bytesPerPixel = 4;
    img.pixels = static_cast<uint8_t*>(AllocMem(size, "", 0));
    std::memcpy(img.pixels, blocks.data(), size);
    DecompressDxtPixelImage(&img);
    FreePixelImage(&img);
  });
  std::printf("%-26s %8.1f Mpixel/s\n", name, kSide * static_cast<double>(kSide) / seconds / 1e6);
}

void Yuv(const char* name, int (*fn)(const unsigned char*, int, int, PixelImage*), size_t frameBytes) {
  std::vector<unsigned char> frame(frameBytes);
  for (size_t i = 0; i < frameBytes; ++i) frame[i] = static_cast<unsigned char>(i * 37 + (i >> 11));
  PixelImage out{};
  CreateXrgb8PixelImage(kSide, kSide, &out);
  const double seconds = BestSeconds(9, [&] { fn(frame.data(), kSide, kSide, &out); });
  std::printf("%-26s %8.1f Mpixel/s\n", name, kSide * static_cast<double>(kSide) / seconds / 1e6);
  FreePixelImage(&out);
}

}  // namespace

int main() {
  ColorFormat rgb24{}, xrgb{}, argb{}, r565{}, pal{};
  SetRgb24ColorFormat(&rgb24);
  SetXrgb8ColorFormat(&xrgb);
  SetArgb8ColorFormat(&argb);
  SetColorFormatFromMasks(&r565, 16, 0xF800, 0x7E0, 0x1F, 0);
  SetGrayColorFormat(&pal);
  std::printf("ConvertPixelRect, 1024 x 1024, best of 15\n");
  Convert("RGB24 -> XRGB8", rgb24, xrgb, 0);
  Convert("XRGB8 -> R5G6B5", xrgb, r565, 0);
  Convert("palette -> ARGB8 (o1 = 1)", pal, argb, 1);
  std::printf("DXT decompression, 1024 x 1024\n");
  Dxt("DXT1", 1);
  Dxt("DXT3", 3);
  Dxt("DXT5", 5);
  std::printf("YUV to XRGB8, 1024 x 1024\n");
  const size_t luma = static_cast<size_t>(kSide) * kSide;
  Yuv("YV12", ConvertYV12ToPixelImage, luma * 3 / 2);
  Yuv("NV12", ConvertNV12ToPixelImage, luma * 3 / 2);
  Yuv("NV11", ConvertNV11ToPixelImage, luma * 3 / 2);
  Yuv("YUY2", ConvertYUY2ToPixelImage, luma * 2);
  Yuv("UYVY", ConvertUYVYToPixelImage, luma * 2);
  Yuv("YVYU", ConvertYVYUToPixelImage, luma * 2);
  return 0;
}

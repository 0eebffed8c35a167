// PNG and JPEG load time through the engine's loader list against the bare library
// decode of the same files (same transforms, rows into one buffer). Target: <= 1.15x.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/image/bench_timer.h"
#include "engine/image/image_load.h"
#include "tests/image/image_fixtures.h"

namespace {

using fixture::Bytes;

struct PngSource {
  const Bytes* bytes;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->pos + length > src->bytes->size()) png_error(png, "short");
  std::memcpy(out, src->bytes->data() + src->pos, length);
  src->pos += length;
}

// The bare libpng decode with the transforms the engine asks for, into a fresh block
// as any decode of a new image needs (malloc, not zeroed, like the engine's).
void BarePng(const Bytes& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  PngSource src{&file, 0};
  png_set_read_fn(png, &src, ReadFromMemory);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  auto* pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(pixels);
}

void BareJpeg(const Bytes& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, const_cast<unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
  auto* pixels = static_cast<uint8_t*>(std::malloc(stride * d.output_height));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::free(pixels);
}

void EngineLoad(const Bytes& file) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  PixelImage image;
  if (LoadImageToPixelImage(&params, nullptr, file.data(), static_cast<int>(file.size()), 1, 0, 0, &image, nullptr,
                            nullptr) != 0) {
    std::printf("engine load failed\n");
    return;
  }
  FreePixelImage(&image);
}

void Report(const char* name, const Bytes& file, void (*bare)(const Bytes&)) {
  const double bareSeconds = BestSeconds(21, [&] { bare(file); });
  const double engineSeconds = BestSeconds(21, [&] { EngineLoad(file); });
  std::printf("%-28s engine %8.2f ms  bare library %8.2f ms  ratio %.3f (target <= 1.15)\n", name, engineSeconds * 1e3,
              bareSeconds * 1e3, engineSeconds / bareSeconds);
}

}  // namespace

int main() {
  const int w = 1024, h = 1024;
  std::vector<Bytes> rgbRows, rgbaRows;
  Bytes samples;
  for (int y = 0; y < h; ++y) {
    Bytes rgb, rgba;
    for (int x = 0; x < w; ++x) {
      const uint32_t p = fixture::Pattern(x, y);
      const uint8_t r = static_cast<uint8_t>(p >> 16), g = static_cast<uint8_t>(p >> 8), b = static_cast<uint8_t>(p);
      rgb.insert(rgb.end(), {r, g, b});
      rgba.insert(rgba.end(), {r, g, b, static_cast<uint8_t>(p >> 24)});
      samples.insert(samples.end(), {r, g, b});
    }
    rgbRows.push_back(rgb);
    rgbaRows.push_back(rgba);
  }
  fixture::PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.colorType = PNG_COLOR_TYPE_RGB;
  const Bytes pngRgb = fixture::EncodePng(spec, rgbRows);
  spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  const Bytes pngRgba = fixture::EncodePng(spec, rgbaRows);
  const Bytes jpeg = fixture::EncodeJpeg(w, h, fixture::JpegKind::Colour, false, samples);
  const Bytes jpegProgressive = fixture::EncodeJpeg(w, h, fixture::JpegKind::Colour, true, samples);

  std::printf("Image load, 1024 x 1024, best of 21 (engine: the whole loader list from memory)\n");
  Report("PNG RGB", pngRgb, BarePng);
  Report("PNG RGBA", pngRgba, BarePng);
  Report("JPEG baseline colour", jpeg, BareJpeg);
  Report("JPEG progressive colour", jpegProgressive, BareJpeg);
  return 0;
}

// PNG and JPEG load time through the engine's loader list against the bare library
// decode of the same files (same transforms, rows into one buffer). Target: ratio at
// least 0.87 (the engine's load within 1.15 times the bare decode). The engine's pixels
// are held against the bare decode's before anything is timed.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/image/image_load.h"
#include "tests/image/image_fixtures.h"

namespace {

using fixture::Bytes;

// A bare decode's pixels, kept for the output check: `channels` bytes a pixel, in the
// order `bgr` says (blue first) or red first.
struct Decoded {
  int width = 0, height = 0, channels = 0;
  bool bgr = false;
  Bytes pixels;
};

void Keep(Decoded* out, const uint8_t* pixels, int width, int height, int channels, bool bgr) {
  if (out == nullptr) return;
  out->width = width, out->height = height, out->channels = channels, out->bgr = bgr;
  out->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * channels);
}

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
void BarePng(const Bytes& file, Decoded* out) {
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
  Keep(out, pixels, static_cast<int>(png_get_image_width(png, info)), static_cast<int>(height),
       png_get_channels(png, info), true);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(pixels);
}

void BareJpeg(const Bytes& file, Decoded* out) {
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
  Keep(out, pixels, static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.output_components, false);
  jpeg_destroy_decompress(&d);
  std::free(pixels);
}

using BareDecode = void (*)(const Bytes&, Decoded*);

// The engine's whole loader list from memory; false when no loader took the file.
bool EngineLoad(const Bytes& file, PixelImage* image) {
  ImageLoadParams params;
  MakeDefaultImageLoadParams(&params);
  return LoadImageToPixelImage(&params, nullptr, file.data(), static_cast<int>(file.size()), 1, 0, 0, image, nullptr,
                               nullptr) == 0;
}

// Every pixel of the engine's image equals the bare decode's; the image has an alpha
// channel exactly when the file has one, and then it holds the file's alpha.
bool SamePixels(const PixelImage& image, const Decoded& bare) {
  if (image.width != bare.width || image.height != bare.height) return false;
  const bool alpha = bare.channels == 4;
  if ((image.format.alphaWidth != 0) != alpha) return false;
  const uint32_t used = alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  for (int y = 0; y < bare.height; ++y) {
    for (int x = 0; x < bare.width; ++x) {
      const uint8_t* p = bare.pixels.data() + (static_cast<size_t>(y) * bare.width + x) * bare.channels;
      const uint32_t r = bare.bgr ? p[2] : p[0], g = p[1], b = bare.bgr ? p[0] : p[2];
      const uint32_t a = alpha ? p[3] : 0;
      const uint32_t want = a << 24 | r << 16 | g << 8 | b;
      if ((GetPixelImagePixelArgb(&image, x, y) & used) != want) return false;
    }
  }
  return true;
}

void Report(const char* name, const Bytes& file, BareDecode bare) {
  Decoded expected;
  bare(file, &expected);
  PixelImage image{};
  bench::RequireSame(EngineLoad(file, &image), name, "(the engine refused the file)");
  const bool same = SamePixels(image, expected);
  FreePixelImage(&image);
  bench::RequireSame(same, name, "(pixels)");

  const double bareSeconds = bench::BestSeconds(21, [&] { bare(file, nullptr); });
  const double engineSeconds = bench::BestSeconds(21, [&] {
    PixelImage loaded{};
    if (EngineLoad(file, &loaded)) FreePixelImage(&loaded);
  });
  bench::Row(name, bare == BarePng ? "bare libpng decode" : "bare libjpeg decode", engineSeconds, bareSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  // The brief run decodes smaller images: same paths, less time.
  const int w = bench::BriefMode() ? 256 : 1024, h = w;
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

  std::printf("Image load, %d x %d (engine: the whole loader list from memory)\n", w, h);
  Report("image load PNG RGB", pngRgb, BarePng);
  Report("image load PNG RGBA", pngRgba, BarePng);
  Report("image load JPEG baseline colour", jpeg, BareJpeg);
  Report("image load JPEG progressive colour", jpegProgressive, BareJpeg);
  return 0;
}

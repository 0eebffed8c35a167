// PNG through libpng, fed from a DataStream; rows come out as 8-bit channels in
// blue-green-red order.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

struct PngStreamBinding {
  DataStream* stream;
  int64_t length;  // bytes from the binding position to the end
  int64_t start;
};

void ReadPngStream(png_structp png, png_bytep buffer, png_size_t length) {
  auto* binding = static_cast<PngStreamBinding*>(png_get_io_ptr(png));
  const int64_t left = binding->length - (Tell(binding->stream) - binding->start);
  if (left < static_cast<int64_t>(length) || !ReadExact(binding->stream, buffer, length)) {
    png_error(png, "Read Error");
  }
}

int SetPngStreamRead(png_structp png, PngStreamBinding* binding, DataStream* stream) {
  binding->stream = stream;
  binding->start = Tell(stream);
  binding->length = BytesLeft(stream);
  png_set_read_fn(png, binding, ReadPngStream);
  return 0;
}

// What the error return must release; volatile-free since it lives outside the
// setjmp frame's locals.
struct PngLoad {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytepp rows = nullptr;  // engine allocator
  uint8_t* pixels = nullptr;  // engine allocator

  void Release() {
    if (rows) FreeMem(rows);
    rows = nullptr;
    if (pixels) FreeMem(pixels);
    pixels = nullptr;
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void FillFormat(PngLoad& load, int colorType, bool expanded, int channels, size_t rowBytes, int width,
                ColorFormat* format) {
  if (colorType == PNG_COLOR_TYPE_PALETTE && !expanded) {
    SetPaletteColorFormat(format);
    std::memset(format->palette, 0, sizeof(format->palette));
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(load.png, load.info, &palette, &count) != 0 && palette) {
      // Entries past the file's count stay black.
      for (int i = 0; i < count && i < 256; ++i) {
        format->palette[i] = PaletteEntry{palette[i].blue, palette[i].green, palette[i].red, 0};
      }
    }
    return;
  }
  if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (channels == 4) {
      SetArgb8ColorFormat(format);
    } else {
      SetRgb24ColorFormat(format);
    }
    return;
  }
  if (rowBytes / 2 < static_cast<size_t>(width)) {
    SetGrayColorFormat(format);
    return;
  }
  // Grey plus alpha: the alpha byte rides along as spare bits; the image counts as opaque.
  format->bitDepth = 16;
  format->bytesPerPixel = 2;
  format->redMask = format->greenMask = format->blueMask = 0xFF;
  format->redShift = format->greenShift = format->blueShift = 0;
  format->redWidth = format->greenWidth = format->blueWidth = 8;
  format->alphaMask = 0;
  format->alphaShift = 0;
  format->alphaWidth = 0;
  format->spareMask = 0xFF00;
  format->storageKind = StoragePlain;
}

int DecodePng(PngLoad& load, DataStream* stream, PixelImage* out) {
  PngStreamBinding binding;
  if (setjmp(png_jmpbuf(load.png))) return -1;

  SetPngStreamRead(load.png, &binding, stream);
  png_set_sig_bytes(load.png, 0);
  png_read_info(load.png, load.info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  png_get_IHDR(load.png, load.info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);

  png_set_strip_16(load.png);
  png_set_packing(load.png);
  png_set_packswap(load.png);
  const bool expanded =
      (colorType == PNG_COLOR_TYPE_GRAY && bitDepth <= 8) || png_get_valid(load.png, load.info, PNG_INFO_tRNS) != 0;
  if (expanded) png_set_expand(load.png);
  png_set_bgr(load.png);
  png_set_interlace_handling(load.png);
  png_read_update_info(load.png, load.info);

  const size_t rowBytes = png_get_rowbytes(load.png, load.info);
  const int channels = png_get_channels(load.png, load.info);
  const int64_t total = static_cast<int64_t>(rowBytes) * static_cast<int64_t>(height);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || rowBytes > 0x7FFFFFFF || !SizeAllowed(total)) return -1;

  // libpng decodes straight into the image's own block: one allocation, no row copy.
  load.rows = static_cast<png_bytepp>(AllocMem(sizeof(png_bytep) * height, "", 0));
  if (!load.rows) return -1;
  load.pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(total), "", 0));
  if (!load.pixels) return -1;
  for (png_uint_32 y = 0; y < height; ++y) load.rows[y] = load.pixels + static_cast<size_t>(y) * rowBytes;
  png_read_image(load.png, load.rows);
  FreeMem(load.rows);
  load.rows = nullptr;
  png_read_end(load.png, nullptr);

  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pitch = static_cast<int>(rowBytes);
  out->mipCount = 0;
  FillFormat(load, colorType, expanded, channels, rowBytes, static_cast<int>(width), &out->format);
  out->pixels = load.pixels;
  load.pixels = nullptr;
  return 0;
}

}  // namespace

int LoadPngImage(DataStream* stream, PixelImage* out) {
  PngLoad load;
  load.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!load.png) return -1;
  load.info = png_create_info_struct(load.png);
  if (!load.info) {
    png_destroy_read_struct(&load.png, nullptr, nullptr);
    return -1;
  }
  const int result = DecodePng(load, stream, out);
  load.Release();
  if (result != 0) std::memset(out, 0, sizeof(*out));
  return result;
}

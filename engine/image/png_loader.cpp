// PNG through libpng, fed from a DataStream; rows come out as 8-bit channels in
// blue-green-red order.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

// libpng asks for a few bytes at a time (chunk headers, 8 KB of compressed data, CRCs);
// through a file stream each ask would be a system call of its own, so the binding
// reads ahead in blocks and hands the bytes out from there.
constexpr size_t kPngReadAhead = 64 * 1024;

struct PngStreamBinding {
  DataStream* stream;
  int64_t left;  // bytes of the stream not yet read into the block
  uint8_t* block;  // kPngReadAhead bytes, engine allocator
  size_t at, end;  // the unread bytes of the block
};

bool FillPngBlock(PngStreamBinding* b) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(b->left, static_cast<int64_t>(kPngReadAhead)));
  if (want == 0 || !ReadExact(b->stream, b->block, want)) return false;
  b->left -= static_cast<int64_t>(want);
  b->at = 0;
  b->end = want;
  return true;
}

void ReadPngStream(png_structp png, png_bytep buffer, png_size_t length) {
  auto* b = static_cast<PngStreamBinding*>(png_get_io_ptr(png));
  while (length > 0) {
    if (b->at == b->end && !FillPngBlock(b)) png_error(png, "Read Error");
    const size_t n = std::min(length, b->end - b->at);
    std::memcpy(buffer, b->block + b->at, n);
    b->at += n;
    buffer += n;
    length -= n;
  }
}

// What the error return must release; volatile-free since it lives outside the
// setjmp frame's locals.
struct PngLoad {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytepp rows = nullptr;  // engine allocator
  uint8_t* pixels = nullptr;  // engine allocator
  uint8_t* readAhead = nullptr;  // engine allocator

  void Release() {
    if (readAhead) FreeMem(readAhead);
    readAhead = nullptr;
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
  // The signature on its own first: a file of another format costs no read-ahead.
  png_byte signature[8];
  const int64_t length = BytesLeft(stream);
  if (length < 8 || !ReadExact(stream, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) return -1;
  load.readAhead = static_cast<uint8_t*>(AllocMem(kPngReadAhead, "", 0));
  if (!load.readAhead) return -1;
  PngStreamBinding binding{stream, length - 8, load.readAhead, 0, 0};
  if (setjmp(png_jmpbuf(load.png))) return -1;

  png_set_read_fn(load.png, &binding, ReadPngStream);
  png_set_sig_bytes(load.png, 8);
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

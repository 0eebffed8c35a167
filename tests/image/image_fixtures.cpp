/*
 * Builds BMP, TGA, DDS, PNG, JPEG and raw BGRA files as byte vectors in memory, so that tests can
 * give known pixels to the image loaders. For BMP and TGA the work is split: an Encode function
 * turns pixel values into file-order or run-length data, and a Build function puts the headers and
 * palette in front. Both BMP steps must be given the same spec. PNG and JPEG bytes come from
 * libpng and libjpeg. The hand-laid formats store numbers low byte first through Put16, Put32 and
 * Set32. Small helpers open streams over the bytes and count live memory blocks.
 */
#include "tests/image/image_fixtures.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstring>

#include "engine/system/memory.h"
#include "engine/system/stream.h"

namespace fixture {

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes already in the buffer, low byte first, so at + 3 must be below b.size().
// BuildBmp uses it to fill in sizes known only later, BuildDds to write fields by offset.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- BMP ----

Bytes EncodeBmpRows(const BmpSpec& spec, const std::vector<std::vector<uint32_t>>& rows) {
  const int rowCount = static_cast<int>(rows.size());
  // Rows are padded to a multiple of four bytes. Three pixels of 24 bits are 72 bits: (72 + 31) /
  // 32 = 3 words, so 12 bytes with 3 of them padding.
  const size_t rowBytes = ((static_cast<size_t>(spec.width) * spec.bitCount + 31) / 32) * 4;
  Bytes out;
  for (int i = 0; i < rowCount; ++i) {
    // The input is top-down. A negative height keeps that order; otherwise the bottom row is
    // stored first. The row count comes from rows, not from spec.height.
    const auto& row = rows[spec.height < 0 ? i : rowCount - 1 - i];
    Bytes r(rowBytes, 0);
    for (int x = 0; x < spec.width; ++x) {
      const uint32_t v = row[x];
      switch (spec.bitCount) {
        case 1:
          // The leftmost pixel takes the highest bit: x = 0 lands in bit 7, x = 7 in bit 0.
          r[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8));
          break;
        case 4:
          // Even pixels take the high nibble, odd ones the low nibble.
          r[x / 2] |= static_cast<uint8_t>((v & 0xF) << ((x & 1) ? 0 : 4));
          break;
        case 8:
          r[x] = static_cast<uint8_t>(v);
          break;
        case 16:
          r[x * 2] = static_cast<uint8_t>(v);
          r[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
          for (int k = 0; k < 3; ++k) r[x * 3 + k] = static_cast<uint8_t>(v >> (8 * k));
          break;
        default:
          for (int k = 0; k < 4; ++k) r[x * 4 + k] = static_cast<uint8_t>(v >> (8 * k));
          break;
      }
    }
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes EncodeRle(const BmpSpec& spec, const std::vector<std::vector<uint32_t>>& rows) {
  // Compression 2 selects nibble pairs; any other value is encoded as 8-bit runs.
  const bool rle4 = spec.compression == 2;
  const int rowCount = static_cast<int>(rows.size());
  Bytes out;
  for (int i = 0; i < rowCount; ++i) {
    const auto& row = rows[spec.height < 0 ? i : rowCount - 1 - i];
    size_t x = 0;
    while (x < row.size()) {
      if (rle4) {
        // Pairs of alternating values: (n, hi<<4 | lo).
        const uint32_t hi = row[x];
        // A run that starts on the last pixel has no partner, so the low nibble is filled with 0.
        const uint32_t lo = x + 1 < row.size() ? row[x + 1] : 0;
        // Pixels at even distances from x must equal hi, at odd distances lo. The row 1 2 1 2 5
        // gives 04 12, then 01 50. The count has to fit one byte, hence the limit of 255.
        size_t n = 1;
        while (x + n < row.size() && n < 255 && row[x + n] == ((n & 1) ? lo : hi)) ++n;
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>((hi << 4) | lo));
        x += n;
      } else {
        size_t n = 1;
        while (x + n < row.size() && n < 255 && row[x + n] == row[x]) ++n;
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(row[x]));
        x += n;
      }
    }
    // The pair 0, 0 ends a row. It follows the last row too, before the 0, 1 that ends the bitmap.
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

Bytes BuildBmp(const BmpSpec& spec, const Bytes& pixelData) {
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  // Placeholder for the file size at offset 2, filled in once the pixels are appended.
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);  // data offset, set below
  Put32(b, static_cast<uint32_t>(spec.infoSize));
  Put32(b, static_cast<uint32_t>(spec.width));
  Put32(b, static_cast<uint32_t>(spec.height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(spec.bitCount));
  Put32(b, static_cast<uint32_t>(spec.compression));
  Put32(b, static_cast<uint32_t>(pixelData.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, spec.colorsUsed);
  Put32(b, 0);
  if (spec.infoSize > 40) {
    // V4/V5: masks inside the header, then colour space data, zero here.
    Bytes extra(static_cast<size_t>(spec.infoSize - 40), 0);
    for (size_t i = 0; i < spec.masks.size() && i < 3; ++i) {
      for (int k = 0; k < 4; ++k) extra[i * 4 + k] = static_cast<uint8_t>(spec.masks[i] >> (8 * k));
    }
    b.insert(b.end(), extra.begin(), extra.end());
  } else {
    for (uint32_t m : spec.masks) Put32(b, m);
  }
  // Written low byte first, 0x00RRGGBB becomes blue, green, red and a zero byte.
  for (uint32_t c : spec.palette) Put32(b, c & 0xFFFFFF);
  // This must run after the masks and palette and before the pixels, because the current size is
  // then the offset of the pixel data: 14 + 40 = 54 with neither masks nor palette.
  Set32(b, 10, static_cast<uint32_t>(b.size()));
  b.insert(b.end(), pixelData.begin(), pixelData.end());
  Set32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// ---- TGA ----

Bytes BuildTga(const TgaSpec& spec, const Bytes& pixelData) {
  Bytes b;
  b.push_back(static_cast<uint8_t>(spec.idLength));
  b.push_back(static_cast<uint8_t>(spec.mapType));
  b.push_back(static_cast<uint8_t>(spec.type));
  Put16(b, static_cast<uint32_t>(spec.mapFirst));
  Put16(b, static_cast<uint32_t>(spec.mapLength));
  b.push_back(static_cast<uint8_t>(spec.mapEntryBits));
  Put16(b, 0);
  Put16(b, static_cast<uint32_t>(spec.originY));
  Put16(b, static_cast<uint32_t>(spec.width));
  Put16(b, static_cast<uint32_t>(spec.height));
  b.push_back(static_cast<uint8_t>(spec.depth));
  b.push_back(static_cast<uint8_t>(spec.descriptor));
  // The ID field gets recognisable bytes A0, A1 and so on, so a loader that fails to skip idLength
  // bytes reads them as map or pixel data.
  for (int i = 0; i < spec.idLength; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  // The map is copied as given and its size is not compared with mapLength or mapEntryBits, so the
  // caller must keep them in step.
  b.insert(b.end(), spec.map.begin(), spec.map.end());
  b.insert(b.end(), pixelData.begin(), pixelData.end());
  // The footer is 26 bytes: two zero offsets, the 16-character signature, a dot and a zero byte.
  if (spec.footer) {
    Put32(b, 0);
    Put32(b, 0);
    const char* sig = "TRUEVISION-XFILE";
    b.insert(b.end(), sig, sig + 16);
    b.push_back('.');
    b.push_back(0);
  }
  return b;
}

// Splits the values into packets of at most 128, since the low seven bits of the packet byte hold
// the count minus one. No width is passed in, so packets may cross row ends. With one byte per
// value, 5 5 5 7 8 8 becomes 82 05, 00 07, 81 08.
Bytes EncodeTgaRle(const Bytes& values, int bytes) {
  const size_t count = values.size() / bytes;
  auto same = [&](size_t a, size_t c) { return std::memcmp(&values[a * bytes], &values[c * bytes], bytes) == 0; };
  Bytes out;
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), values.begin() + i * bytes, values.begin() + (i + 1) * bytes);
      i += run;
      continue;
    }
    // A raw packet stops before a value that equals its successor, leaving that pair to start the
    // next run packet. The very last value has no successor and is taken in.
    size_t raw = 1;
    while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(static_cast<uint8_t>(raw - 1));
    out.insert(out.end(), values.begin() + i * bytes, values.begin() + (i + raw) * bytes);
    i += raw;
  }
  return out;
}

// ---- BGRA ----

Bytes BuildBgra8(int width, int height, const Bytes& bgra) {
  Bytes b = {'B', 'G', 'R', 'A'};
  Put32(b, 0x08080808);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  b.insert(b.end(), bgra.begin(), bgra.end());
  return b;
}

// Same 16-byte header as BuildBgra8 apart from the format word; each channel is then stored low
// byte first.
Bytes BuildBgra16(int width, int height, const std::vector<uint16_t>& channels) {
  Bytes b = {'B', 'G', 'R', 'A'};
  Put32(b, 0x10101010);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  for (uint16_t c : channels) Put16(b, c);
  return b;
}

// ---- DDS ----

uint32_t FourCC(const char* t) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24);
}

Bytes BuildDds(const DdsSpec& s, const Bytes& data) {
  Bytes b = {'D', 'D', 'S', ' '};
  // Offsets below count from the start of this block, after the four-byte magic, so data begins at
  // file offset 128. Fields not set stay zero.
  Bytes h(124, 0);
  Set32(h, 0, 124);
  Set32(h, 4, s.flags);
  Set32(h, 8, static_cast<uint32_t>(s.height));
  Set32(h, 12, static_cast<uint32_t>(s.width));
  Set32(h, 16, s.pitch);
  Set32(h, 24, s.mipCount);
  Set32(h, 72, 32);
  Set32(h, 76, s.pfFlags);
  Set32(h, 80, s.fourCC);
  Set32(h, 84, s.rgbBits);
  for (int i = 0; i < 4; ++i) Set32(h, 88 + 4 * i, s.masks[i]);
  Set32(h, 104, s.caps);
  b.insert(b.end(), h.begin(), h.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// ---- PNG ----

namespace {
// The io pointer is the output vector that EncodePng registers with png_set_write_fn.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing is buffered here, but a null flush callback would make libpng use its stdio one, which
// takes the io pointer for a FILE.
void PngFlush(png_structp) {}
}  // namespace

Bytes EncodePng(const PngSpec& spec, const std::vector<Bytes>& rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.bitDepth,
               spec.colorType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (uint32_t c : spec.palette) {
    palette.push_back(
        png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c)});
  }
  // The palette has to be set before its alpha entries, and both before png_write_info, which
  // writes their chunks.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.trnsAlpha.empty()) {
    png_set_tRNS(png, info, spec.trnsAlpha.data(), static_cast<int>(spec.trnsAlpha.size()), nullptr);
  }
  png_color_16 greyKey{};
  if (spec.greyTrns) {
    greyKey.gray = static_cast<png_uint_16>(spec.greyTrnsValue);
    png_set_tRNS(png, info, nullptr, 0, &greyKey);
  }
  png_write_info(png, info);
  // Gives 7 passes for Adam7 and 1 otherwise. In each pass libpng wants all the full-width rows
  // and picks out the pixels it needs, so rows must hold spec.height entries.
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p) {
    for (const Bytes& row : rows) png_write_row(png, const_cast<png_bytep>(row.data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG ----

Bytes EncodeJpeg(int width, int height, JpegKind kind, bool progressive, const Bytes& samples) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard handler prints a fatal libjpeg error and ends the process, so neither JPEG
  // function has a failure result.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Starting from a null buffer, libjpeg allocates the memory itself. Pointer and size are final
  // only after jpeg_finish_compress, and the memory must be freed here.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = kind == JpegKind::Grey ? 1 : (kind == JpegKind::Colour ? 3 : 4);
  c.in_color_space = kind == JpegKind::Grey ? JCS_GRAYSCALE : (kind == JpegKind::Colour ? JCS_RGB : JCS_CMYK);
  // Reads in_color_space, so that comes first, and resets the other settings, so quality and
  // progression come after.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const int stride = width * c.input_components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

bool DecodeJpegBare(const Bytes& file, int* width, int* height, int* components, Bytes* samples) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, const_cast<unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  *components = d.output_components;
  // The output sizes are valid only once jpeg_start_decompress has run.
  const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
  samples->assign(stride * d.output_height, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = samples->data() + static_cast<size_t>(d.output_scanline) * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// ---- helpers ----

DataStream OpenStream(const Bytes& bytes) {
  MemoryStream* m = OpenMemoryStream(bytes.data(), static_cast<int>(bytes.size()));
  return MakeMemoryDataStream(m);
}

void CloseStream(DataStream* stream) { stream->functions.close(stream->handle); }

// Tests take this count before and after their work; a difference means a leaked block.
int LiveBlocks() {
  int blocks = 0;
  GetMemTotals(nullptr, &blocks);
  return blocks;
}

// Each channel wraps at 256. Pixel (2, 3) gives red 0x6B, green 0xD1, blue 0x84 and alpha 0x7C, so
// 0x7C6BD184. Blue is 90 along the first row and column, where x * y is 0.
uint32_t Pattern(int x, int y) {
  const uint32_t r = static_cast<uint32_t>((x * 37 + y * 11) & 0xFF);
  const uint32_t g = static_cast<uint32_t>((x * 5 + y * 53 + 40) & 0xFF);
  const uint32_t b = static_cast<uint32_t>((x * y * 7 + 90) & 0xFF);
  const uint32_t a = static_cast<uint32_t>((x * 17 + y * 29 + 3) & 0xFF);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

}  // namespace fixture

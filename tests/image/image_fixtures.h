// Writers for the image files the loader tests feed to the engine. Every file is built
// here from the published layouts (BMP, TGA, DDS, raw BGRA) or written by libpng and
// libjpeg themselves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/image_load.h"
#include "engine/image/pixel_image.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void Set32(Bytes& b, size_t at, uint32_t v);

// ---- BMP ----
struct BmpSpec {
  int width = 0;
  int height = 0;  // negative: top-down
  int bitCount = 24;
  int compression = 0;
  int infoSize = 40;              // 40, 108 (V4) or 124 (V5)
  std::vector<uint32_t> palette;  // 0x00RRGGBB, written as entries
  std::vector<uint32_t> masks;    // three bit-field masks (written after a 40-byte header)
  uint32_t colorsUsed = 0;
};
// `rows` in top-down order; each value an index (<= 8 bits), a 16-bit code, 0xRRGGBB
// (24 bits) or 0xAARRGGBB (32 bits). Returns the file-order pixel data.
Bytes EncodeBmpRows(const BmpSpec& spec, const std::vector<std::vector<uint32_t>>& rows);
// RLE8/RLE4 data of whole runs per row, rows in file order, ending with end-of-bitmap.
Bytes EncodeRle(const BmpSpec& spec, const std::vector<std::vector<uint32_t>>& rows);
Bytes BuildBmp(const BmpSpec& spec, const Bytes& pixelData);

// ---- TGA ----
struct TgaSpec {
  int type = 2;
  int width = 0;
  int height = 0;
  int depth = 24;      // pixel depth (index depth 8 for mapped types)
  int descriptor = 0;  // bit 4 right-to-left, bit 5 top-down
  int idLength = 0;
  int mapType = 0;
  int mapFirst = 0;
  int mapLength = 0;
  int mapEntryBits = 0;
  Bytes map;  // map entries as stored
  bool footer = false;
  int originY = 0;
};
// A header of this type, size and depth, rows stored top-down.
inline TgaSpec TopDownTga(int type, int width, int height, int depth) {
  TgaSpec spec;
  spec.type = type;
  spec.width = width;
  spec.height = height;
  spec.depth = depth;
  spec.descriptor = 0x20;
  return spec;
}
Bytes BuildTga(const TgaSpec& spec, const Bytes& pixelData);
// RLE packets over values of `bytes` each: repeats become run packets, the rest raw.
Bytes EncodeTgaRle(const Bytes& values, int bytes);

// ---- raw BGRA ----
Bytes BuildBgra8(int width, int height, const Bytes& bgra);
Bytes BuildBgra16(int width, int height, const std::vector<uint16_t>& channels);

// ---- DDS ----
struct DdsSpec {
  int width = 0;
  int height = 0;
  uint32_t flags = 0x1007;
  uint32_t pitch = 0;
  uint32_t mipCount = 0;
  uint32_t pfFlags = 0;
  uint32_t fourCC = 0;
  uint32_t rgbBits = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  uint32_t caps = 0x1000;
};
uint32_t FourCC(const char* text);
Bytes BuildDds(const DdsSpec& spec, const Bytes& data);

// ---- PNG and JPEG through the libraries ----
struct PngSpec {
  int width = 0;
  int height = 0;
  int colorType = 2;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint32_t> palette;   // 0x00RRGGBB
  std::vector<uint8_t> trnsAlpha;  // palette alpha
  bool greyTrns = false;
  int greyTrnsValue = 0;
};
// `rows`: packed row bytes as PNG stores them (big-endian 16-bit samples).
Bytes EncodePng(const PngSpec& spec, const std::vector<Bytes>& rows);

enum class JpegKind { Grey, Colour, Cmyk };
Bytes EncodeJpeg(int width, int height, JpegKind kind, bool progressive, const Bytes& samples);
// The bare library's decode of a JPEG (grey or RGB samples, rows packed), for expectations.
bool DecodeJpegBare(const Bytes& file, int* width, int* height, int* components, Bytes* samples);

// ---- helpers ----
// A DataStream over bytes (memory stream of the engine); close with CloseStream.
DataStream OpenStream(const Bytes& bytes);
void CloseStream(DataStream* stream);

// Live tracked blocks now; a test compares before and after.
int LiveBlocks();

// A colourful test pattern: 0xAARRGGBB of pixel (x, y).
uint32_t Pattern(int x, int y);

}  // namespace fixture

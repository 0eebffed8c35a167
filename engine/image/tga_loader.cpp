// Truevision TGA: colour-mapped and true-colour images, uncompressed or RLE, in any of
// the four row orientations.
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

// Turns a TGA stream into a PixelImage of 2, 3 or 4 bytes per pixel. LoadTgaImage first lets
// HasFooter probe the end of the stream and rewind, then reads in file order: header, id field,
// colour map, pixel data. RLE data goes through DecodeRle, indices are expanded through the map,
// and rows are turned last so that the output runs top to bottom and left to right. Blocks owns
// the buffers across the failure returns, and the output image is written only once nothing can
// fail any more.
constexpr int kFooterBytes = 26;
constexpr int kMaxSide = 8192;

// Frees whatever is still held on every return, so a buffer that leaves this struct must have its
// pointer cleared or replaced first.
struct Blocks {
  uint8_t* pixels = nullptr;
  uint8_t* map = nullptr;
  uint8_t* data = nullptr;
  ~Blocks() {
    if (pixels) FreeMem(pixels);
    if (map) FreeMem(map);
    if (data) FreeMem(data);
  }
};

// One pixel value of 1 to 4 bytes; plain byte moves keep the per-pixel loops cheap.
inline void CopyValue(uint8_t* d, const uint8_t* s, int bytes) {
  // Enters at the highest byte and falls through to byte 0: a 3-byte value copies bytes 2, 1, 0.
  switch (bytes) {
    case 4:
      d[3] = s[3];
      [[fallthrough]];
    case 3:
      d[2] = s[2];
      [[fallthrough]];
    case 2:
      d[1] = s[1];
      [[fallthrough]];
    default:
      d[0] = s[0];
  }
}

// Null means a refused size or a failed allocation; callers treat both as a load failure.
uint8_t* Alloc(int64_t size) {
  if (!SizeAllowed(size)) return nullptr;
  return static_cast<uint8_t*>(AllocMemZeroed(static_cast<size_t>(size), "", 0));
}

bool HasFooter(DataStream* stream) {
  uint8_t footer[kFooterBytes];
  bool found = false;
  if (BytesLeft(stream) >= kFooterBytes) {
    Seek(stream, -kFooterBytes, 2);
    found = ReadExact(stream, footer, sizeof(footer)) && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 &&
            U32(footer) == 0;
  }
  // Rewinds whether or not a footer was found, because the header is read next from the start.
  Seek(stream, 0, 0);
  return found;
}

// RLE packets into `count` values of `valueBytes`; output past the image and input past
// the data are dropped.
void DecodeRle(const uint8_t* data, int64_t size, int valueBytes, int64_t count, uint8_t* out) {
  int64_t pos = 0;
  int64_t produced = 0;
  while (produced < count && pos < size) {
    const int t = data[pos++];
    const int n = (t & 0x7F) + 1;
    // The top bit selects a run, the low seven bits hold the length minus one: 0x83 repeats one
    // value four times, 0x03 is followed by four separate values.
    if (t >= 0x80) {
      if (pos + valueBytes > size) return;
      for (int i = 0; i < n && produced < count; ++i, ++produced)
        CopyValue(out + produced * valueBytes, data + pos, valueBytes);
      pos += valueBytes;
    } else {
      for (int i = 0; i < n && produced < count; ++i, ++produced) {
        if (pos + valueBytes > size) return;
        CopyValue(out + produced * valueBytes, data + pos, valueBytes);
        pos += valueBytes;
      }
    }
  }
}

}  // namespace

int LoadTgaImage(DataStream* stream, PixelImage* out) {
  const bool footer = HasFooter(stream);
  uint8_t h[18];
  if (!ReadExact(stream, h, sizeof(h))) return -1;
  const int idLength = h[0];
  const int mapType = h[1];
  const int type = h[2];
  const int mapFirst = U16(h + 3);
  const int mapLength = U16(h + 5);
  const int mapEntryBits = h[7];
  const int originX = U16(h + 8);
  const int originY = U16(h + 10);
  const int width = U16(h + 12);
  const int height = U16(h + 14);
  const int depth = h[16];
  const int descriptor = h[17];

  const bool mapped = type == 1 || type == 9;
  // The output pixel size comes from the map entries for mapped images: 8-bit indices into 24-bit
  // entries give f = 3 and indexBytes = 1.
  const int size = mapped ? mapEntryBits : depth;
  if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
  if (originX != 0 || originY != 0) return -1;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return -1;
  if (size != 16 && size != 24 && size != 32) return -1;
  // A mapped pixel is an index of one or two bytes (the pixel depth); other widths are
  // not read as either.
  if (mapped && depth != 8 && depth != 16) return -1;
  const int indexBytes = depth == 16 ? 2 : 1;
  const int mapEntries = depth == 16 ? 65536 : 256;
  Seek(stream, idLength, 1);

  const int f = size / 8;
  const int64_t count = int64_t{width} * height;
  // Uncompressed pixels must all be there: a short file fails before any allocation.
  if ((type == 1 || type == 2) && BytesLeft(stream) < count * (mapped ? indexBytes : f)) return -1;
  Blocks b;
  b.pixels = Alloc(count * f);
  if (!b.pixels) return -1;

  if (mapped) {
    // Sized for every value an index can take, not for mapLength, so the lookup below needs no
    // range check; entries the file does not supply stay zero.
    b.map = Alloc(int64_t{mapEntries} * f);
    if (!b.map) return -1;
    // Entries past the last index have no place in the map: they are read and dropped.
    const int64_t mapBytes = int64_t{mapLength} * f;
    uint8_t* fileMap = Alloc(mapBytes > 0 ? mapBytes : 1);
    if (!fileMap) return -1;
    const bool ok = ReadExact(stream, fileMap, static_cast<size_t>(mapBytes));
    for (int i = 0; ok && i < mapLength && mapFirst + i < mapEntries; ++i) {
      std::memcpy(b.map + (mapFirst + i) * f, fileMap + int64_t{i} * f, static_cast<size_t>(f));
    }
    // Not owned by Blocks, so it is freed before the result of the read is acted on.
    FreeMem(fileMap);
    if (!ok) return -1;
  } else if (mapType != 0) {
    // A colour map on a true-colour image is not pixel data.
    const int entryBytes = (mapEntryBits + 7) / 8;
    Seek(stream, int64_t{mapLength} * entryBytes, 1);
  }

  const int valueBytes = mapped ? indexBytes : f;
  uint8_t* values = b.pixels;
  uint8_t* indices = nullptr;
  if (mapped) {
    indices = Alloc(count * indexBytes);
    if (!indices) return -1;
    values = indices;
  }
  bool ok = true;
  if (type == 1 || type == 2) {
    ok = ReadExact(stream, values, static_cast<size_t>(count * valueBytes));
  } else {
    // The footer is kept out of the packet data, where its bytes would decode as pixels.
    int64_t left = BytesLeft(stream) - (footer ? kFooterBytes : 0);
    if (left < 0) left = 0;
    if (left > 0) {
      b.data = Alloc(left);
      ok = b.data && ReadExact(stream, b.data, static_cast<size_t>(left));
      if (ok) DecodeRle(b.data, left, valueBytes, count, values);
    }
  }
  if (mapped) {
    for (int64_t i = 0; ok && i < count; ++i) {
      const int index = indexBytes == 2 ? U16(indices + 2 * i) : indices[i];
      CopyValue(b.pixels + i * f, b.map + int64_t{index} * f, f);
    }
    // Also reached after a failed read, which skips the expansion loop but must still release the
    // indices.
    FreeMem(indices);
  }
  if (!ok) return -1;

  const bool rightToLeft = (descriptor & 0x10) != 0;
  const bool bottomFirst = (descriptor & 0x20) == 0;
  const int64_t pitch = int64_t{width} * f;
  if (rightToLeft || bottomFirst) {
    uint8_t* turned = Alloc(count * f);
    if (!turned) return -1;
    for (int y = 0; y < height; ++y) {
      // With height 4 and the bottom row stored first, output row 0 comes from stored row 3.
      const uint8_t* s = b.pixels + (bottomFirst ? height - 1 - y : y) * pitch;
      uint8_t* d = turned + y * pitch;
      if (!rightToLeft) {
        std::memcpy(d, s, static_cast<size_t>(pitch));
        continue;
      }
      for (int x = 0; x < width; ++x) CopyValue(d + x * f, s + (width - 1 - x) * f, f);
    }
    FreeMem(b.pixels);
    b.pixels = turned;
  }

  ColorFormat& format = out->format;
  if (f == 2) {
    SetColorFormatFromMasks(&format, 16, 0x7C00, 0x3E0, 0x1F, 0);
  } else if (f == 3) {
    SetRgb24ColorFormat(&format);
  } else {
    SetArgb8ColorFormat(&format);
  }
  out->width = width;
  out->height = height;
  out->pitch = static_cast<int>(pitch);
  out->pixels = b.pixels;
  out->mipCount = 0;
  // The image now owns the pixels; clearing the pointer keeps the destructor from freeing them.
  b.pixels = nullptr;
  return 0;
}

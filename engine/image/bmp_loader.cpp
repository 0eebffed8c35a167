// BMP files: RLE8, RLE4 and uncompressed 4/8/24/32-bit pixels are decoded here; every
// other kind is drawn by GDI into a 24-bit image.
#include <climits>
#include <cstring>

#include "engine/image/dib_types.h"
#include "engine/image/gdi/gdi_dib.h"
#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/image/size_math.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

constexpr int kInfoBytes = 40;
// Header block: the info header, room for 256 palette entries (or three masks) and a
// spare word; always this size so that every later use stays inside it.
constexpr size_t kHeaderBlockBytes = kInfoBytes + 256 * 4 + 4;

struct BmpHeader {
  int32_t width;
  int32_t height;  // negative: top-down rows
  int32_t rows;    // absolute height
  uint16_t bitCount;
  uint32_t compression;
  uint32_t infoSize;
  uint32_t dataOffset;
};

// Owns the working blocks, so each early return in the loader and decoders frees them. A block
// that is handed on must have its pointer set to null here, or it would be freed under its new
// owner.
struct BmpState {
  uint8_t* header = nullptr;  // header block
  uint8_t* data = nullptr;    // everything from the pixel-data offset to the end
  int64_t dataSize = 0;
  uint8_t* pixels = nullptr;  // output block

  ~BmpState() {
    if (header) FreeMem(header);
    if (data) FreeMem(data);
    if (pixels) FreeMem(pixels);
  }
};

uint8_t* AllocZeroed(int64_t size) {
  if (!SizeAllowed(size)) return nullptr;
  return static_cast<uint8_t*>(AllocMemZeroed(static_cast<size_t>(size), "", 0));
}

// The palette part of the header block as a palette format.
void SetPaletteFromHeader(const uint8_t* header, int entries, ColorFormat* format) {
  SetPaletteColorFormat(format);
  // Clears the entries a 16-colour image does not supply.
  std::memset(format->palette, 0, sizeof(format->palette));
  std::memcpy(format->palette, header + kInfoBytes, static_cast<size_t>(entries) * 4);
  for (auto& e : format->palette) e.reserved = 0;
}

// Walks RLE8/RLE4 data into an index image of `pitch` bytes per row; everything that
// would leave the image or the data is dropped.
void DecodeRle(const uint8_t* data, int64_t size, bool rle4, int width, int rows, bool topDown, int pitch,
               uint8_t* out) {
  int64_t pos = 0;
  // 64-bit, because delta escapes keep adding to the position without any limit from the image
  // size.
  int64_t x = 0;
  int64_t row = 0;  // in decoding order
  // Writes one index if it falls inside the image. x advances even for a dropped pixel, so later
  // pixels keep their proper columns.
  auto put = [&](uint8_t value) {
    if (x < width && row < rows) {
      const int64_t memRow = topDown ? row : rows - 1 - row;
      out[memRow * pitch + x] = value;
    }
    ++x;
  };
  while (pos + 1 < size && row < rows) {
    const int n = data[pos];
    const int v = data[pos + 1];
    pos += 2;
    // Encoded run: n pixels from one byte. In RLE4 the two nibbles alternate, so n = 5 with v =
    // 0x3A gives 3, A, 3, A, 3.
    if (n > 0) {
      for (int i = 0; i < n && x < width; ++i)
        put(rle4 ? static_cast<uint8_t>((i & 1) ? (v & 0xF) : (v >> 4)) : static_cast<uint8_t>(v));
      continue;
    }
    // A zero count is an escape: 0 ends the row, 1 ends the image, 2 moves right and onward by the
    // next two bytes, and a larger value announces that many literal pixels.
    if (v == 0) {
      x = 0;
      ++row;
    } else if (v == 1) {
      return;
    } else if (v == 2) {
      if (pos + 1 >= size) return;
      x += data[pos];
      row += data[pos + 1];
      pos += 2;
    } else {
      // RLE4 packs two literal pixels in a byte, rounded up: 5 pixels take 3 bytes.
      const int64_t bytes = rle4 ? (v + 1) / 2 : v;
      if (pos + bytes > size) return;
      for (int i = 0; i < v; ++i) {
        const uint8_t b = data[pos + (rle4 ? i / 2 : i)];
        put(rle4 ? static_cast<uint8_t>((i & 1) ? (b & 0xF) : (b >> 4)) : b);
      }
      pos += bytes;
      // Literals are padded to an even length. pos was even before them, since every other step
      // moves it by 2, so an odd pos means a pad byte follows: those 3 bytes are stepped over as
      // 4.
      if (pos & 1) ++pos;
    }
  }
}

// BMP rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
// 16 bytes.
int64_t SourceRowBytes(int width, int bitCount) { return ((int64_t{width} * bitCount + 31) / 32) * 4; }

bool DataHoldsRows(const BmpHeader& h, int64_t dataSize) {
  return image_size::Mul(SourceRowBytes(h.width, h.bitCount), h.rows) <= dataSize;
}

int DecodeRleImage(const BmpHeader& h, BmpState& st, PixelImage* out) {
  const bool rle4 = h.compression == 2;
  const int64_t pitch = (int64_t{h.width} + 3) & ~int64_t{3};
  // Zeroed because RLE data may skip pixels or stop early; what it never writes stays index 0.
  st.pixels = AllocZeroed(image_size::Mul(pitch, h.rows));
  if (!st.pixels) return -1;
  DecodeRle(st.data, st.dataSize, rle4, h.width, h.rows, h.height < 0, static_cast<int>(pitch), st.pixels);
  SetPaletteFromHeader(st.header, rle4 ? 16 : 256, &out->format);
  out->pitch = static_cast<int>(pitch);
  return 0;
}

int Decode4Bit(const BmpHeader& h, BmpState& st, PixelImage* out) {
  if (!DataHoldsRows(h, st.dataSize)) return -1;
  const int64_t srcRow = SourceRowBytes(h.width, 4);
  const int64_t pitch = (int64_t{h.width} + 3) & ~int64_t{3};
  st.pixels = AllocZeroed(image_size::Mul(pitch, h.rows));
  if (!st.pixels) return -1;
  for (int y = 0; y < h.rows; ++y) {
    // Output rows run top to bottom. A positive height means the file stores the bottom row first,
    // so with 10 rows output row 0 comes from source row 9.
    const uint8_t* s = st.data + (h.height < 0 ? y : h.rows - 1 - y) * srcRow;
    uint8_t* d = st.pixels + y * pitch;
    // Each nibble becomes a whole index byte; the high nibble is the left pixel of the pair.
    for (int x = 0; x < h.width; ++x) d[x] = static_cast<uint8_t>((x & 1) ? (s[x / 2] & 0xF) : (s[x / 2] >> 4));
  }
  SetPaletteFromHeader(st.header, 16, &out->format);
  out->pitch = static_cast<int>(pitch);
  return 0;
}

// Source and output rows have the same layout and padding here, so the pixels are at most
// reordered by row, never converted.
int DecodeDirect(const BmpHeader& h, BmpState& st, PixelImage* out) {
  if (!DataHoldsRows(h, st.dataSize)) return -1;
  const int64_t pitch = SourceRowBytes(h.width, h.bitCount);
  if (!SizeAllowed(image_size::Mul(pitch, h.rows))) return -1;
  if (h.height < 0) {
    st.pixels = st.data;  // top-down rows are already in place
    // The data block has become the pixel block; keeping both pointers would free it twice.
    st.data = nullptr;
  } else {
    st.pixels = AllocZeroed(pitch * h.rows);
    if (!st.pixels) return -1;
    for (int y = 0; y < h.rows; ++y)
      std::memcpy(st.pixels + y * pitch, st.data + (h.rows - 1 - y) * pitch, static_cast<size_t>(pitch));
  }
  if (h.bitCount == 8) {
    SetPaletteFromHeader(st.header, 256, &out->format);
  } else if (h.bitCount == 24) {
    SetRgb24ColorFormat(&out->format);
  } else {
    SetArgb8ColorFormat(&out->format);
  }
  out->pitch = static_cast<int>(pitch);
  return 0;
}

int DecodeWithGdi(const BmpHeader& h, BmpState& st, PixelImage* out) {
  // GDI reads the rows (or the compressed bytes) that the header promises: make sure
  // they are there, and that the header it sees describes only our block.
  auto* info = reinterpret_cast<BITMAPINFOHEADER*>(st.header);
  // The palette or masks were stored right after 40 bytes, whatever header length the file gave,
  // and GDI finds them through this size.
  info->biSize = kInfoBytes;
  if (h.bitCount <= 8) {
    // 0 means the full palette of 2^bits colours, which the header block has room for; a larger
    // count would lead GDI past it.
    if (info->biClrUsed > (1u << h.bitCount)) info->biClrUsed = 0;
  } else {
    info->biClrUsed = 0;
  }
  if (h.compression == 0 || h.compression == 3) {
    if (!DataHoldsRows(h, st.dataSize)) return -1;
  } else {
    // For compressed data GDI takes the length from this field, so it gets the number of bytes
    // really loaded.
    info->biSizeImage = static_cast<DWORD>(st.dataSize);
  }
  PixelImage converted{};
  if (ConvertDibWithGdi(reinterpret_cast<const BITMAPINFO*>(st.header), kHeaderBlockBytes, st.data, &converted) != 0) {
    return -1;
  }
  out->format = converted.format;
  out->pitch = converted.pitch;
  // Held by the state like the other decoders' output, so the loader hands it over in the same
  // way.
  st.pixels = converted.pixels;
  return 0;
}

}  // namespace

int LoadBmpImage(DataStream* stream, PixelImage* out) {
  Seek(stream, 0, 2);
  const int64_t streamSize = Tell(stream);
  Seek(stream, 0, 0);

  uint8_t fileHeader[14];
  uint8_t info[44];
  if (!ReadExact(stream, fileHeader, sizeof(fileHeader)) || fileHeader[0] != 'B' || fileHeader[1] != 'M') return -1;
  if (!ReadExact(stream, info, sizeof(info))) return -1;

  BmpHeader h;
  h.dataOffset = U32(fileHeader + 10);
  h.infoSize = U32(info + 0);
  h.width = I32(info + 4);
  h.height = I32(info + 8);
  h.bitCount = U16(info + 14);
  h.compression = U32(info + 16);
  // INT_MIN has no positive counterpart in 32 bits, so negating it for `rows` would overflow.
  if (h.width <= 0 || h.height == 0 || h.height == INT_MIN) return -1;
  h.rows = h.height < 0 ? -h.height : h.height;

  BmpState st;
  st.header = static_cast<uint8_t*>(AllocMemZeroed(kHeaderBlockBytes, "", 0));
  if (!st.header) return -1;
  // These 44 bytes are the 40-byte info header and the first palette entry or mask, which is why
  // the reads below continue at offset 44.
  std::memcpy(st.header, info, sizeof(info));
  if (h.bitCount <= 8) {
    // The whole palette of 2^bits entries; a longer info header puts it further on.
    const size_t paletteBytes = (size_t{1} << h.bitCount) * 4;
    size_t got = 0;
    if (h.infoSize > static_cast<uint32_t>(kInfoBytes) && h.infoSize <= 1024) {
      Seek(stream, 14 + int64_t{h.infoSize}, 0);
      // With a longer header the four bytes after the first 40 are header fields, not colours, so
      // they are cleared before the palette is read over them.
      std::memset(st.header + kInfoBytes, 0, 4);
      got = ReadSome(stream, st.header + kInfoBytes, paletteBytes);
    } else {
      // The first entry is already in place: an 8-bit image has 1020 of its 1024 palette bytes
      // left to read. A shorter palette is accepted and leaves zero entries; one with no bytes at
      // all is refused.
      got = paletteBytes > 4 ? ReadSome(stream, st.header + 44, paletteBytes - 4) : 0;
    }
    if (got == 0) return -1;
  } else if (h.bitCount == 16 || h.bitCount == 32 || h.compression == 3) {
    // The second and third masks. Where the file has no masks these bytes are something else, but
    // the seek below is absolute, so reading them does not shift the pixel data.
    if (ReadSome(stream, st.header + 44, 8) == 0) return -1;
  }

  Seek(stream, h.dataOffset, 0);
  if (Tell(stream) != int64_t{h.dataOffset}) return -1;
  st.dataSize = streamSize - Tell(stream);
  if (st.dataSize <= 0 || !SizeAllowed(st.dataSize)) return -1;
  st.data = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(st.dataSize), "", 0));
  if (!st.data || !ReadExact(stream, st.data, static_cast<size_t>(st.dataSize))) return -1;

  int result;
  if (h.compression == 1 || h.compression == 2) {
    result = DecodeRleImage(h, st, out);
  } else if (h.compression == 0 && h.bitCount == 4) {
    result = Decode4Bit(h, st, out);
  } else if (h.compression == 0 && (h.bitCount == 8 || h.bitCount == 24 || h.bitCount == 32)) {
    result = DecodeDirect(h, st, out);
  } else {
    result = DecodeWithGdi(h, st, out);
  }
  if (result != 0) return -1;
  out->width = h.width;
  out->height = h.rows;
  out->pixels = st.pixels;
  out->mipCount = 0;
  // Ownership passes to the caller; without this the destructor would free the returned pixels.
  st.pixels = nullptr;
  return 0;
}

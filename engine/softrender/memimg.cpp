// MEMIMG storage: creation, views, release, fills, run table and premultiplied copy.
#include "engine/softrender/memimg.h"

#include <cstring>

#include "engine/softrender/soft_clip.h"
#include "engine/system/memory.h"

namespace {

constexpr int PaletteBlockBytes = 2048;
// Largest pitch, pixel block or run table size accepted, so a pitch fits its int32_t field.
// CreateMemImg forms its products in 64 bits before comparing them, so a huge request is refused
// instead of wrapping.
constexpr int64_t MaxBlockBytes = 0x7FFFFFFF;

int BytesPerPixel(int format, int paletted, int alpha) {
  if (paletted) return 1;
  switch (format) {
    case MemImgFormat_R5G6B5: return alpha ? 4 : 2;
    case MemImgFormat_XRGB8: return 4;
    case MemImgFormat_Byte: return 1;
    case MemImgFormat_Word: return 2;
    default: return 0;
  }
}

// Finds the smallest power of two that holds the row, then accepts it only if the pitch is exactly
// that. A 12-byte row with pitch 16 gives 4; a 200-byte row padded to 208 gives -1, since 256 is
// not the pitch. A 1-byte row padded to 16 also gives -1, because the search stops at 1.
int PitchShiftFor(int pitch, int64_t rowLength) {
  int64_t pow2 = 1;
  int k = 0;
  while (pow2 < rowLength) {
    pow2 <<= 1;
    ++k;
  }
  return pow2 == pitch ? k : -1;
}

// Also runs on a half-built base from CreateMemImg, where blocks not reached yet are still null
// from the zeroed allocation. paletteCopy points into paletteBlock, so it is cleared but not freed
// on its own.
void FreeBaseBlocks(MemImgBase* base) {
  if (!base->externalPixels) FreeMem(base->pixelBlock);
  FreeMem(base->premultipliedBlock);
  FreeMem(base->runTable);
  FreeMem(base->paletteBlock);
  base->pixelBlock = nullptr;
  base->premultipliedBlock = nullptr;
  base->runTable = nullptr;
  base->paletteBlock = nullptr;
  base->paletteCopy = nullptr;
}

}  // namespace

// Returns 0, or -1 on refusal or failed allocation. The magic is read before anything is written,
// so the caller must hand in an initialised record; a live one is refused, which keeps its
// reference from being lost.
int CreateMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t colorKey, int format,
                 int paletted, int alpha, int makeExtraBlocks, void* externalPixels) {
  if (image->magic == MemImgMagic) return -1;
  if (format < 0 || format > 3 || width < 0 || height < 0) return -1;
  if (format >= MemImgFormat_Byte) paletted = alpha = 0;
  // An index byte has no room for alpha, so paletted wins when both flags are set.
  if (paletted) alpha = 0;
  paletted = paletted ? 1 : 0;
  alpha = alpha ? 1 : 0;

  const int bpp = BytesPerPixel(format, paletted, alpha);
  const int64_t rowLength = pitch == -1 ? int64_t(width) * bpp : int64_t(pitch);
  // Automatic pitches round up to 16 bytes: 5 pixels of 4 bytes make a 20-byte row and a pitch of
  // 32. An explicit pitch is taken unchanged.
  const int64_t realPitch = pitch == -1 ? (rowLength + 15) / 16 * 16 : int64_t(pitch);
  // As the row size is at least 0, this also refuses negative pitches other than -1.
  if (realPitch < int64_t(width) * bpp || realPitch > MaxBlockBytes) return -1;
  if (realPitch * height > MaxBlockBytes || (int64_t(width) + 5) * height > MaxBlockBytes) return -1;

  // A failed creation frees everything it allocated, so the record is left as it came.
  MemImgBase* base = static_cast<MemImgBase*>(AllocMemZeroed(sizeof(MemImgBase), "", 0));
  if (!base) return -1;
  base->refCount = 1;
  base->width = width;
  base->height = height;
  base->colorKey = colorKey;
  base->format = format;
  base->paletted = paletted;
  base->alpha = alpha;
  base->pitch = int32_t(realPitch);
  base->pitchShift = PitchShiftFor(int(realPitch), rowLength);
  base->colorFormat = GetMemImgColorFormat(format, alpha, paletted);
  base->pixelBytes = bpp;

  bool ok = true;
  if (paletted) {
    base->paletteBlock = static_cast<uint8_t*>(AllocMemZeroed(PaletteBlockBytes, "", 0));
    ok = base->paletteBlock != nullptr;
    if (ok) base->paletteCopy = base->paletteBlock + 1024;
  }
  const size_t blockBytes = size_t(realPitch) * size_t(height);
  // A caller's block must cover pitch times height bytes and outlive the last reference to the
  // base. The flag goes with the pointer, so that FreeBaseBlocks leaves the block alone.
  if (ok && externalPixels) {
    base->pixelBlock = static_cast<uint8_t*>(externalPixels);
    base->externalPixels = 1;
  } else if (ok) {
    // An image with no rows or columns still asks for one byte, so a null result can be read as
    // failure.
    base->pixelBlock = static_cast<uint8_t*>(AllocMem(blockBytes ? blockBytes : 1, "", 0));
    ok = base->pixelBlock != nullptr;
  }
  if (ok && makeExtraBlocks && alpha) {
    base->premultipliedBlock = static_cast<uint8_t*>(AllocMem(blockBytes ? blockBytes : 1, "", 0));
    ok = base->premultipliedBlock != nullptr;
  }
  // The builder writes at most one code per pixel plus the row end, width + 1 bytes a row, so
  // width + 5 is enough even when no two neighbours share a kind.
  if (ok && makeExtraBlocks && format != MemImgFormat_Byte) {
    const size_t runBytes = size_t(width + 5) * size_t(height);
    base->runTable = static_cast<uint8_t*>(AllocMem(runBytes ? runBytes : 1, "", 0));
    ok = base->runTable != nullptr;
  }
  if (!ok) {
    FreeBaseBlocks(base);
    FreeMem(base);
    return -1;
  }

  image->base = base;
  image->magic = MemImgMagic;
  image->width = width;
  image->height = height;
  image->pixels = base->pixelBlock;
  image->premultiplied = base->premultipliedBlock;
  return 0;
}

// A refused request leaves the view untouched and reports nothing. On success the view's old
// contents are overwritten without a release, so a live record must be released first. The view
// holds its own reference and must be released too.
void CreateSubMemImg(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
  if (!IsMemImgValid(source)) return;
  if (x < 0 || y < 0 || width < 0 || height < 0) return;
  if (int64_t(x) + width > source->width || int64_t(y) + height > source->height) return;
  MemImgBase* base = source->base;
  // The offset is relative to the source's first pixel, so views of views add up. With 4-byte
  // pixels and pitch 64, (10, 2) lies 40 + 128 = 168 bytes in.
  const size_t offset = size_t(x) * size_t(base->pixelBytes) + size_t(y) * size_t(base->pitch);
  view->width = width;
  view->height = height;
  view->magic = MemImgMagic;
  view->pixels = source->pixels + offset;
  view->premultiplied =
      base->premultipliedBlock && source->premultiplied ? source->premultiplied + offset : nullptr;
  view->base = base;
  ++base->refCount;
}

int IsMemImgValid(const MEMIMG* image) {
  return image && image->magic == MemImgMagic && image->base != nullptr ? 1 : 0;
}

int IsMemImgViewInsideBase(const MEMIMG* image) {
  const MemImgBase* b = image ? image->base : nullptr;
  if (!b || !b->pixelBlock || !image->pixels || b->pitch <= 0 || b->pixelBytes <= 0) return 0;
  if (image->width < 0 || image->height < 0 || image->pixels < b->pixelBlock) return 0;
  const int64_t offset = image->pixels - b->pixelBlock;
  // Splits the offset back into row and column: 168 with pitch 64 is row 2, byte 40, leaving room
  // for 6 pixels of 4 bytes. A wider view would run on into the next row.
  const int64_t row = offset / b->pitch, columnBytes = offset % b->pitch;
  return columnBytes + int64_t{image->width} * b->pixelBytes <= b->pitch && row + image->height <= b->height ? 1 : 0;
}

// The storage goes with its last reference, so an image and its views can be released in whatever
// order. Clearing the magic makes a second release do nothing. The pixels pointer keeps its old
// address, so test a record with IsMemImgValid and not by that pointer.
void ReleaseMemImg(MEMIMG* image) {
  if (!image || image->magic != MemImgMagic) return;
  MemImgBase* base = image->base;
  if (base && --base->refCount == 0) {
    FreeBaseBlocks(base);
    FreeMem(base);
  }
  image->base = nullptr;
  image->magic = 0;
}

int FillMemImgRect(MEMIMG* image, const RECT* rect, uint32_t value) {
  if (!IsMemImgValid(image)) return -1;
  RECT r = rect ? *rect : RECT{0, 0, image->width, image->height};
  const RECT whole{0, 0, image->width, image->height};
  ClipMemImgRect(&r, &whole);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  const int bpp = image->base->pixelBytes;
  const int pitch = image->base->pitch;
  const int count = r.right - r.left;
  for (int row = r.top; row < r.bottom; ++row) {
    uint8_t* p = image->pixels + size_t(row) * pitch + size_t(r.left) * bpp;
    switch (bpp) {
      case 1: std::memset(p, int(value & 0xFF), size_t(count)); break;
      case 2: {
        // Copied bytewise because a caller's pitch or block may leave the pixels unaligned.
        const uint16_t v = uint16_t(value);
        for (int i = 0; i < count; ++i) std::memcpy(p + 2 * i, &v, 2);
        break;
      }
      case 4:
        for (int i = 0; i < count; ++i) std::memcpy(p + 4 * i, &value, 4);
        break;
      default: return 0;
    }
  }
  return 0;
}

void BuildMemImgPremultiplied(MEMIMG* image) {
  MemImgBase* base = image->base;
  if (!base->alpha || !base->premultipliedBlock || !image->premultiplied) return;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* src = image->pixels + size_t(y) * base->pitch;
    uint8_t* dst = image->premultiplied + size_t(y) * base->pitch;
    for (int x = 0; x < image->width; ++x, src += 4, dst += 4) {
      if (base->format == MemImgFormat_R5G6B5) {
        const uint32_t c = uint32_t(src[0] | src[1] << 8);
        const uint32_t a = src[2];
        // Each channel is multiplied in place, masked to drop its fraction, and the sum shifted
        // down by 8. Full red 0xF800 at alpha 128 gives 0x7C0000, masked 0x780000, then 0x7800: 31
        // becomes 15.
        const uint32_t v = ((((c & 0xF800) * a) & 0xF80000) | (((c & 0x07E0) * a) & 0x07E000) |
                            (((c & 0x001F) * a) & 0x001F00)) >> 8;
        std::memcpy(dst, &v, 4);
        // Must follow the copy, which has just written zero into this byte.
        dst[2] = src[2];
      } else {
        const uint32_t a = src[3];
        // Dividing by 256 and not 255 means full alpha still darkens slightly: 255 becomes 254.
        for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a) >> 8);
        dst[3] = src[3];
      }
    }
  }
  base->premultipliedValid = 1;
}

namespace {

// Kind of one pixel for the run table.
int RunKindAt(const MemImgBase* base, const uint8_t* p) {
  if (base->paletted) return p[0] == base->colorKey ? MemImgRun_Transparent : MemImgRun_Opaque;
  if (base->alpha) {
    const int a = base->format == MemImgFormat_R5G6B5 ? p[2] : p[3];
    return a == 0 ? MemImgRun_Transparent : a == 255 ? MemImgRun_Opaque : MemImgRun_Translucent;
  }
  if (base->format == MemImgFormat_XRGB8) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    // The fourth byte takes part in the comparison, so a pixel matches only if its X byte equals
    // the key's. The 16-bit case below ignores the key's upper half instead.
    return v == base->colorKey ? MemImgRun_Transparent : MemImgRun_Opaque;
  }
  const uint32_t v = uint32_t(p[0] | p[1] << 8);
  return v == (base->colorKey & 0xFFFF) ? MemImgRun_Transparent : MemImgRun_Opaque;
}

}  // namespace

void BuildMemImgRunTable(MEMIMG* image) {
  MemImgBase* base = image->base;
  if (!base->runTable) return;
  if (base->format != MemImgFormat_R5G6B5 && base->format != MemImgFormat_XRGB8) return;
  // A view reaching outside its base would need more rows than the block holds.
  if (!IsMemImgViewInsideBase(image)) return;
  uint8_t* out = base->runTable;
  const int bpp = base->pixelBytes;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = image->pixels + size_t(y) * base->pitch;
    int x = 0;
    while (x < image->width) {
      const int kind = RunKindAt(base, row + size_t(x) * bpp);
      int len = 1;
      // The length field has 6 bits, so long runs are split. 100 opaque pixels become 0x7F (64),
      // 0x63 (36) and the row end 0xC0. Kinds stop at 2, so a run code is at most 0xBF and cannot
      // be mistaken for a row end.
      while (x + len < image->width && len < MemImgRunMaxLength &&
             RunKindAt(base, row + size_t(x + len) * bpp) == kind)
        ++len;
      *out++ = uint8_t(kind << 6 | (len - 1));
      x += len;
    }
    *out++ = MemImgRunRowEnd;
  }
  base->runTableValid = 1;
  // Views of one base share the table and a rebuild overwrites it from the start, so the view it
  // belongs to is recorded for MemImgRunTableDescribes.
  base->runTableView = image->pixels;
  base->runTableWidth = image->width;
  base->runTableHeight = image->height;
}

int MemImgRunTableDescribes(const MEMIMG* image) {
  const MemImgBase* base = image->base;
  return base->runTable && base->runTableValid && base->runTableView == image->pixels &&
                 base->runTableWidth == image->width && base->runTableHeight == image->height
             ? 1
             : 0;
}

// Measured from the base's size, not the view's: it bounds the block, while the codes written may
// stop well before it. The base must have a run table.
const uint8_t* MemImgRunTableEnd(const MemImgBase* base) {
  return base->runTable + size_t(base->width + 5) * size_t(base->height);
}

// Copies of sources that share bytes with the destination of a kernel.
#include "engine/softrender/source_copy.h"

#include <cstring>

#include "engine/system/memory.h"

namespace softrender {

// Tests the span a kernel reads against the span it writes and supplies a tightly packed copy when
// they overlap. SourceCopy::Take lets RowsCopy::Take redirect the pixel pointer and pitch, then
// describes the new rows in an image of its own. That image lives inside the SourceCopy, which
// must therefore outlast the drawing.
ByteRange RowsRange(const uint8_t* first, int64_t pitch, int64_t rows, int64_t rowBytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(first);
  if (rows <= 0 || rowBytes <= 0) return ByteRange{start, start};
  const int64_t last = (rows - 1) * pitch;
  // A negative pitch puts the last row lowest: 3 rows of 8 bytes at pitch -16 give last -32, so
  // the range runs from start - 32 to start + 8.
  const int64_t low = last < 0 ? last : 0, high = (last > 0 ? last : 0) + rowBytes;
  return ByteRange{start + uintptr_t(low), start + uintptr_t(high)};
}

ByteRange BoxRange(const MEMIMG* image, const RECT& box) {
  const MemImgBase* b = image->base;
  const uint8_t* first = image->pixels + int64_t{box.top} * b->pitch + int64_t{box.left} * b->pixelBytes;
  return RowsRange(first, b->pitch, int64_t{box.bottom} - box.top, (int64_t{box.right} - box.left) * b->pixelBytes);
}

RowsCopy::~RowsCopy() { FreeMem(block_); }

bool RowsCopy::Take(const uint8_t** first, int* pitch, int64_t rows, int64_t rowBytes, const ByteRange& written) {
  // Gaps between rows count too, so side-by-side boxes of one storage can trigger a copy.
  if (!Overlap(RowsRange(*first, *pitch, rows, rowBytes), written)) return true;
  // The row size becomes the int pitch below, hence its upper limit.
  if (rows <= 0 || rowBytes <= 0 || rowBytes > INT32_MAX) return false;
  block_ = static_cast<uint8_t*>(AllocMem(size_t(rows) * size_t(rowBytes), "", 0));
  if (!block_) return false;
  for (int64_t y = 0; y < rows; ++y) std::memcpy(block_ + y * rowBytes, *first + y * *pitch, size_t(rowBytes));
  *first = block_;
  *pitch = int(rowBytes);
  return true;
}

const MEMIMG* SourceCopy::Take(const MEMIMG* source, const ByteRange& written) {
  const MemImgBase* b = source->base;
  const uint8_t* pixels = source->pixels;
  int pitch = b->pitch;
  if (!rows_.Take(&pixels, &pitch, source->height, int64_t{source->width} * b->pixelBytes, written)) return nullptr;
  // An unmoved pointer means no copy was needed.
  if (pixels == source->pixels) return source;
  base_ = *b;
  base_.refCount = 1;
  base_.width = source->width;
  base_.height = source->height;
  base_.pitch = pitch;
  base_.pitchShift = -1;
  base_.pixelBlock = const_cast<uint8_t*>(pixels);
  base_.externalPixels = 1;
  base_.premultipliedBlock = nullptr;
  base_.premultipliedValid = 0;
  base_.runTable = nullptr;
  base_.runTableValid = 0;
  image_ = MEMIMG{MemImgMagic, source->width, source->height, base_.pixelBlock, nullptr, &base_};
  return &image_;
}

}  // namespace softrender

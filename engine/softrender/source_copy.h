// Sources that share bytes with the destination a kernel writes. Drawing an image into
// itself, or into another view of its storage, gives what drawing a copy of the source
// taken before the call gives: the kernels read such a source from a copy.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/softrender/memimg.h"

namespace softrender {

// The bytes from the first row's first byte to the last row's last one.
struct ByteRange {
  uintptr_t begin, end;
};
ByteRange RowsRange(const uint8_t* first, int64_t pitch, int64_t rows, int64_t rowBytes);
// The bytes of a box of the image (box inside the image).
ByteRange BoxRange(const MEMIMG* image, const RECT& box);
inline bool Overlap(const ByteRange& a, const ByteRange& b) { return a.begin < b.end && b.begin < a.end; }

// Rows read from a copy of their own when they share bytes with what is written.
class RowsCopy {
 public:
  RowsCopy() = default;
  RowsCopy(const RowsCopy&) = delete;
  RowsCopy& operator=(const RowsCopy&) = delete;
  ~RowsCopy();
  // Points *first and *pitch at a copy of the rows when they share bytes with `written`;
  // false when the copy could not be made.
  bool Take(const uint8_t** first, int* pitch, int64_t rows, int64_t rowBytes, const ByteRange& written);

 private:
  uint8_t* block_ = nullptr;
};

// A whole source view, read from a copy when it shares bytes with what is written.
class SourceCopy {
 public:
  SourceCopy() = default;
  SourceCopy(const SourceCopy&) = delete;
  SourceCopy& operator=(const SourceCopy&) = delete;
  // `source` itself when none of its bytes lie in `written`, else a copy of it (same
  // format, key, palette and alpha; no run table or premultiplied block); null when
  // the copy could not be made.
  const MEMIMG* Take(const MEMIMG* source, const ByteRange& written);

 private:
  MEMIMG image_{};
  MemImgBase base_{};
  RowsCopy rows_;
};

}  // namespace softrender

// Small helpers the image loaders share: exact reads through a DataStream, the stream
// length, and the size limit of a decoded image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/system/log.h"
#include "engine/system/stream.h"

namespace image_io {

// Largest pixel block a loader produces (a 4096 x 4096 ARGB8 image). A few header
// bytes must not make the engine commit and walk hundreds of megabytes: larger images
// are refused like any corrupt file, and the log tells the size, so a real image that
// is simply too large can be told from a damaged one.
constexpr int64_t kMaxImageBytes = int64_t{64} << 20;

inline bool SizeAllowed(int64_t bytes) {
  if (bytes <= kMaxImageBytes) return bytes > 0;
  // Through a double: the C library's 64-bit integer conversions differ by platform.
  WriteLogFormat("画像の展開後のサイズ %.0f バイトが上限の 64MB を超えているため読み込みません",
                 static_cast<double>(bytes));
  return false;
}

// Byte-sized elements: a stream may count a short tail as one whole element.
inline bool ReadExact(DataStream* s, void* buffer, size_t size) {
  if (size == 0) return true;
  return s->functions.read(buffer, 1, size, s->handle) == size;
}

// Reads up to `size` bytes one by one element; returns how many arrived.
inline size_t ReadSome(DataStream* s, void* buffer, size_t size) {
  if (size == 0) return 0;
  return s->functions.read(buffer, 1, size, s->handle);
}

inline int Seek(DataStream* s, int64_t position, int origin) { return s->functions.seek(s->handle, position, origin); }

inline int64_t Tell(DataStream* s) { return s->functions.tell(s->handle); }

// Bytes from the current position to the end; the position is kept.
inline int64_t BytesLeft(DataStream* s) {
  const int64_t here = Tell(s);
  Seek(s, 0, 2);
  const int64_t end = Tell(s);
  Seek(s, here, 0);
  return end > here ? end - here : 0;
}

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

}  // namespace image_io

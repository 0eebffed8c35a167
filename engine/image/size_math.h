// Byte-size arithmetic of image data: products saturate instead of overflowing, so a
// hostile header can only ever produce a size that every limit check refuses.
#pragma once
#include <cstdint>

namespace image_size {

inline int64_t Mul(int64_t a, int64_t b) {
  int64_t product;
  if (a < 0 || b < 0) return INT64_MAX;
  if (__builtin_mul_overflow(a, b, &product)) return INT64_MAX;
  return product;
}

inline int64_t Mul(int64_t a, int64_t b, int64_t c) { return Mul(Mul(a, b), c); }

}  // namespace image_size

// Integer sums that stop at the ends of the int range instead of wrapping: a position a
// caller passes near INT_MIN or INT_MAX keeps its side of the screen once a size or an
// offset is added to it.
#pragma once
#include <cstdint>

constexpr int ClampToInt(int64_t v) {
  return static_cast<int>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

constexpr int SaturatingAdd(int a, int b) { return ClampToInt(int64_t{a} + b); }
constexpr int SaturatingSub(int a, int b) { return ClampToInt(int64_t{a} - b); }

// The smallest power of two at least n (1 for n up to 1, 2^62 at the most), in 64 bits:
// for an int side above 2^30 no int holds it, and an int doubled toward it wraps to 0 and
// never gets there.
constexpr int64_t PowerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n && p <= INT64_MAX / 2) p <<= 1;
  return p;
}

// Truncation toward zero; values beyond the int range stop at its ends, NaN gives 0.
constexpr int DoubleToIntSaturated(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

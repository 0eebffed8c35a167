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

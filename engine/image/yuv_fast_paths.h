// Fast paths of the YUV converters: per layout and instruction set a loop that converts
// the leading whole groups of pixels of one pass (sixteen with SSE2, thirty-two with
// AVX2), with results equal to the general rows'; the general rows finish what is left.
#pragma once
#include <cstdint>

#include "engine/image/yuv_types.h"
#include "engine/system/cpu_features.h"

// One pass of a converter: a pair of rows for YV12 and NV12, one row for the others.
struct YuvRowJob {
  const uint8_t* luma[2];  // luma rows (the second only for pairs); packed layouts: the row of groups
  const uint8_t* u;        // chroma of the pass: U and V samples (planar and NV layouts)
  const uint8_t* v;
  uint8_t* out[2];  // output rows, as many as luma rows
  int width;
};

// Returns how many leading pixels of each row of the pass it converted.
using YuvFastRows = int (*)(const YuvRowJob& job);

// The loop of `layout` written for `level`; null when this build has none. It does not
// ask whether the processor can run it: callers check CanRunSimd(level) first.
YuvFastRows FindYuvFastPath(YuvLayout layout, SimdLevel level);
// The AVX2 loops (their own unit: only its functions are compiled for AVX2).
YuvFastRows FindYuvAvx2Path(YuvLayout layout);

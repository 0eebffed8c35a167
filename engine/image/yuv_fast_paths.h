// Fast paths of the YUV converters: per layout a loop (SSE2 where the build has it) that
// converts the leading whole groups of sixteen pixels of one pass, with results equal to
// the general rows'; the general rows finish what is left.
#pragma once
#include <cstdint>

#include "engine/image/yuv_types.h"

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

// Null when the layout has no fast path in this build.
YuvFastRows FindYuvFastPath(YuvLayout layout);

// Byte quantities of a stream buffer, and byte counts rounded to whole sample blocks.
#pragma once
#include <cstdint>

#include "engine/sound/sound_format.h"

// Byte quantities of a stream buffer, from the format's rate R and block align A.
struct StreamSizes {
  int32_t bufferBytes;  // S: R rounded up to a multiple of A (one second)
  int32_t firstFill;    // F: 3/4 s rounded down
  int32_t zoneBytes;    // Z: 3/4 s rounded up
  int32_t step;         // P: 1/8 s rounded down
};
StreamSizes StreamSizesOf(const SoundWaveFormat& format);

inline int32_t RoundDownToBlock(int64_t bytes, int32_t align) { return int32_t(bytes / align * align); }
inline int32_t RoundUpToBlock(int64_t bytes, int32_t align) { return int32_t((bytes + align - 1) / align * align); }

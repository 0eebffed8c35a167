// Fast paths of DXT decompression: per block kind a loop (SSE2 where the build has it)
// that decodes a run of whole 4 x 4 blocks of one block row, with results equal to the
// general block decoder's.
#pragma once
#include <cstdint>

// Decodes `count` blocks that follow each other in `blocks` into the four output rows
// that start at `out` (the first block's top-left pixel), `pitch` bytes apart.
using DxtFastBlocks = void (*)(const uint8_t* blocks, int count, uint8_t* out, int pitch);

// Null when the storage kind has no fast path in this build.
DxtFastBlocks FindDxtFastPath(uint32_t storageKind);

// Lookup tables of the software kernels.
#include "engine/softrender/soft_tables.h"

// The arithmetic tables get the same values whenever they are built, while the weight table is
// overwritten from the two border arguments on each BuildBlendImageWeights call.
int32_t MemImgMulTable[256][256];
int32_t MemImgDeltaTable[256][512];
uint8_t MemImgLerp6Table[64][64][64];
uint8_t BlendImageWeightTable[256];

int BuildMemImgLookupTables() {
  for (int a = 0; a < 256; ++a)
    for (int d = -255; d <= 255; ++d) MemImgDeltaTable[a][256 + d] = a * d / 255;  // toward zero
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) MemImgMulTable[a][b] = a * b / 255;
  for (int w = 0; w < 64; ++w)
    for (int r = 0; r < 64; ++r)
      for (int j = 0; j < 64; ++j) MemImgLerp6Table[w][r][j] = uint8_t((w * r + (63 - w) * j) / 63);
  return 0;
}

void BuildBlendImageWeights(int borderParam, int borderRange) {
  const int p = borderParam < 0 ? 0 : borderParam > 255 ? 255 : borderParam;
  const int r = borderRange < 0 ? 0 : borderRange > 255 ? 255 : borderRange;
  const int q = 65536 / (r + 1);
  // A larger p moves the ramp towards higher bytes: with p 128 and r 0, q is 65536 and t 32896, so
  // byte 127 clamps to 0, byte 128 gives 128 and byte 129 clamps to 255.
  const int t = p * (q + 256) / 256;
  for (int i = 0; i < 256; ++i) {
    int v = i * 256 / (r + 1) + 256 - t;
    BlendImageWeightTable[i] = uint8_t(v > 255 ? 255 : v < 0 ? 0 : v);
  }
}

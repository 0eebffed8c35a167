// Lookup tables of the software kernels: no division per pixel anywhere.
#pragma once
#include <cstdint>

// Row a, column b: a * b / 255 truncated (row 255 is the identity).
extern int32_t MemImgMulTable[256][256];
// Row a, column 256 + d (d = -255..255): a * d / 255 truncated toward zero.
// Column 0 of each row is unused; use MemImgDeltaRow for the zero column.
extern int32_t MemImgDeltaTable[256][512];
// [w][r][j]: (w * r + (63 - w) * j) / 63 truncated; w, r, j 0..63.
extern uint8_t MemImgLerp6Table[64][64][64];
// Blend graphic byte -> weight 0..255 (rebuilt when a blend graphic is selected).
extern uint8_t BlendImageWeightTable[256];

int BuildMemImgLookupTables();
void BuildBlendImageWeights(int borderParam, int borderRange);

// The delta row of parameter a at its zero column: index it with a difference -255..255.
inline const int32_t* MemImgDeltaRow(int a) { return &MemImgDeltaTable[a][256]; }

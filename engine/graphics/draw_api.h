// Software-only helpers of the public drawing operations.
#pragma once
#include <cstdint>

struct GraphicRecord;

// Truncation toward zero; values beyond the int range, and NaN, stop at its ends.
int SaturatingToInt(float v);

int DrawBoxOutlineSoftware(int x1, int y1, int x2, int y2, uint32_t color);
// Corners A, B, C, D as x, y pairs; fill 1 draws triangles (A, B, C) and (D, C, B).
int DrawQuadSoftware(const int corners[8], int fill, uint32_t color);
// 0 when no blend graphic is selected or it is at least as large as the record.
int CheckBlendImageCovers(const GraphicRecord* record);

struct Vertex2DTex;
// Device vertices as they are; the colours get the draw tint and blend parameter.
int DrawVertexTrianglesPlain(const Vertex2DTex* vertices, int count, int primitiveType, int graphic,
                             int transparency);

// A slow reference model of the rasterisers, written straight from the rules: plain
// per-channel formulas in 64-bit arithmetic, no lookup tables, no packed tricks, and a
// walk of every circle step. The differential tests compare the kernels with it.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/softrender/memimg.h"
#include "engine/softrender/raster.h"

namespace rasterref {

struct Settings {
  RECT area;
  int32_t mode;
  int32_t param;
  uint32_t tint;
};
Settings CurrentSettings();  // from SoftSettings

// One pixel the triangle walk reaches, in walk order, with its texture coordinates.
struct Visit {
  int32_t x, y;
  uint32_t u, v;
};
// Empty when the triangle is degenerate.
std::vector<Visit> TriangleVisits(const MemImgVertex* vertices, const RECT& area);

// Per-channel packed add and subtract (format 1: 32-bit, 0: R5G6B5).
uint32_t PackedAdd(int format, uint32_t d, uint32_t s);
uint32_t PackedSub(int format, uint32_t d, uint32_t s);

// The solid rule of a blend mode (after the parameter tests) for colour c over d.
uint32_t SolidPixel(int format, int rule, uint32_t c, uint32_t d, int param);
// -1 when the mode and parameter draw nothing, else the rule to run.
int SolidRule(int32_t mode, int32_t param);

// What a textured pixel step sees.
struct Texel {
  uint32_t raw;     // texel value (paletted: the index)
  uint32_t colour;  // direct: the texel (16-bit: its word); paletted: the palette entry
  int alpha;        // A
  int weight;       // W (with a blend graphic)
};
struct TexturedCase {
  int format;  // 1 or 0
  int mode;    // effective mode: 1 at P = 255 is given as 0
  int param;
  uint32_t tint;  // low 24 bits
  bool paletted, alphaSource, keyed, blend;
  uint32_t key;
};
// Applies the rule to *dst; false when the texel is skipped.
bool TexturedPixel(const TexturedCase& k, const Texel& t, uint32_t* dst);

void Triangle(MEMIMG* dest, const MEMIMG* source, const MemImgVertex* vertices, int transparency,
              const MEMIMG* blendImage, int color);
void Quad(MEMIMG* dest, const MEMIMG* source, const int32_t* corners, int transparency,
          const MEMIMG* blendImage);
void Rect(MEMIMG* dest, const RECT* rect, int color);
void Line(MEMIMG* dest, int x1, int y1, int x2, int y2, int color);
void Circle(MEMIMG* dest, int cx, int cy, int r, int color, int fill);

}  // namespace rasterref

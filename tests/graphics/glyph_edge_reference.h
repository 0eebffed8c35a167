// The edge of a glyph as a brush stamps it: from every set glyph pixel, in row order,
// onto every pixel its brush covers. Slow (the brush's whole area per glyph pixel) and
// plain: what the glyph cache's edges are held against, in the tests and the benchmark.
#pragma once
#include <cstdint>
#include <vector>

// Whether the brush of edge size e reaches from a glyph pixel to (dx, dy) away: the four
// neighbours for size 1, a drawn shape for sizes 2 to 4, the whole square above.
inline bool InBrush(int e, int dx, int dy) {
  static const char* const kRows[4][9] = {
      {"010", "111", "010"},
      {"01110", "11111", "11111", "11111", "01110"},
      {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"},
      {"001111100", "011111110", "111111111", "111111111", "111111111", "111111111", "111111111", "011111110",
       "001111100"}};
  if (e == 0 || dx < -e || dx > e || dy < -e || dy > e) return false;
  if (e == 1 && dx == 0 && dy == 0) return false;
  if (e > 4) return true;
  return kRows[e - 1][dy + e][dx + e] == '1';
}

// Levels of a glyph, row-major, and its edge grid of (width + 2e) x (height + 2e).
struct StampGlyph {
  std::vector<uint8_t> levels;
  int width, height;
};

// stamp(v, grid index) for every brush pixel of every glyph pixel of level v > 0.
template <typename Stamp>
void StampEveryBrush(const StampGlyph& g, int e, Stamp stamp) {
  const int gridWidth = g.width + 2 * e;
  for (int j = 0; j < g.height; ++j)
    for (int i = 0; i < g.width; ++i) {
      const int v = g.levels[size_t(j) * g.width + i];
      if (v == 0) continue;
      for (int dy = -e; dy <= e; ++dy)
        for (int dx = -e; dx <= e; ++dx)
          if (InBrush(e, dx, dy)) stamp(v, size_t(j + e + dy) * gridWidth + size_t(i + e + dx));
    }
}

// The highest level whose brush reaches each grid pixel.
inline std::vector<uint8_t> StampedHighest(const StampGlyph& g, int e) {
  std::vector<uint8_t> out(size_t(g.width + 2 * e) * size_t(g.height + 2 * e), 0);
  StampEveryBrush(g, e, [&](int v, size_t p) {
    if (v > out[p]) out[p] = uint8_t(v);
  });
  return out;
}

// Anti-aliased coverage: each reaching level v turns c into (256 - (16 - c)(16 - v)) / 16.
inline std::vector<uint8_t> StampedBlend(const StampGlyph& g, int e, std::vector<uint8_t> coverage) {
  StampEveryBrush(g, e, [&](int v, size_t p) { coverage[p] = uint8_t((256 - (16 - coverage[p]) * (16 - v)) / 16); });
  return coverage;
}

// The edge around a glyph: every glyph pixel reaches the pixels within the edge size e
// of it through a brush. Sizes 1 to 4 have brushes of their own shape; above 4 the brush
// is the whole (2e + 1) square, which these calls take row by row and column by column
// over windows, so their cost grows with the pixels and not with the square's area.
//
// The edge grid is (width + 2e) x (height + 2e), row-major; glyph pixel (i, j) sits at
// (i + e, j + e) in it.
#pragma once
#include <cstdint>

// A glyph's levels, row j at levels + j * width: 0 or 1 for bitmaps, 0 to 16 for
// anti-aliased glyphs (higher values count as 16).
struct GlyphLevels {
  const uint8_t* levels;
  int width, height;
};

constexpr int kGlyphLevelTop = 16;

// Whether the brush of edge size e reaches from a glyph pixel to the pixel (dx, dy) away.
bool EdgeBrushCovers(int e, int dx, int dy);

// out[p]: the highest glyph level whose brush reaches grid pixel p (0 where none does).
// false when the working memory cannot be had.
bool EdgeHighestLevels(const GlyphLevels& glyph, int e, uint8_t* out);

// The anti-aliased edge: every glyph level v whose brush reaches grid pixel p, in the
// glyph's row order, turns its coverage c (0 to 16) into (256 - (16 - c)(16 - v)) / 16.
// `coverage` holds the grid's coverages on entry and the results on return; false when
// the working memory cannot be had (coverage unchanged).
bool EdgeBlendCoverage(const GlyphLevels& glyph, int e, uint8_t* coverage);

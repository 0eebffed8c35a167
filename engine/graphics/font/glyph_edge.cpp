#include "engine/graphics/font/glyph_edge.h"

#include <algorithm>
#include <cstring>

#include "engine/system/memory.h"

namespace {

// Edge brushes of edge sizes 1 to 4, centred on the glyph pixel.
constexpr int kShapedBrushes = 4;
constexpr char kEdgeBrush[kShapedBrushes][9][10] = {
    {"010", "111", "010"},
    {"01110", "11111", "11111", "11111", "01110"},
    {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"},
    {"001111100", "011111110", "111111111", "111111111", "111111111", "111111111", "111111111", "011111110",
     "001111100"},
};

int Level(const GlyphLevels& g, int i, int j) {
  const int v = g.levels[static_cast<size_t>(j) * g.width + i];
  return v > kGlyphLevelTop ? kGlyphLevelTop : v;
}

size_t GridWidth(const GlyphLevels& g, int e) { return static_cast<size_t>(g.width) + 2 * static_cast<size_t>(e); }
size_t GridSize(const GlyphLevels& g, int e) {
  return GridWidth(g, e) * (static_cast<size_t>(g.height) + 2 * static_cast<size_t>(e));
}

// A shaped brush stamped from every set glyph pixel in row order: stamp(v, grid index).
template <typename Stamp>
void StampBrushes(const GlyphLevels& g, int e, Stamp stamp) {
  const size_t gridWidth = GridWidth(g, e);
  for (int j = 0; j < g.height; ++j)
    for (int i = 0; i < g.width; ++i) {
      const int v = Level(g, i, j);
      if (v == 0) continue;
      for (int dy = -e; dy <= e; ++dy)
        for (int dx = -e; dx <= e; ++dx)
          if (EdgeBrushCovers(e, dx, dy)) stamp(v, static_cast<size_t>(j + e + dy) * gridWidth + (i + e + dx));
    }
}

// What the anti-aliased edge does to a coverage: a map of the 17 coverages, one for each
// glyph level, and the map of several levels in turn.
struct LevelMap {
  uint8_t to[kGlyphLevelTop + 1];
};

LevelMap Then(const LevelMap& first, const LevelMap& second) {
  LevelMap m;
  for (int c = 0; c <= kGlyphLevelTop; ++c) m.to[c] = second.to[first.to[c]];
  return m;
}

uint8_t Then(uint8_t first, uint8_t second) { return first > second ? first : second; }

struct BlendMaps {
  LevelMap of[kGlyphLevelTop + 1];  // of[0] leaves every coverage as it is
  BlendMaps() {
    for (int v = 0; v <= kGlyphLevelTop; ++v)
      for (int c = 0; c <= kGlyphLevelTop; ++c)
        of[v].to[c] = static_cast<uint8_t>((256 - (kGlyphLevelTop - c) * (kGlyphLevelTop - v)) / kGlyphLevelTop);
  }
};
const BlendMaps kBlend;

// The folds of every window of up to `span` items that ends at or beyond item 0 and
// starts at or before item n - 1, in order: out[y] = items[max(0, y - span + 1)] then ...
// then items[min(n - 1, y)], for the n + span - 1 windows. The items fall into blocks of
// `span`; a window lies in one block or runs from the end of one into the start of the
// next, so each is one fold of a block end (suffix) and one of a block start (prefix).
template <typename T>
void FoldWindows(const T* items, int n, int span, T* out, T* prefix, T* suffix) {
  for (int i = 0; i < n; ++i) prefix[i] = (i % span == 0) ? items[i] : Then(prefix[i - 1], items[i]);
  for (int i = n - 1; i >= 0; --i) suffix[i] = (i % span == span - 1 || i == n - 1) ? items[i] : Then(items[i], suffix[i + 1]);
  for (int y = 0; y < n + span - 1; ++y) {
    const int first = std::max(0, y - span + 1), last = std::min(n - 1, y);
    if (first / span != last / span)
      out[y] = Then(suffix[first], prefix[last]);
    else  // a window in one block starts at its start or ends at the items' end
      out[y] = (first % span == 0) ? prefix[last] : suffix[first];
  }
}

// The square brush of edge size e as folds over the glyph's rows, then over columns of
// the rows' results: item(v) is what glyph level v does, and apply(result, grid index)
// takes every grid pixel's fold (pixels no glyph pixel reaches get none). false without
// working memory.
template <typename T, typename Item, typename Apply>
bool FoldSquare(const GlyphLevels& g, int e, Item item, Apply apply) {
  if (g.width <= 0 || g.height <= 0) return true;
  const int gridWidth = g.width + 2 * e, span = 2 * e + 1;
  const size_t longest = static_cast<size_t>(std::max(g.width, g.height)) + 2 * static_cast<size_t>(e);
  auto* rows = static_cast<T*>(AllocMem(static_cast<size_t>(g.height) * gridWidth * sizeof(T), "glyph_edge", __LINE__));
  auto* scratch = static_cast<T*>(AllocMem(4 * longest * sizeof(T), "glyph_edge", __LINE__));
  if (rows == nullptr || scratch == nullptr) {
    FreeMem(rows);
    FreeMem(scratch);
    return false;
  }
  T* items = scratch;
  T* prefix = scratch + longest;
  T* suffix = scratch + 2 * longest;
  T* out = scratch + 3 * longest;
  for (int j = 0; j < g.height; ++j) {
    for (int i = 0; i < g.width; ++i) items[i] = item(Level(g, i, j));
    FoldWindows(items, g.width, span, rows + static_cast<size_t>(j) * gridWidth, prefix, suffix);
  }
  for (int x = 0; x < gridWidth; ++x) {
    for (int j = 0; j < g.height; ++j) items[j] = rows[static_cast<size_t>(j) * gridWidth + x];
    FoldWindows(items, g.height, span, out, prefix, suffix);
    for (int y = 0; y < g.height + 2 * e; ++y) apply(out[y], static_cast<size_t>(y) * gridWidth + x);
  }
  FreeMem(rows);
  FreeMem(scratch);
  return true;
}

}  // namespace

bool EdgeBrushCovers(int e, int dx, int dy) {
  if (e < 1 || dx < -e || dx > e || dy < -e || dy > e) return false;
  if (e == 1) return (dx == 0) != (dy == 0);  // the four neighbours, not the pixel itself
  if (e <= kShapedBrushes) return kEdgeBrush[e - 1][dy + e][dx + e] == '1';
  return true;
}

bool EdgeHighestLevels(const GlyphLevels& glyph, int e, uint8_t* out) {
  std::memset(out, 0, GridSize(glyph, e));
  if (e <= kShapedBrushes) {
    StampBrushes(glyph, e, [&](int v, size_t p) { out[p] = std::max(out[p], static_cast<uint8_t>(v)); });
    return true;
  }
  return FoldSquare<uint8_t>(
      glyph, e, [](int v) { return static_cast<uint8_t>(v); }, [&](uint8_t highest, size_t p) { out[p] = highest; });
}

bool EdgeBlendCoverage(const GlyphLevels& glyph, int e, uint8_t* coverage) {
  const size_t size = GridSize(glyph, e);
  for (size_t p = 0; p < size; ++p) coverage[p] = std::min(coverage[p], static_cast<uint8_t>(kGlyphLevelTop));
  if (e <= kShapedBrushes) {
    StampBrushes(glyph, e, [&](int v, size_t p) { coverage[p] = kBlend.of[v].to[coverage[p]]; });
    return true;
  }
  return FoldSquare<LevelMap>(
      glyph, e, [](int v) { return kBlend.of[v]; }, [&](const LevelMap& m, size_t p) { coverage[p] = m.to[coverage[p]]; });
}

// The glyph edge by windows gives exactly what the brush stamped from every glyph pixel
// gives, for every edge size, glyph size and level: the highest level reaching each
// pixel, and the anti-aliased coverage whose formula depends on the order of the levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/graphics/font/glyph_edge.h"
#include "tests/graphics/glyph_edge_reference.h"

namespace {

// A glyph of random levels: bitmaps 0 or 1, anti-aliased 0 to 16, with `blank` percent
// of the pixels empty.
StampGlyph RandomGlyph(std::mt19937* random, int width, int height, bool gray, int blank) {
  StampGlyph g{std::vector<uint8_t>(size_t(width) * height), width, height};
  std::uniform_int_distribution<int> percent(0, 99), level(1, 16);
  for (uint8_t& v : g.levels) v = percent(*random) < blank ? 0 : uint8_t(gray ? level(*random) : 1);
  return g;
}

TEST(GlyphEdge, WindowsGiveWhatTheStampedBrushGives) {
  std::mt19937 random(20240613);
  // Larger glyphs stop at smaller edges: the stamped reference costs its whole brush
  // area per glyph pixel. Glyphs wider and taller than the window meet several blocks.
  const struct {
    int width, height, largestEdge;
  } sizes[] = {{1, 1, 64}, {2, 9, 64}, {9, 2, 64}, {17, 13, 17}, {40, 30, 9}};
  const int edges[] = {1, 2, 3, 4, 5, 6, 9, 17, 40, 64};
  const int blanks[] = {0, 70};
  for (const auto& size : sizes)
    for (int e : edges)
      for (int blank : blanks)
        if (e <= size.largestEdge)
        for (bool gray : {false, true}) {
          SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << ", edge " << e << ", blank "
                                          << blank << (gray ? ", anti-aliased" : ", bitmap"));
          const StampGlyph g = RandomGlyph(&random, size.width, size.height, gray, blank);
          const GlyphLevels glyph{g.levels.data(), g.width, g.height};
          const size_t grid = size_t(g.width + 2 * e) * size_t(g.height + 2 * e);

          std::vector<uint8_t> highest(grid, 0xEE);
          ASSERT_TRUE(EdgeHighestLevels(glyph, e, highest.data()));
          ASSERT_EQ(StampedHighest(g, e), highest);

          // Coverage before the edge: a cleared cell, or levels already there.
          std::uniform_int_distribution<int> level(0, 16);
          for (bool cleared : {true, false}) {
            std::vector<uint8_t> before(grid, 0);
            if (!cleared)
              for (uint8_t& c : before) c = uint8_t(level(random));
            std::vector<uint8_t> blended = before;
            ASSERT_TRUE(EdgeBlendCoverage(glyph, e, blended.data()));
            ASSERT_EQ(StampedBlend(g, e, before), blended) << (cleared ? "cleared" : "with levels");
          }
        }
}

// The brushes' shapes: the four neighbours, the drawn shapes of sizes 2 to 4, the whole
// square above.
TEST(GlyphEdge, BrushShapes) {
  for (int e : {0, 1, 2, 3, 4, 5, 64})
    for (int dy = -e - 1; dy <= e + 1; ++dy)
      for (int dx = -e - 1; dx <= e + 1; ++dx)
        ASSERT_EQ(InBrush(e, dx, dy), EdgeBrushCovers(e, dx, dy)) << e << ": " << dx << "," << dy;
}

// Levels above 16 count as 16, before and in the glyph.
TEST(GlyphEdge, LevelsAboveTheTopCountAsTheTop) {
  const uint8_t high[3] = {0, 200, 17};
  const uint8_t top[3] = {0, 16, 16};
  for (int e : {2, 6}) {
    const size_t grid = size_t(3 + 2 * e) * size_t(1 + 2 * e);
    std::vector<uint8_t> a(grid, 0), b(grid, 0), c(grid, 250), d(grid, 16);
    ASSERT_TRUE(EdgeHighestLevels(GlyphLevels{high, 3, 1}, e, a.data()));
    ASSERT_TRUE(EdgeHighestLevels(GlyphLevels{top, 3, 1}, e, b.data()));
    EXPECT_EQ(b, a);
    ASSERT_TRUE(EdgeBlendCoverage(GlyphLevels{high, 3, 1}, e, c.data()));
    ASSERT_TRUE(EdgeBlendCoverage(GlyphLevels{top, 3, 1}, e, d.data()));
    EXPECT_EQ(d, c);
  }
}

}  // namespace

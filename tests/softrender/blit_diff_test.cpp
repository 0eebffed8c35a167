// The fast kernels against the slow reference model, bit for bit, over seeded random
// scenes: every blend mode x blend graphic x tint x transparency x pixel format x
// source kind, for the plain (per-pixel and run-length), stretched and rotated kernels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "tests/softrender/blit_reference.h"
#include "tests/softrender/blit_scene.h"

namespace {

// Draws the same random call with a kernel and with its reference model and compares the two
// results byte by byte. RunAll walks the combinations and gives each trial its own seed; RunOne
// turns the seed into a scene, settings and geometry and returns an empty string on agreement or a
// description of the failure. Both draws read the global SoftSettings, so it must not change
// between them. These are the blend modes that RunAll tries.
const int kModes[] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, -1};
const int kParams[] = {0, 1, 2, 3, 127, 128, 129, 200, 254, 255};

enum class Which { Plain, Stretched, Rotated };

// One point of the test grid. RunAll fills it by position, so the order of the fields matters;
// Name puts them in the failure message.
struct Combo {
  int bits;
  SceneSourceKind kind;
  int mode;
  bool blend, white;
  int transparency;
  std::string Name() const {
    return "bits " + std::to_string(bits) + " kind " + std::to_string(kind) + " mode " +
           std::to_string(mode) + " G " + std::to_string(blend) + " W " + std::to_string(white) +
           " K " + std::to_string(transparency);
  }
};

// Draws one random call of the kernel into two copies of the destination, fast and
// reference, and compares every byte; returns a description on mismatch.
std::string RunOne(Which which, const Combo& c, uint32_t seed, int param) {
  std::mt19937 rng(seed);
  ChoiceSource in;
  in.rng = &rng;
  // Run-length sources are tried only for plain draws with transparency 1, and then about half the
  // time. In other cases the && stops early and no random number is used up.
  const bool runs = which == Which::Plain && c.transparency == 1 && rng() % 2 == 0;
  BlitScene scene;
  if (!MakeBlitScene(in, c.bits, c.kind, c.blend, runs, &scene)) return "scene";
  PickDrawSettings(in, scene, c.white);
  // Set after PickDrawSettings, so the mode and parameter under test hold whatever that call
  // chose.
  SoftSettings.blendMode = c.mode;
  SoftSettings.blendParam = param;
  const MEMIMG* blend = c.blend ? &scene.blend : nullptr;
  const int dw = scene.dest.width, dh = scene.dest.height;
  const int sw = scene.source.width, sh = scene.source.height;

  const std::vector<uint8_t> before = Snapshot(scene.dest);
  std::vector<uint8_t> fast, ref;
  std::string call;
  // Restores the destination and reseeds the geometry generator on each call, so both kernels
  // start from the same pixels and draw at the same place. Taking geometry from rng instead would
  // give the second draw different numbers.
  auto draw = [&](bool reference) {
    std::memcpy(scene.dest.base->pixelBlock, before.data(), before.size());
    std::mt19937 geo(seed ^ 0x9E3779B9u);
    ChoiceSource g;
    g.rng = &geo;
    if (which == Which::Plain) {
      // The range reaches from fully off the left or top edge to the last column or row, so
      // clipping is exercised on all sides.
      int x = int(g.Next(uint32_t(dw + sw))) - sw, y = int(g.Next(uint32_t(dh + sh))) - sh;
      if (g.Next(2) == 0) {  // wholly inside the draw area: the run-length path can run
        const RECT& a = SoftSettings.drawArea;
        // For an area 50 wide and a source 20 wide, the offset is 0 to 30, and 30 + 20 still fits.
        // The max keeps the range at 1 when the source is wider than the area; the draw then
        // starts at the left edge.
        x = a.left + int(g.Next(uint32_t(std::max(1, int(a.right - a.left) - sw + 1))));
        y = a.top + int(g.Next(uint32_t(std::max(1, int(a.bottom - a.top) - sh + 1))));
      }
      call = "plain at " + std::to_string(x) + "," + std::to_string(y);
      reference ? RefRenderMemImg(&scene.dest, &scene.source, x, y, c.transparency, blend)
                : RenderMemImg(&scene.dest, &scene.source, x, y, c.transparency, blend);
    } else if (which == Which::Stretched) {
      RECT r;
      r.left = LONG(int(g.Next(uint32_t(dw + 20))) - 10);
      r.top = LONG(int(g.Next(uint32_t(dh + 20))) - 10);
      const int shape = int(g.Next(4));
      // Shape 0 keeps the source size and shape 1 mirrors it with a negative width. Otherwise the
      // width runs from -20 to 39 and the height from -15 to 34, so empty and flipped rectangles
      // occur too.
      const int w = shape == 0 ? sw : int(g.Next(60)) - 20, h = shape == 0 ? sh : int(g.Next(50)) - 15;
      r.right = r.left + (shape == 1 ? -sw : w);
      r.bottom = r.top + h;
      call = "stretched " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
             std::to_string(r.right) + "," + std::to_string(r.bottom);
      reference ? RefRenderMemImgStretched(&scene.dest, &scene.source, &r, c.transparency, blend)
                : RenderMemImgStretched(&scene.dest, &scene.source, &r, c.transparency, blend);
    } else {
      const int cx = int(g.Next(uint32_t(dw))), cy = int(g.Next(uint32_t(dh)));
      const float scales[] = {1.0f, 2.0f, 0.5f, -1.0f, 1.5f, 0.3f, 3.7f};
      const float scale = scales[g.Next(7)];
      // A quarter of the draws use exactly 0; the rest range from -10 to 9.999 in steps of 0.001.
      const float angle = g.Next(4) == 0 ? 0.0f : (float(g.Next(20000)) - 10000.0f) / 1000.0f;
      call = "rotated " + std::to_string(cx) + "," + std::to_string(cy) + " angle " +
             std::to_string(angle) + " scale " + std::to_string(scale);
      reference ? RefRenderMemImgRotated(&scene.dest, &scene.source, cx, cy, angle, scale, c.transparency, blend)
                : RenderMemImgRotated(&scene.dest, &scene.source, cx, cy, angle, scale, c.transparency, 0, blend);
    }
    return Snapshot(scene.dest);
  };
  fast = draw(false);
  ref = draw(true);
  // Checked before the comparison, so that a stray write is reported as such and not as a pixel
  // difference.
  if (!OnlyDrawAreaChanged(scene.dest, before, fast)) return "wrote outside the draw area: " + call;
  if (fast != ref) {
    const int pitch = scene.dest.base->pitch;
    // Finds the first differing byte and turns its index into a position: with a pitch of 64, byte
    // 130 is x byte 2 of row 2.
    for (size_t i = 0; i < fast.size(); ++i)
      if (fast[i] != ref[i])
        return call + " p " + std::to_string(param) + " seed " + std::to_string(seed) + ": first difference at x byte " +
               std::to_string(i % size_t(pitch)) + " row " + std::to_string(i / size_t(pitch)) + " fast " +
               std::to_string(fast[i]) + " ref " + std::to_string(ref[i]) + " before " + std::to_string(before[i]);
  }
  return "";
}

// The grid has 2 * 3 * 11 * 2 * 2 * 3 = 792 combinations, so 6 trials make 4752 scenes and 4 make
// 3168.
void RunAll(Which which, int trials) {
  BuildMemImgLookupTables();
  int failures = 0;
  uint32_t seed = 1;
  for (int bits : {16, 32})
    for (SceneSourceKind kind : {SceneDirect, ScenePaletted, SceneAlpha})
      for (int mode : kModes)
        for (bool blend : {false, true})
          for (bool white : {true, false})
            for (int transparency : {0, 1, 2})
              for (int t = 0; t < trials; ++t) {
                const Combo c{bits, kind, mode, blend, white, transparency};
                // The first two trials take listed edge values and the rest take any byte. Seed 1
                // with t = 0 gives kParams[1] = 1, seed 2 with t = 1 gives kParams[3] = 3, and
                // seed 3 with t = 2 gives 3 itself.
                const int param = t < 2 ? kParams[(seed + t) % 10] : int(seed % 256);
                // Multiplying by an odd constant modulo 2^32 spreads consecutive seeds apart and
                // never maps two of them to the same value.
                const std::string err = RunOne(which, c, seed++ * 2654435761u, param);
                if (!err.empty() && ++failures <= 12) ADD_FAILURE() << c.Name() << ": " << err;
              }
  EXPECT_EQ(failures, 0);
}

TEST(BlitDifferential, PlainMatchesReference) { RunAll(Which::Plain, 6); }
TEST(BlitDifferential, StretchedMatchesReference) { RunAll(Which::Stretched, 6); }
TEST(BlitDifferential, RotatedMatchesReference) { RunAll(Which::Rotated, 4); }

}  // namespace

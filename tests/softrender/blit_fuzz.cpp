// Fuzz target of the blit kernels: random scenes, settings and geometry (including
// huge, reversed and non-finite values); the destination must change only inside the
// draw area, and the fast kernels must equal the reference model.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "tests/softrender/blit_reference.h"
#include "tests/softrender/blit_scene.h"

namespace {

// Runs one fast kernel on a randomly built scene, snapshots the result, restores the destination
// and runs the matching Ref function with the same arguments. Both runs read the global
// SoftSettings, so those must be set before the first and left alone until the second. AnyInt and
// AnyFloat mix arguments close to the scene with ones from the whole range of the type.
int32_t AnyInt(ChoiceSource& in, int near) {
  switch (in.Next(4)) {
    case 0: return int32_t(in.Next(0xFFFFFFFFu) ^ (in.Next(2) << 31));
    case 1: return int32_t(in.Next(uint32_t(2 * near + 1))) - near;
    default: return int32_t(in.Next(uint32_t(near + 40))) - 20;
  }
}

// Raw bit patterns bring in NaN, infinities and denormals. The default case stays within about
// ±10.03, which gives usable angles and scales.
float AnyFloat(ChoiceSource& in) {
  switch (in.Next(5)) {
    case 0: {
      uint32_t bits = in.Next(0xFFFFFFFFu) ^ (in.Next(2) << 31);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case 1: return 0.0f;
    default: return (float(in.Next(20001)) - 10000.0f) / 997.0f;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser builds the tables on the first input only.
  static bool tables = (BuildMemImgLookupTables(), true);
  (void)tables;
  ChoiceSource in;
  in.data = data;
  in.size = size;
  const int kernel = int(in.Next(3));
  const int bits = in.Next(2) ? 32 : 16;
  const SceneSourceKind kind = SceneSourceKind(in.Next(3));
  const bool withBlend = in.Next(2) != 0;
  const bool withRuns = in.Next(2) != 0;
  BlitScene scene;
  if (!MakeBlitScene(in, bits, kind, withBlend, withRuns, &scene)) return 0;
  PickDrawSettings(in, scene, in.Next(2) != 0);
  // These assignments follow PickDrawSettings so that they win over whatever it set. Modes 7, -5
  // and 12 must draw nothing.
  const int modes[] = {0, 1, 2, 3, 4, 10, 11, 7, -5, 12};
  SoftSettings.blendMode = modes[in.Next(10)];
  SoftSettings.blendParam = int(in.Next(256));
  const int transparency = int(in.Next(3));
  const MEMIMG* blend = withBlend ? &scene.blend : nullptr;

  const std::vector<uint8_t> before = Snapshot(scene.dest);
  std::vector<uint8_t> fast;
  if (kernel == 0) {
    const int x = AnyInt(in, 64), y = AnyInt(in, 64);
    RenderMemImg(&scene.dest, &scene.source, x, y, transparency, blend);
    fast = Snapshot(scene.dest);
    // The reference must start from the same pixels, because the blends read the destination.
    std::memcpy(scene.dest.base->pixelBlock, before.data(), before.size());
    RefRenderMemImg(&scene.dest, &scene.source, x, y, transparency, blend);
  } else if (kernel == 1) {
    // Braces evaluate left to right, so an input always yields the same rectangle.
    const RECT r{AnyInt(in, 80), AnyInt(in, 80), AnyInt(in, 80), AnyInt(in, 80)};
    RenderMemImgStretched(&scene.dest, &scene.source, &r, transparency, blend);
    fast = Snapshot(scene.dest);
    std::memcpy(scene.dest.base->pixelBlock, before.data(), before.size());
    RefRenderMemImgStretched(&scene.dest, &scene.source, &r, transparency, blend);
  } else {
    const int cx = AnyInt(in, 64), cy = AnyInt(in, 64);
    const float angle = AnyFloat(in), scale = AnyFloat(in);
    RenderMemImgRotated(&scene.dest, &scene.source, cx, cy, angle, scale, transparency, 0, blend);
    fast = Snapshot(scene.dest);
    std::memcpy(scene.dest.base->pixelBlock, before.data(), before.size());
    RefRenderMemImgRotated(&scene.dest, &scene.source, cx, cy, angle, scale, transparency, blend);
  }
  if (!OnlyDrawAreaChanged(scene.dest, before, fast)) __builtin_trap();
  // scene.dest now holds the reference result.
  if (fast != Snapshot(scene.dest)) __builtin_trap();
  return 0;
}

// Fuzz target: one line with any ends.
#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

// Draws one line with fuzzed ends, mode and colour on a guarded canvas, then aborts if a byte
// outside the draw area changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  rasterfuzz::Canvas canvas(in, in.Byte() & 1);
  const int x1 = in.Coord(), y1 = in.Coord(), x2 = in.Coord(), y2 = in.Coord();
  RenderLineToMemImg(canvas.img.M(), x1, y1, x2, y2, int(in.U32()));
  canvas.Check();
  return 0;
}

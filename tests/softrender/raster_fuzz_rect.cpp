// Fuzz target: the filled rectangle with any corners (or the whole image).
#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  rasterfuzz::Canvas canvas(in, in.Byte() & 1);
  const RECT r{in.Coord(), in.Coord(), in.Coord(), in.Coord()};
  RenderRectToMemImg(canvas.img.M(), in.Byte() % 8 ? &r : nullptr, int(in.U32()));
  canvas.Check();
  return 0;
}

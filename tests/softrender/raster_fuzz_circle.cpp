// Fuzz target: circle outlines and discs with any centre and radius.
#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  rasterfuzz::Canvas canvas(in, in.Byte() & 1);
  const int cx = in.Coord(), cy = in.Coord();
  int r = in.Coord();
  if (in.Byte() & 1) r = r < 0 ? -(r + 1) : r;
  RenderCircleToMemImg(canvas.img.M(), cx, cy, r, int(in.U32()), in.Byte() & 1);
  canvas.Check();
  return 0;
}

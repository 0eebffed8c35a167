// Fuzz target: the image quad with any corners.
#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

// Stretches a small fuzzed image over four arbitrary corners, then checks that only the draw area
// changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  const int format = in.Byte() & 1;
  rasterfuzz::Canvas canvas(in, format);
  // 0 is a plain source, 1 has alpha, 2 is paletted with the palette as constructed.
  const int kind = in.Byte() % 3;
  rastertest::TestImage src(in.Range(1, 16), in.Range(1, 16), format, kind == 2, kind == 1);
  for (uint8_t& b : src.buffer) b = in.Byte();
  int32_t corners[8];
  for (int32_t& c : corners) c = in.Coord();
  RenderMemImgQuad(canvas.img.M(), src.M(), corners, in.Byte() & 1, nullptr);
  canvas.Check();
  return 0;
}

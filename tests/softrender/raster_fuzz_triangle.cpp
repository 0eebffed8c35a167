// Fuzz target: the triangle kernel with any vertices, textured (any source kind, also
// sources claiming sizes beyond the limit) or solid.
#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  const int format = in.Byte() & 1;
  rasterfuzz::Canvas canvas(in, format);
  const int kind = in.Byte() % 4;  // 0 solid, 1 direct, 2 alpha, 3 paletted
  const int w = in.Range(1, 16), h = in.Range(1, 16);
  rastertest::TestImage src(w, h, format, kind == 3, kind == 2);
  for (uint8_t& b : src.buffer) b = in.Byte();
  if (kind == 3)
    for (uint8_t& b : src.palette) b = in.Byte();
  src.base.colorKey = in.U32();
  if (in.Byte() % 8 == 0) {  // claims to be larger than its pixels: must be refused
    src.img.width = in.Byte() & 1 ? 8193 + in.Range(0, 100000) : int(in.U32());
    src.img.height = in.Byte() & 1 ? src.img.height : -1;
  }
  rastertest::TestImage blend(16, 16, 2);
  for (uint8_t& b : blend.buffer) b = in.Byte();
  MemImgVertex v[3];
  for (MemImgVertex& p : v) p = MemImgVertex{in.Coord(), in.Coord(), in.Coord(), in.Coord()};
  const bool withBlend = in.Byte() & 1;
  RenderTriangleToMemImg(canvas.img.M(), kind ? src.M() : nullptr, v, in.Byte() & 1,
                         withBlend ? blend.M() : nullptr, int(in.U32()));
  canvas.Check();
  return 0;
}

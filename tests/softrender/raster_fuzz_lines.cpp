// Fuzz target: a line list of any count and ends.
#include <vector>

#include "engine/softrender/raster.h"
#include "tests/softrender/raster_fuzz_input.h"

// Feeds up to eight fuzzed lines to the list renderer, then checks that only the draw area
// changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rasterfuzz::Input in{data, size};
  rasterfuzz::Canvas canvas(in, in.Byte() & 1);
  std::vector<MemImgLineSpec> lines(in.Range(0, 8));
  for (MemImgLineSpec& l : lines)
    l = MemImgLineSpec{in.Coord(), in.Coord(), in.Coord(), in.Coord(), int(in.U32()), int(in.U32())};
  // One input in four passes a count from 0 to -5, whatever the list holds.
  const int count = in.Byte() % 4 == 0 ? -int(in.Range(0, 5)) : int(lines.size());
  RenderLinesToMemImg(canvas.img.M(), lines.data(), count);
  canvas.Check();
  return 0;
}

// Divided loads from arbitrary file images, with arbitrary cell counts and sizes, into
// both kinds of storage (the memory-backed texture device and the software renderer):
// every load either succeeds or fails cleanly, and deleting everything leaves no block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/memory.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

int ReadInt(const uint8_t*& data, size_t& size, int bits) {
  int v = 0;
  for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = v << 8 | *data;
  return v & ((1 << bits) - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakeDevice device;
  if (size < 12) return 0;
  const bool direct3D = (data[0] & 1) != 0;
  const int reverse = (data[0] >> 1) & 1;
  ++data, --size;
  const int count = ReadInt(data, size, 7);
  const int across = ReadInt(data, size, 4) - 2;  // zero and negative values too
  const int down = ReadInt(data, size, 4) - 2;
  const int cw = ReadInt(data, size, 9) - 2;
  const int ch = ReadInt(data, size, 9) - 2;
  StartTestGraphics(direct3D, &device);
  int bytes0, blocks0;
  GetMemTotals(&bytes0, &blocks0);
  std::vector<int> handles(static_cast<size_t>(count > 0 ? count : 1));
  LoadDivGraphicFromMemory(data, static_cast<int>(size), count, across, down, cw, ch, handles.data(), 0, reverse, nullptr, 0);
  DeleteAllGraphics();
  G_D3D_DestroyTempTexturePool();
  int bytes1, blocks1;
  GetMemTotals(&bytes1, &blocks1);
  if (bytes1 != bytes0 || blocks1 != blocks0 || device.liveObjects != 0) std::abort();
  StopTestGraphics();
  return 0;
}

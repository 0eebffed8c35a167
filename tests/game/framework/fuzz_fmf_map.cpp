// Fuzzing the level map reader: any bytes either load or fail cleanly, and every cell
// of a loaded map reads inside the stored block.
#include <cstdint>
#include <cstdlib>

#include "game/framework/fmf_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Framework::LibEx::FmfMap map;
  if (map.LoadFromBytes(data, size) != 0) {
    if (map.HasCells()) abort();
    return 0;
  }
  if (map.fileHeader.dataSize > size - Framework::LibEx::kFmfHeaderBytes) abort();
  const int w = map.fileHeader.mapWidth < 64 ? map.fileHeader.mapWidth : 64;
  const int h = map.fileHeader.mapHeight < 64 ? map.fileHeader.mapHeight : 64;
  int sum = 0;
  for (int row = -1; row <= h; ++row)
    for (int column = -1; column <= w; ++column) sum += map.Layer0Cell(column, row);
  if (sum == 0x7fffffff) abort();  // keeps the reads
  return 0;
}

// Level maps in the FMF format: a 20-byte header and a block of cell layers, read whole
// into memory. The stage map reads the header fields and the cells of layer 0.
#pragma once
#include <cstdint>
#include <memory>

namespace Framework {
namespace LibEx {

// The header exactly as stored (little-endian on disk; decoded on load).
struct FmfHeader {
  char signature[4];   // "FMF_"
  uint32_t dataSize;   // bytes of cell data after the header
  int32_t mapWidth;    // cells
  int32_t mapHeight;   // cells
  uint8_t chipWidth;   // pixels (unused by the game)
  uint8_t chipHeight;  // pixels (unused by the game)
  uint8_t layerCount;
  uint8_t bitsPerCell;  // 8: one byte per cell; anything else: two bytes
};
constexpr int kFmfHeaderBytes = 20;

class FmfMap {
 public:
  FmfMap() = default;
  virtual ~FmfMap() = default;
  FmfMap(const FmfMap&) = delete;
  FmfMap& operator=(const FmfMap&) = delete;

  // Reads the file whole; 0 on success, -1 on any failure (cellData is then none and
  // the header keeps whatever was read).
  int Load(const char* path);
  // The same from a file image in memory (the file reader feeds it too).
  int LoadFromBytes(const uint8_t* bytes, size_t size);

  bool HasCells() const { return cellData != nullptr; }
  // Bytes per cell of the data block: 1 for 8-bit maps, 2 otherwise.
  int CellBytes() const { return fileHeader.bitsPerCell == 8 ? 1 : 2; }
  // The chip id of layer-0 cell (column, row), or -1 when the map refuses the read:
  // no data, no layer, outside the map, or beyond the data actually stored.
  int Layer0Cell(int column, int row) const;

  FmfHeader fileHeader{};
  std::unique_ptr<uint8_t[]> cellData;
};

}  // namespace LibEx
}  // namespace Framework

// Two boxes given by centre and size overlap; touching edges and sizes of 0 or less
// never overlap. Compared on doubled coordinates so odd sizes need no halving.
bool BoxesOverlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh);

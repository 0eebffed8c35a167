// The FMF reader: header, signature check, then exactly dataSize bytes of cells.
#include "game/framework/fmf_map.h"

#include <cstring>
#include <new>

#include "game/framework/fmf_file.h"

namespace Framework {
namespace LibEx {
namespace {

// Assembled byte by byte, so neither the machine's byte order nor the alignment of p matters: 10
// 27 00 00 (hex) gives 10000.
uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void DecodeHeader(const uint8_t* raw, FmfHeader* header) {
  std::memcpy(header->signature, raw, 4);
  header->dataSize = ReadLe32(raw + 4);
  header->mapWidth = static_cast<int32_t>(ReadLe32(raw + 8));
  header->mapHeight = static_cast<int32_t>(ReadLe32(raw + 12));
  header->chipWidth = raw[16];
  header->chipHeight = raw[17];
  header->layerCount = raw[18];
  header->bitsPerCell = raw[19];
}

// A file image in memory as a source of the same reads the disk gives.
struct MemorySource {
  const uint8_t* bytes;
  size_t size;
  size_t at;
};
// The BytesLeft and Read overloads for the two source types let LoadCells be written once; the
// pointer type picks the pair.
int64_t BytesLeft(MemorySource* s) { return static_cast<int64_t>(s->size - s->at); }
int64_t Read(MemorySource* s, void* buffer, uint32_t size) {
  // Clamped to what is left, so a short image yields a short count as a file does, and `at` cannot
  // pass `size`.
  const size_t n = size < s->size - s->at ? size : s->size - s->at;
  if (n) std::memcpy(buffer, s->bytes + s->at, n);
  s->at += n;
  return static_cast<int64_t>(n);
}
int64_t BytesLeft(FmfFile* f) { return FmfFileBytesLeft(f); }
int64_t Read(FmfFile* f, void* buffer, uint32_t size) { return ReadFmfFile(f, buffer, size); }

// Header, signature, then the cell block. A declared size beyond what the source still
// holds is refused before anything is allocated, so a corrupt header cannot ask for
// gigabytes.
template <typename Source>
int LoadCells(Source* source, FmfHeader* header, std::unique_ptr<uint8_t[]>* cells) {
  uint8_t raw[kFmfHeaderBytes];
  // A source shorter than 20 bytes fails before the header is decoded, so the header then keeps
  // its former values.
  if (Read(source, raw, kFmfHeaderBytes) != kFmfHeaderBytes) return -1;
  DecodeHeader(raw, header);
  if (std::memcmp(header->signature, "FMF_", 4) != 0) return -1;
  const int64_t left = BytesLeft(source);
  // When the remaining length is unknown (-1) this check is skipped, and the count of the read
  // below catches missing data.
  if (left >= 0 && static_cast<int64_t>(header->dataSize) > left) return -1;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[header->dataSize ? header->dataSize : 1]);
  if (!block) return -1;
  if (Read(source, block.get(), header->dataSize) != static_cast<int64_t>(header->dataSize)) return -1;
  *cells = std::move(block);
  return 0;
}

}  // namespace

int FmfMap::Load(const char* path) {
  // The previous map's cells go first, so a failed load cannot leave them paired with a new
  // header.
  cellData.reset();
  FmfFile* file = path ? OpenFmfFile(path) : nullptr;
  if (!file) return -1;
  const int result = LoadCells(file, &fileHeader, &cellData);
  CloseFmfFile(file);
  return result;
}

int FmfMap::LoadFromBytes(const uint8_t* bytes, size_t size) {
  cellData.reset();
  if (!bytes) return -1;
  MemorySource source{bytes, size, 0};
  return LoadCells(&source, &fileHeader, &cellData);
}

int FmfMap::Layer0Cell(int column, int row) const {
  if (!cellData || fileHeader.layerCount < 1) return -1;
  if (column < 0 || row < 0 || column >= fileHeader.mapWidth || row >= fileHeader.mapHeight) return -1;
  const int64_t bytes = CellBytes();
  // Cells lie row by row. In a map 20 wide with two-byte cells, column 3 of row 2 starts at (2 *
  // 20 + 3) * 2 = 86. The 64-bit product keeps large header sizes from overflowing.
  const int64_t offset = (static_cast<int64_t>(row) * fileHeader.mapWidth + column) * bytes;
  if (offset + bytes > static_cast<int64_t>(fileHeader.dataSize)) return -1;  // data shorter than the layer
  const uint8_t* p = cellData.get() + offset;
  // Two-byte cells are stored low byte first and read as unsigned, so no stored id can be mistaken
  // for the -1 of a refusal.
  return bytes == 1 ? p[0] : p[0] | p[1] << 8;
}

}  // namespace LibEx
}  // namespace Framework

bool BoxesOverlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
  if (aw <= 0 || ah <= 0 || bw <= 0 || bh <= 0) return false;
  const int64_t ax2 = 2 * int64_t{ax}, ay2 = 2 * int64_t{ay}, bx2 = 2 * int64_t{bx}, by2 = 2 * int64_t{by};
  // A box reaches from 2 * centre - size to 2 * centre + size in doubled units. Centres 0 and 5
  // with widths of 5 give 5 > 5, which is false: they only touch.
  const bool onX = ax2 + aw > bx2 - bw && ax2 - aw < bx2 + bw;
  const bool onY = ay2 + ah > by2 - bh && ay2 - ah < by2 + bh;
  return onX && onY;
}

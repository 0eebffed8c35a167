// The playing field of one stage: the chip grid of a level file (layer 0), the solid
// shape of every chip id, the people's spawn cells and the player's start cell.
#pragma once
#include <cstdint>
#include <memory>

#include "game/framework/fmf_map.h"

namespace Game {
class Actor;
}

// Chip ids with a meaning of their own.
constexpr int kChipSpawn = 10;
constexpr int kChipOneWay = 34;
constexpr int kChipPlayerStart = 240;
constexpr int kChipOutside = 241;
constexpr int kChipDrawnFirst = 1;
constexpr int kChipDrawnLast = 47;
constexpr int kChipShapeCount = 256;
constexpr int kMaxSpawnCells = 16;

// The solid box of a chip relative to its cell.
struct ChipShape {
  int32_t offsetX;
  int32_t offsetY;
  int32_t widthDelta;
  int32_t heightDelta;
  uint8_t solid;
};

struct SpawnCell {
  int32_t column;
  int32_t row;
};

// Cells [first, last) of one axis that show on a screen `screenExtent` pixels long when
// cell 0 starts at `offset` and each cell is `cellSize` pixels (positive); empty
// (first == last) when none does.
struct CellSpan {
  int32_t first, last;
};
CellSpan VisibleCells(int32_t offset, int32_t cellSize, int32_t cellCount, int32_t screenExtent);

class StageMap {
 public:
  // Reads Resource/level/<stage as %02d>.fmf with the cell size of the "mapchip"
  // image; 0 or -1.
  int Load(int stage);
  // The level file of a stage: Resource/level/<stage as %02d>.fmf.
  static void FormatLevelPath(int stage, char* out, size_t size);
  // The same from any level file, or a file image in memory, with the given cell size
  // (positive). A level whose layer 0 is not stored whole is refused.
  int LoadFile(const char* path, int32_t cellWidthPixels, int32_t cellHeightPixels);
  int LoadBytes(const uint8_t* bytes, size_t size, int32_t cellWidthPixels, int32_t cellHeightPixels);
  // Draws the chips 1-47 at MapDrawOffset, of the cells that show on the screen.
  void Draw() const;
  // The actor's box shifted by (shiftX, shiftY) 1/256 pixel is blocked by solid map;
  // with stepOut, a box that is free of the whole map when raised by the actor's step
  // height records the step there (negative, 1/256 pixel) instead of blocking.
  bool HitTest(const Game::Actor& actor, int32_t shiftX, int32_t shiftY, int32_t* stepOut) const;
  // The actor's box, shifted and raised by lift pixels, meets a solid chip.
  bool BoxMeetsMap(const Game::Actor& actor, int32_t shiftX, int32_t shiftY, int32_t lift) const;
  // The pixel centre of the first player start cell, (0, 0) when there is none.
  void FindPlayerStart(int32_t* x, int32_t* y) const;
  // The chip id of a cell: the outside chip off the map, -1 where the map refuses it.
  int ChipAt(int column, int row) const;

  int32_t cellWidth = 0;
  int32_t cellHeight = 0;
  int32_t heightCells = 0;
  int32_t widthCells = 0;
  int32_t widthPixels = 0;
  int32_t heightPixels = 0;
  std::unique_ptr<Framework::LibEx::FmfMap> levelMap;  // owned
  ChipShape chipShapes[kChipShapeCount] = {};
  int32_t outsideChip = 0;
  SpawnCell spawnCells[kMaxSpawnCells] = {};
  int32_t spawnCount = 0;

 private:
  int Accept(int loadResult, int32_t cellWidthPixels, int32_t cellHeightPixels);
  // Sizes, chip shapes and the spawn list of the loaded level.
  void Build(int32_t cellWidthPixels, int32_t cellHeightPixels);
};

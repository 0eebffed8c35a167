// Stage map: chip shapes, spawn cells, the map's collision test and its drawing.
#include "game/entities/stage_map.h"

#include <cstdio>

#include "engine/korvex.h"
#include "game/entities/actor.h"
#include "game/framework/resource_tables.h"

namespace {

// The cell size the image table gives "mapchip"; also taken when the image holds no
// size, so that the collision never divides by zero.
constexpr int32_t kDefaultCellSize = 32;

void SetShape(ChipShape* shape, int32_t offsetX, int32_t offsetY, int32_t widthDelta, int32_t heightDelta) {
  *shape = ChipShape{offsetX, offsetY, widthDelta, heightDelta, 1};
}

// Positions are 1/256 pixel in 32 bits, so they hold 2^23 pixels either way. A map
// takes at most half of that: an actor anywhere on it, moving at its top speed or
// thrown past an edge, and the collision's sums around it, all stay inside.
constexpr int64_t kMaxMapPixels = int64_t{1} << 22;

// A level whose first layer is not stored whole, or whose pixel size positions cannot
// hold, is refused: every cell of the grid is then readable, drawing and collision never
// loop over cells that do not exist, and no place on the map wraps.
bool LayerFitsData(const Framework::LibEx::FmfMap& map, int32_t cellWidthPixels, int32_t cellHeightPixels) {
  const int64_t w = map.fileHeader.mapWidth, h = map.fileHeader.mapHeight;
  if (w < 0 || h < 0) return false;
  if (w * h * map.CellBytes() > static_cast<int64_t>(map.fileHeader.dataSize)) return false;
  return w * cellWidthPixels <= kMaxMapPixels && h * cellHeightPixels <= kMaxMapPixels;
}

}  // namespace

void StageMap::FormatLevelPath(int stage, char* out, size_t size) {
  std::snprintf(out, size, "Resource/level/%02d.fmf", stage);
}

int StageMap::Load(int stage) {
  char path[256];
  FormatLevelPath(stage, path, sizeof path);
  const Framework::Rc::ImageCell& chip = Framework::Rc::MapchipImage[0];
  return LoadFile(path, chip.cellWidth > 0 ? chip.cellWidth : kDefaultCellSize,
                  chip.cellHeight > 0 ? chip.cellHeight : kDefaultCellSize);
}

int StageMap::LoadFile(const char* path, int32_t cellWidthPixels, int32_t cellHeightPixels) {
  levelMap.reset(new Framework::LibEx::FmfMap);
  return Accept(levelMap->Load(path), cellWidthPixels, cellHeightPixels);
}

int StageMap::LoadBytes(const uint8_t* bytes, size_t size, int32_t cellWidthPixels, int32_t cellHeightPixels) {
  levelMap.reset(new Framework::LibEx::FmfMap);
  return Accept(levelMap->LoadFromBytes(bytes, size), cellWidthPixels, cellHeightPixels);
}

int StageMap::Accept(int loadResult, int32_t cellWidthPixels, int32_t cellHeightPixels) {
  if (loadResult != 0 || !LayerFitsData(*levelMap, cellWidthPixels, cellHeightPixels)) {
    levelMap->cellData.reset();
    return -1;
  }
  Build(cellWidthPixels, cellHeightPixels);
  return 0;
}

void StageMap::Build(int32_t cellWidthPixels, int32_t cellHeightPixels) {
  const bool cells = levelMap && levelMap->HasCells();
  widthCells = cells ? levelMap->fileHeader.mapWidth : 0;
  heightCells = cells ? levelMap->fileHeader.mapHeight : 0;
  cellWidth = cellWidthPixels;
  cellHeight = cellHeightPixels;
  widthPixels = widthCells * cellWidth;
  heightPixels = heightCells * cellHeight;

  const int32_t w = cellWidth, h = cellHeight;
  for (ChipShape& shape : chipShapes) shape.solid = 0;
  SetShape(&chipShapes[16], 0, 0, 0, 0);
  SetShape(&chipShapes[24], 0, 0, 0, 0);
  for (int k = 1; k <= 7; ++k) {
    SetShape(&chipShapes[16 + k], 0, -(k * h / 16), 0, -(k * h / 8));
    SetShape(&chipShapes[24 + k], 0, k * h / 16, 0, -(k * h / 8));
  }
  SetShape(&chipShapes[32], -(w / 4), 0, -(w / 2), 0);
  SetShape(&chipShapes[33], w / 4, 0, -(w / 2), 0);
  SetShape(&chipShapes[kChipOneWay], 0, -(h / 4), 0, -(h / 2));
  SetShape(&chipShapes[kChipOutside], 0, 0, 0, 0);

  outsideChip = kChipOutside;
  spawnCount = 0;
  for (SpawnCell& cell : spawnCells) cell = SpawnCell{0, 0};
  for (int row = 0; row < heightCells; ++row) {
    for (int column = 0; column < widthCells; ++column) {
      if (spawnCount >= kMaxSpawnCells) return;
      if (levelMap->Layer0Cell(column, row) == kChipSpawn) spawnCells[spawnCount++] = SpawnCell{column, row};
    }
  }
}

int StageMap::ChipAt(int column, int row) const {
  if (column < 0 || column >= widthCells || row < 0 || row >= heightCells) return outsideChip;
  return levelMap ? levelMap->Layer0Cell(column, row) : -1;
}

CellSpan VisibleCells(int32_t offset, int32_t cellSize, int32_t cellCount, int32_t screenExtent) {
  if (cellSize <= 0 || cellCount <= 0 || screenExtent <= 0) return CellSpan{0, 0};
  // Cell k covers [offset + k * size, offset + (k + 1) * size); 64-bit, as offsets and
  // map sizes may be near the int range.
  const int64_t size = cellSize, off = offset;
  int64_t first = off >= 0 ? 0 : (-off) / size;
  int64_t last = screenExtent - off <= 0 ? 0 : (screenExtent - off + size - 1) / size;
  if (first > cellCount) first = cellCount;
  if (last > cellCount) last = cellCount;
  if (last < first) last = first;
  return CellSpan{static_cast<int32_t>(first), static_cast<int32_t>(last)};
}

// A map is several screens wide: only the cells that show are drawn; the others would
// be clipped away one by one after costing a draw each.
void StageMap::Draw() const {
  int screenWidth = 0, screenHeight = 0;
  GetScreenSize(&screenWidth, &screenHeight);
  const CellSpan rows = VisibleCells(MapDrawOffset.y, cellHeight, heightCells, screenHeight);
  const CellSpan columns = VisibleCells(MapDrawOffset.x, cellWidth, widthCells, screenWidth);
  for (int row = rows.first; row < rows.last; ++row) {
    for (int column = columns.first; column < columns.last; ++column) {
      const int chip = levelMap->Layer0Cell(column, row);
      if (chip < kChipDrawnFirst || chip > kChipDrawnLast) continue;
      DrawGraphicRotated(column * cellWidth + cellWidth / 2 + MapDrawOffset.x,
                         row * cellHeight + cellHeight / 2 + MapDrawOffset.y, 1.0, 0.0,
                         Framework::Rc::MapchipImage[chip].graphic, 1, 0);
    }
  }
}

// The actor's hit box, shifted and raised by lift pixels, against every solid chip it
// reaches. A one-way chip holds only a box falling onto it from above.
bool StageMap::BoxMeetsMap(const Game::Actor& actor, int32_t shiftX, int32_t shiftY, int32_t lift) const {
  const int32_t W = cellWidth, H = cellHeight;
  int32_t cx, cy, w, h;
  actor.GetHitBox(&cx, &cy, &w, &h, shiftX, shiftY, 0, nullptr, nullptr);
  cy -= lift;
  const int firstColumn = (cx - w + W / 2) / W - 1, lastColumn = (cx + w + W / 2) / W;
  const int firstRow = (cy - h + H / 2) / H - 1, lastRow = (cy + h + H / 2) / H;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
      const int chip = ChipAt(column, row);
      if (chip < 0 || chip >= kChipShapeCount || !chipShapes[chip].solid) continue;
      if (chip == kChipOneWay && !(shiftY > 0 && Game::Actor::WholePixel(actor.y) <= row * H)) continue;
      const ChipShape& shape = chipShapes[chip];
      const int32_t bx = column * W + shape.offsetX + W / 2, by = row * H + shape.offsetY + H / 2;
      if (BoxesOverlap(cx, cy, w, h, bx, by, W + shape.widthDelta, H + shape.heightDelta)) return true;
    }
  }
  return false;
}

// A blocked move may instead climb: the box raised by the actor's step height must be
// free of the whole map, not only of the chip that needed the step, or a person would
// be lifted into a ceiling.
bool StageMap::HitTest(const Game::Actor& actor, int32_t shiftX, int32_t shiftY, int32_t* stepOut) const {
  if (cellWidth <= 0 || cellHeight <= 0) return false;
  if (!BoxMeetsMap(actor, shiftX, shiftY, 0)) return false;
  if (!stepOut) return true;
  const int32_t s = actor.GetStepHeight();
  if (s <= 0 || BoxMeetsMap(actor, shiftX, shiftY, s)) return true;
  *stepOut = -(s * 256);
  return false;
}

void StageMap::FindPlayerStart(int32_t* x, int32_t* y) const {
  *x = 0;
  *y = 0;
  for (int row = 0; row < heightCells; ++row) {
    for (int column = 0; column < widthCells; ++column) {
      if (levelMap->Layer0Cell(column, row) != kChipPlayerStart) continue;
      *x = column * cellWidth + cellWidth / 2;
      *y = row * cellHeight + cellHeight / 2;
      return;
    }
  }
}

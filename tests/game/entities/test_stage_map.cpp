// The stage map: chip shapes, spawn and start cells, the outside wall, 16-bit maps,
// refused levels, the file name, and the five generated stages.
#include <cstdio>
#include <filesystem>

#include "tests/game/entities/stage_fixture.h"
#include "tools/stagegen/stages.h"

namespace {

using stage_test::Px;

TEST(StageMapShapes, ShapedChipsOfThirtyTwoPixelCells) {
  const std::vector<uint8_t> bytes = stage_test::LevelBytes({"."});
  StageMap map;
  ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  struct Shape {
    int chip, offsetX, offsetY, widthDelta, heightDelta;
  };
  const Shape shapes[] = {{16, 0, 0, 0, 0},     {17, 0, -2, 0, -4},    {23, 0, -14, 0, -28}, {24, 0, 0, 0, 0},
                          {25, 0, 2, 0, -4},    {28, 0, 8, 0, -16},    {31, 0, 14, 0, -28},  {32, -8, 0, -16, 0},
                          {33, 8, 0, -16, 0},   {34, 0, -8, 0, -16},   {241, 0, 0, 0, 0}};
  int solid = 0;
  for (const ChipShape& s : map.chipShapes) solid += s.solid;
  EXPECT_EQ(solid, 20);
  for (const Shape& s : shapes) {
    const ChipShape& c = map.chipShapes[s.chip];
    EXPECT_TRUE(c.solid) << s.chip;
    EXPECT_EQ(c.offsetX, s.offsetX) << s.chip;
    EXPECT_EQ(c.offsetY, s.offsetY) << s.chip;
    EXPECT_EQ(c.widthDelta, s.widthDelta) << s.chip;
    EXPECT_EQ(c.heightDelta, s.heightDelta) << s.chip;
  }
  EXPECT_FALSE(map.chipShapes[10].solid);
  EXPECT_FALSE(map.chipShapes[240].solid);
  EXPECT_EQ(map.outsideChip, 241);
}

TEST(StageMapCells, FirstSixteenSpawnCellsInRowOrderAndTheFirstStart) {
  const std::vector<uint8_t> bytes =
      stage_test::LevelBytes({"DDDDDDD", "..P.DDD", "DDDDDDD", "DDD.P.."});  // 20 spawn cells
  StageMap map;
  ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  EXPECT_EQ(map.widthPixels, 224);
  EXPECT_EQ(map.heightPixels, 128);
  ASSERT_EQ(map.spawnCount, 16);
  EXPECT_EQ(map.spawnCells[7].column, 4);
  EXPECT_EQ(map.spawnCells[7].row, 1);
  EXPECT_EQ(map.spawnCells[15].column, 5);
  EXPECT_EQ(map.spawnCells[15].row, 2);
  int32_t x = -1, y = -1;
  map.FindPlayerStart(&x, &y);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 48);

  const std::vector<uint8_t> bare = stage_test::LevelBytes({"...", "..."});
  ASSERT_EQ(map.LoadBytes(bare.data(), bare.size(), 32, 32), 0);
  EXPECT_EQ(map.spawnCount, 0);
  map.FindPlayerStart(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

class StageMapHits : public stage_test::StageTest {
 protected:
  bool Blocked(int cx, int cy, int32_t shiftX, int32_t shiftY) {
    actor.x = Px(cx);
    actor.y = Px(cy);
    actor.hitWidth = 28;
    actor.hitHeight = 32;
    return CurrentStageMap->HitTest(actor, shiftX, shiftY, nullptr);
  }
  stage_test::PlainActor actor;
};

TEST_F(StageMapHits, TheOutsideIsSolidOnAllFourSides) {
  UseMap({"...", "...", "..."});
  EXPECT_FALSE(Blocked(48, 48, 0, 0));
  EXPECT_FALSE(Blocked(14, 48, 0, 0));
  EXPECT_TRUE(Blocked(14, 48, -256, 0));   // column -1
  EXPECT_TRUE(Blocked(82, 48, 256, 0));    // column 3
  EXPECT_TRUE(Blocked(48, 16, 0, -256));   // row -1
  EXPECT_TRUE(Blocked(48, 80, 0, 256));    // row 3
}

TEST_F(StageMapHits, SixteenBitCellsAboveTwoFiftyFiveAreNeverSolid) {
  map_ = std::make_unique<StageMap>();
  const std::vector<uint8_t> bytes = stage_test::LevelBytes({"....", ".X#.", "...."}, 16);
  ASSERT_EQ(map_->LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  CurrentStageMap = map_.get();
  EXPECT_EQ(map_->ChipAt(1, 1), 300);
  EXPECT_FALSE(Blocked(48, 48, 0, 0));
  EXPECT_TRUE(Blocked(80, 48, 0, 0));
}

// A cell shows when any of its pixels lies on the screen; cells wholly off it are not
// drawn. Screen 1024 pixels, cells of 32, a map of 48 cells (1536 pixels).
TEST(StageMapDrawing, OnlyCellsThatShowOnTheScreen) {
  struct Case {
    int32_t offset, first, last;
  };
  const Case cases[] = {
      {0, 0, 32},       // the map's left edge on the screen's
      {-8, 0, 33},      // cell 0 still shows 24 pixels, cell 32 shows 8
      {-31, 0, 33},     // cell 0 shows its last pixel
      {-32, 1, 33},     // cell 0 is gone; cell 32 fills the right edge exactly
      {-33, 1, 34},
      {-520, 16, 48},   // the camera's stop at the right end (1024 + 8 - 1536)
      {40, 0, 31},      // a map pushed right: cell 30 ends at 1032
      {1023, 0, 1},     // only the first pixel column of cell 0
      {1024, 0, 0},     // wholly right of the screen
      {-1536, 48, 48},  // wholly left of it
  };
  for (const Case& c : cases) {
    const CellSpan span = VisibleCells(c.offset, 32, 48, 1024);
    EXPECT_EQ(span.first, c.first) << "offset " << c.offset;
    EXPECT_EQ(span.last, c.last) << "offset " << c.offset;
  }
  const CellSpan none = VisibleCells(0, 32, 0, 1024);
  EXPECT_EQ(none.first, none.last);
  const CellSpan far = VisibleCells(-2000000000, 32, 48, 1024);
  EXPECT_EQ(far.first, far.last);
}

TEST(StageMapLoad, LevelsWhoseFirstLayerIsNotStoredWholeAreRefused) {
  std::vector<uint8_t> bytes = stage_test::LevelBytes({"....", "....", "...."});
  bytes[8] = 200;  // 200 columns declared, 12 cells stored
  StageMap map;
  EXPECT_EQ(map.LoadBytes(bytes.data(), bytes.size(), 32, 32), -1);
  EXPECT_FALSE(map.levelMap->HasCells());
  EXPECT_EQ(map.widthCells, 0);
}

// Positions hold 2^23 pixels; a map may take 2^22 of them each way. A larger one is
// refused rather than played with places that wrap.
TEST(StageMapLoad, LevelsLargerThanPositionsCanHoldAreRefused) {
  struct Case {
    uint32_t w, h;
    int cellPixels;
    int result;
  };
  const Case cases[] = {
      {131072, 1, 32, 0},    // 2^22 pixels wide
      {131073, 1, 32, -1},   // one cell more
      {1, 131073, 32, -1},   // as high
      {1, 65536, 64, 0},     // larger cells: 2^22 pixels high
      {1, 65537, 64, -1},
      {262145, 1, 16, -1},   // smaller cells, one past 2^22
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " cells of " << c.cellPixels);
    const std::vector<uint8_t> bytes = stage_test::EmptyLevelBytes(c.w, c.h);
    StageMap map;
    ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size(), c.cellPixels, c.cellPixels), c.result);
  }
}

TEST(StageMapLoad, TheStageNumberNamesTheLevelFile) {
  namespace fs = std::filesystem;
  fs::create_directories("Resource/level");
  const std::vector<uint8_t> bytes = stage_test::LevelBytes({"..D", "###"});
  for (const char* name : {"Resource/level/07.fmf", "Resource/level/12.fmf"}) {
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  StageMap seven, twelve, missing;
  EXPECT_EQ(seven.Load(7), 0);
  EXPECT_EQ(seven.spawnCount, 1);
  EXPECT_EQ(seven.cellWidth, 32);
  EXPECT_EQ(twelve.Load(12), 0);
  EXPECT_EQ(missing.Load(8), -1);
  fs::remove("Resource/level/07.fmf");
  fs::remove("Resource/level/12.fmf");
  fs::remove("Resource/level");  // only when empty
  fs::remove("Resource");
}

class GeneratedStages : public stage_test::StageTest, public testing::WithParamInterface<int> {};

// Every stage: one player start in open air, spawn doors on solid ground where a person
// fits, and wide enough for the view to follow the player.
TEST_P(GeneratedStages, StartAndDoorsArePlayable) {
  const std::vector<uint8_t> bytes = stagegen::BuildStageFile(GetParam());
  map_ = std::make_unique<StageMap>();
  ASSERT_EQ(map_->LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  CurrentStageMap = map_.get();
  EXPECT_GE(map_->widthPixels, 1024 + 16);
  EXPECT_GE(map_->heightPixels, 768 + 16);
  int starts = 0;
  for (int row = 0; row < map_->heightCells; ++row)
    for (int column = 0; column < map_->widthCells; ++column) starts += map_->ChipAt(column, row) == 240;
  EXPECT_EQ(starts, 1);
  int32_t sx, sy;
  map_->FindPlayerStart(&sx, &sy);
  stage_test::PlainActor body;
  body.hitWidth = 28;
  body.hitHeight = 32;
  body.x = Px(sx);
  body.y = Px(sy);
  EXPECT_FALSE(map_->HitTest(body, 0, 0, nullptr));
  EXPECT_FALSE(map_->HitTest(body, Px(64), 0, nullptr));
  EXPECT_GE(map_->spawnCount, 3);
  for (int i = 0; i < map_->spawnCount; ++i) {
    const SpawnCell& cell = map_->spawnCells[i];
    body.x = Px(cell.column * 32 + 16);
    body.y = Px(cell.row * 32 + 16);
    EXPECT_FALSE(map_->HitTest(body, 0, 0, nullptr)) << "door " << i;
    EXPECT_TRUE(map_->HitTest(body, 0, 256, nullptr)) << "door " << i << " stands on ground";
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, GeneratedStages, testing::Range(1, stagegen::kStageCount + 1));

}  // namespace

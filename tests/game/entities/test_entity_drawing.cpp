// Drawing on the real device: the stage map puts each chip's cell at its cell of the map
// shifted by MapDrawOffset; a person's picture is centred on its placement point at
// twice its size, in the cell of its state, and blinks out near the end of its walk.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/graphics/graphics_system.h"
#include "game/entities/people.h"
#include "game/framework/resource_tables.h"
#include "tests/game/entities/stage_fixture.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

// Colour of chip cell `id` and of person cell `k`: opaque, never the colour key.
uint32_t ChipColour(int id) { return 0xFF000000u | (id * 13 & 0xFF) << 16 | (255 - id) << 8 | 0x40; }
uint32_t PersonColour(int k) { return 0xFF000000u | (40 + 25 * k) << 16 | 0x20 << 8 | (200 - 20 * k); }

class EntityDrawing : public testing::Test {
 protected:
  static void SetUpTestSuite() { started_ = StartDeviceSuite(&window_, "KorvexStageDrawTest", "stage"); }
  static void TearDownTestSuite() { EndDeviceSuite(window_); }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_EQ(0, ResetDrawCase(0));
  }
  void TearDown() override {
    DeleteAllGraphics();
    ActorDrawOffset = MapDrawOffset = PixelOffset{0, 0};
  }
  // Loads a cell image whose cells are solid colours into `cells`.
  static void LoadCells(Framework::Rc::ImageCell* cells, int across, int down, int w, int h,
                        uint32_t (*colour)(int)) {
    const std::string name = TempPath("kvx_stage_cells.bmp");
    ASSERT_TRUE(WriteFileBytes(name, MakeBmp(across * w, down * h, [&](int x, int y) {
      return colour(y / h * across + x / w);
    })));
    std::vector<int> handles(across * down, -1);
    ASSERT_EQ(0, LoadDivGraphicFromFile(name.c_str(), across * down, across, down, w, h, handles.data(), 0));
    std::remove(name.c_str());
    for (int i = 0; i < across * down; ++i) cells[i] = Framework::Rc::ImageCell{handles[i], w, h};
  }
  static uint32_t At(int x, int y) { return ReadBackBuffer(x, y, x + 1, y + 1).at(0); }

  static HWND window_;
  static bool started_;
};
HWND EntityDrawing::window_ = nullptr;
bool EntityDrawing::started_ = false;

TEST_F(EntityDrawing, ChipsOneToFortySevenAtTheirCellsPlusTheMapOffset) {
  LoadCells(Framework::Rc::MapchipImage, 16, 16, 32, 32, ChipColour);
  const std::vector<uint8_t> bytes = stage_test::LevelBytes({"#=D.", ".P.#"});
  StageMap map;
  ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  MapDrawOffset = PixelOffset{40, 20};
  map.Draw();
  const struct {
    int column, row;
    uint32_t colour;
  } cells[] = {{0, 0, ChipColour(16)}, {1, 0, ChipColour(34)}, {2, 0, ChipColour(10)},
               {3, 0, 0},              {1, 1, 0},              {3, 1, ChipColour(16)}};
  for (const auto& c : cells) {
    const int x = 40 + c.column * 32, y = 20 + c.row * 32;
    EXPECT_EQ(At(x + 16, y + 16), c.colour & 0xFFFFFF) << c.column << "," << c.row;
    EXPECT_EQ(At(x, y), c.colour & 0xFFFFFF) << c.column << "," << c.row;
    EXPECT_EQ(At(x + 31, y + 31), c.colour & 0xFFFFFF) << c.column << "," << c.row;
  }
  EXPECT_EQ(At(39, 19), 0u);
}

// Cells that reach onto the screen from outside are drawn with the part that shows.
TEST_F(EntityDrawing, CellsCutByTheScreenEdgesShowTheirVisiblePart) {
  LoadCells(Framework::Rc::MapchipImage, 16, 16, 32, 32, ChipColour);
  const std::vector<uint8_t> bytes = stage_test::LevelBytes({"#=D#", "#..#"});
  StageMap map;
  ASSERT_EQ(map.LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
  int width = 0, height = 0;
  GetScreenSize(&width, &height);
  MapDrawOffset = PixelOffset{-20, -24};  // cell (0, 0) shows its last 12 x 8 pixels
  map.Draw();
  EXPECT_EQ(At(0, 0), ChipColour(16) & 0xFFFFFF);
  EXPECT_EQ(At(11, 7), ChipColour(16) & 0xFFFFFF);
  EXPECT_EQ(At(12, 0), ChipColour(34) & 0xFFFFFF);
  EXPECT_EQ(At(0, 8), ChipColour(16) & 0xFFFFFF);  // cell (0, 1)
  ClearDrawTarget(nullptr);
  MapDrawOffset = PixelOffset{width - 100, height - 40};  // column 3 and row 1 are cut
  map.Draw();
  EXPECT_EQ(At(width - 100, height - 40), ChipColour(16) & 0xFFFFFF);
  EXPECT_EQ(At(width - 1, height - 33), ChipColour(16) & 0xFFFFFF);  // cell (3, 0) cut at the right
  EXPECT_EQ(At(width - 100, height - 1), ChipColour(16) & 0xFFFFFF);  // cell (0, 1) cut at the bottom
}

TEST_F(EntityDrawing, PersonPictureIsTheCellOfItsStateAtTwiceItsSize) {
  LoadCells(Framework::Rc::PersonImage, 4, 2, 32, 48, PersonColour);
  auto person = std::make_unique<Game::PersonEntity>();
  person->active = person->walking = 1;
  person->pictureSet = 0;  // cells 4-7
  person->coupleState = Game::kCoupleMember;
  person->PlaceAtPixel(100, 150);
  ActorDrawOffset = PixelOffset{30, 10};
  person->Draw();
  const uint32_t couple = PersonColour(5) & 0xFFFFFF;
  EXPECT_EQ(At(130, 160), couple);
  EXPECT_EQ(At(130 - 32, 160 - 48), couple);  // 64 x 96 on screen
  EXPECT_EQ(At(130 + 31, 160 + 47), couple);
  EXPECT_EQ(At(130 + 33, 160), 0u);
  EXPECT_EQ(At(130, 160 + 49), 0u);

  ClearDrawTarget(nullptr);
  person->age = 1688;  // (1688 / 4) even in the last 120 frames: not shown
  person->Draw();
  EXPECT_EQ(At(130, 160), 0u);
  person->age = 0;
  person->pictureSet = 1;  // cells 0-3
  person->walking = 0;
  person->blownAway = 0;  // lifted: cell 3, opacity (64 - age) x 4, full at age 0
  person->Draw();
  EXPECT_EQ(At(130, 160), PersonColour(3) & 0xFFFFFF);
}

}  // namespace

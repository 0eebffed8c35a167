// The main window of a running engine: moving it while the front screen is the draw
// target re-applies mask-screen use; its scale and position change at run time with the
// client size and the picture read back after each change.
#include <gtest/gtest.h>

#include "engine/graphics/mask_screen.h"
#include "engine/softrender/soft_screen.h"
#include "tests/system/running_engine.h"
#include "tests/system/screen_pattern.h"

namespace {

// Moves the main window by (dx, dy) and pumps until its client origin followed.
void MoveMainWindowBy(int dx, int dy) {
  HWND window = RunningEngine::Window();
  RECT outer{};
  GetWindowRect(window, &outer);
  MoveWindow(window, outer.left + dx, outer.top + dy, outer.right - outer.left, outer.bottom - outer.top, TRUE);
  for (int i = 0; i < 20; ++i) ProcessEngineMessages();
}

struct MaskMoveCase {
  const char* name;
  int target;
  int maskUse;
  bool maskTargetAfter;  // the software draw target is the mask screen after the move
  bool touched;          // the move set the software draw target again
};

TEST(WindowMove, FrontScreenTargetReappliesMaskUse) {
  RunningEngine engine("KvMaskMove", 0);
  ASSERT_TRUE(engine.Started()) << engine.Log();
  MaskScreen().created = 1;
  ASSERT_EQ(CreateMaskScreenResources(1), 0);
  MEMIMG* mask = &MaskScreen().softScreen;
  const MaskMoveCase cases[] = {
      {"front screen, mask on", FrontScreen, 1, true, true},
      {"front screen, mask off", FrontScreen, 0, false, true},
      {"back screen, mask on", BackScreen, 1, true, false},
  };
  for (const MaskMoveCase& c : cases) {
    ASSERT_EQ(SelectDrawTarget(c.target), 0) << c.name;
    ASSERT_EQ(SetMaskScreenUse(c.maskUse), 0) << c.name;
    ASSERT_EQ(SoftDrawTarget == mask, c.maskTargetAfter) << c.name;
    // A stale target, which only a fresh application of the mask use puts right.
    MEMIMG* stale = c.maskTargetAfter ? &PrimarySurfaceMemImg : mask;
    SoftDrawTarget = stale;
    const RECT before = SystemState().clientRect;
    MoveMainWindowBy(12, 8);
    const RECT after = SystemState().clientRect;
    EXPECT_EQ(after.left, before.left + 12) << c.name;
    EXPECT_EQ(after.top, before.top + 8) << c.name;
    EXPECT_EQ(after.right - after.left, 640) << c.name;
    EXPECT_EQ(IsMaskScreenInUse(), c.maskUse) << c.name;
    if (c.touched) {
      EXPECT_EQ(SoftDrawTarget == mask, c.maskTargetAfter) << c.name;
    } else {
      EXPECT_EQ(SoftDrawTarget, stale) << c.name;
    }
    SetMaskScreenUse(0);
  }
  EndMaskScreen();
}

}  // namespace

namespace {

class WindowOperations : public ::testing::TestWithParam<int> {};

TEST_P(WindowOperations, ScaleAndPositionAtRunTime) {
  RunningEngine engine("KvWindowOps", GetParam());
  ASSERT_TRUE(engine.Started()) << engine.Log();
  const int graphic = LoadPatternGraphic();
  ASSERT_NE(graphic, -1);
  ExpectClientSize(640, 480, "at start");
  ExpectPatternOnScreen(graphic, 600, 440, "at start");

  struct ScaleCase {
    double x, y;
    int width, height;
  };
  const ScaleCase scales[] = {{1.5, 0, 960, 720}, {1.25, 1.5, 800, 720}, {0, 0, 640, 480}};
  for (const ScaleCase& c : scales) {
    const std::string when = "scale " + std::to_string(c.x) + " x " + std::to_string(c.y);
    ASSERT_EQ(ChangeWindowScale(c.x, c.y), 0);
    ExpectClientSize(c.width, c.height, when);
    ExpectPatternOnScreen(graphic, 600, 440, when);
  }

  // A position set at run time is applied once: a later placement keeps the window
  // where it has been moved since.
  ASSERT_EQ(SetWindowPositionXY(100, 60), 0);
  RECT outer{};
  GetWindowRect(RunningEngine::Window(), &outer);
  EXPECT_EQ(outer.left, 100);
  EXPECT_EQ(outer.top, 60);
  EXPECT_EQ(SystemState().windowPosSet, 0);
  ExpectClientSize(640, 480, "after the position");
  MoveWindow(RunningEngine::Window(), 140, 90, outer.right - outer.left, outer.bottom - outer.top, TRUE);
  PlaceWindow();
  GetWindowRect(RunningEngine::Window(), &outer);
  EXPECT_EQ(outer.left, 140);
  EXPECT_EQ(outer.top, 90);
  ExpectPatternOnScreen(graphic, 0, 0, "after the moves");
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowOperations, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? std::string("Direct3D") : std::string("Software");
                         });

}  // namespace

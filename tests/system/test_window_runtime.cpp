// The main window of a running engine: moving it while the front screen is the draw
// target re-applies mask-screen use.
#include <gtest/gtest.h>

#include "engine/graphics/mask_screen.h"
#include "engine/softrender/soft_screen.h"
#include "tests/system/running_engine.h"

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

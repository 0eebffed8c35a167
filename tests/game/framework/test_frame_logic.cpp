// Frame pacing, the scene step's order and clamps, and the menu list, without the
// engine running.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/framework/application.h"
#include "game/framework/menu_list.h"
#include "game/framework/rc_loader.h"
#include "game/framework/scene_base.h"
#include "game/entities/player.h"
#include "game/scenes/scene_common.h"

using Framework::FrameTimer;
using Framework::MenuList;

namespace {

struct Pass {
  int64_t now;
  bool due;
  int fps;  // measuredFps after the pass
};

void ExpectPasses(FrameTimer timer, bool pacingOff, const std::vector<Pass>& passes) {
  for (const Pass& p : passes) {
    EXPECT_EQ(Framework::AdvanceFrameTimer(timer, p.now, pacingOff), p.due) << "at " << p.now;
    EXPECT_EQ(timer.measuredFps, p.fps) << "at " << p.now;
  }
}

}  // namespace

TEST(FrameTimer, PacedFramesComeSixteenMillisecondsAfterTheLastOneLetThrough) {
  // The first frame samples the rate at once; a late frame is not caught up.
  ExpectPasses(FrameTimer{}, false,
               {{5000, true, 1}, {5010, false, 1}, {5015, false, 1}, {5016, true, 1}, {5040, true, 1},
                {5055, false, 1}, {5056, true, 1}, {6000, true, 4}, {6016, true, 4}});
}

TEST(FrameTimer, UnpacedEveryPassIsAFrame) {
  ExpectPasses(FrameTimer{}, true, {{5000, true, 1}, {5000, true, 1}, {5001, true, 1}, {6000, true, 3}});
}

TEST(FrameTimer, FramesKeepComingAcrossTheClockWrap) {
  FrameTimer timer;
  timer.lastFrameTime = 0x7FFFFFF0;
  timer.secondMark = 0x7FFFFF00;
  EXPECT_TRUE(Framework::AdvanceFrameTimer(timer, 3, false));
  EXPECT_EQ(timer.lastFrameTime, 3);
  EXPECT_EQ(timer.secondMark, 3);
  EXPECT_FALSE(Framework::AdvanceFrameTimer(timer, 10, false));
  EXPECT_TRUE(Framework::AdvanceFrameTimer(timer, 19, false));
}

namespace {

// A scene that records its calls and sets its fade from a script.
class ScriptScene : public Framework::SceneBase {
 public:
  Framework::SceneBase* Update() override {
    ++updates;
    if (nextFade) fade = *nextFade;
    return next;
  }
  void Draw() override { draws.push_back(frameCount); }

  int updates = 0;
  std::vector<int> draws;
  const int* nextFade = nullptr;
  Framework::SceneBase* next = this;
};

class SceneStep : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = {TheApplication->halfDraw, TheApplication->frameCounter}; }
  void TearDown() override {
    TheApplication->halfDraw = saved_.first;
    TheApplication->frameCounter = saved_.second;
  }
  std::pair<bool, int> saved_;
};

}  // namespace

TEST_F(SceneStep, HalfDrawDrawsOnEvenFramesAndUpdatesEveryFrame) {
  ScriptScene scene;
  TheApplication->halfDraw = true;
  for (int frame = -3; frame < 4; ++frame) {
    TheApplication->frameCounter = frame;
    EXPECT_EQ(scene.Step(), &scene);
  }
  EXPECT_EQ(scene.updates, 7);
  EXPECT_EQ(scene.frameCount, 7);
  // frameCounter -2, 0, 2 are even: the scene's own frames 1, 3, 5.
  EXPECT_EQ(scene.draws, (std::vector<int>{1, 3, 5}));
  TheApplication->halfDraw = false;
  scene.Step();
  EXPECT_EQ(scene.draws.back(), 7);
}

TEST_F(SceneStep, FadeIsClampedAfterTheStep) {
  for (int fade : {300, -20, 128}) {
    ScriptScene scene;
    scene.nextFade = &fade;
    scene.Step();
    EXPECT_EQ(scene.fade, fade < 0 ? 0 : fade > 255 ? 255 : fade);
  }
}

TEST_F(SceneStep, ReturnsWhatTheUpdateChose) {
  ScriptScene scene, other;
  scene.next = &other;
  EXPECT_EQ(scene.Step(), &other);
  scene.next = nullptr;
  EXPECT_EQ(scene.Step(), nullptr);
  EXPECT_EQ(scene.frameCount, 2);
}

// Counters of long runs (a menu left open for weeks, a game unpaced for days): where they
// feed arithmetic the results stay what they are a cycle earlier, never overflow.
// Half drawing under the vertical-blank wait alone: every frame, presented or not, is
// held to the 60 Hz grid, so the game updates 60 times a second as without it.
TEST(FrameTimer, HalfDrawWithTheBlankWaitAloneHoldsEveryFrameToTheRefresh) {
  struct Case {
    bool halfDraw;
    int fpsControl;
    bool holds;
  };
  const Case cases[] = {{true, 3, true}, {true, 7, true}, {true, 0, false}, {true, 1, false},
                        {true, 2, false}, {false, 3, false}, {false, 0, false}};
  for (const Case& c : cases) {
    Framework::Application app;
    app.halfDraw = c.halfDraw;
    app.pacingOff = c.fpsControl != 0 && c.fpsControl != 1;
    app.vsyncWait = c.fpsControl != 0 && c.fpsControl != 2;
    EXPECT_EQ(app.HoldsFramesToRefresh(), c.holds) << c.halfDraw << " " << c.fpsControl;
  }

  // A pass every millisecond for ten seconds: 600 frames, one every 16 or 17 ms.
  FrameTimer timer;
  int frames = 0;
  int64_t last = -1;
  for (int64_t now = 5000; now < 15000; ++now) {
    if (!Framework::HoldFrameToRefresh(timer, now)) continue;
    if (last >= 0) {
      EXPECT_GE(now - last, 16) << "at " << now;
      EXPECT_LE(now - last, 17) << "at " << now;
    }
    last = now;
    ++frames;
  }
  EXPECT_EQ(frames, 600);
  // A stall of half a second lets one frame through and starts the grid again from it.
  EXPECT_TRUE(Framework::HoldFrameToRefresh(timer, 15500));
  EXPECT_FALSE(Framework::HoldFrameToRefresh(timer, 15501));
  EXPECT_FALSE(Framework::HoldFrameToRefresh(timer, 15515));
  EXPECT_TRUE(Framework::HoldFrameToRefresh(timer, 15516));
  // Across the clock's wrap frames keep coming.
  EXPECT_TRUE(Framework::HoldFrameToRefresh(timer, 3));
  EXPECT_TRUE(Framework::HoldFrameToRefresh(timer, 20));
}

TEST_F(SceneStep, FrameCountersKeepTheirArithmeticPastTheTopOfInt32) {
  constexpr int32_t kTop = INT32_MAX;
  ScriptScene scene;
  scene.frameCount = kTop;
  scene.Step();
  EXPECT_GT(scene.frameCount, 1 << 29);  // still long after every start-up timing
  EXPECT_EQ(scene.frameCount % 64, 0);   // the cycles go on: kTop + 1 is a multiple of 64
  EXPECT_EQ(Framework::NextFrameCount(scene.frameCount), scene.frameCount + 1);

  // Menu rows and the header come to rest and stay there.
  for (int32_t frame : {1 << 27, (1 << 27) + 5, 1 << 28, 1 << 30, kTop}) {
    SCOPED_TRACE(frame);
    for (int row = 0; row < 8; ++row) EXPECT_EQ(Scene::RowSlide(frame, row), 256) << row;
    EXPECT_EQ(Scene::HeaderSlide(frame), 256);
  }
  EXPECT_EQ(Scene::RowSlide(10, 1), 0);
  EXPECT_EQ(Scene::HeaderSlide(4), 32);

  // The player's glow pulses on through 2^29 frames and the counter's wrap.
  for (int32_t n : {0, 1, 17, 32, 63}) {
    SCOPED_TRACE(n);
    const int expected = std::abs((4 * n) % 256 - 128) + 128;
    EXPECT_EQ(Game::Player::GlowStrength(n), expected);
    EXPECT_EQ(Game::Player::GlowStrength((1 << 29) + n), expected);
    EXPECT_EQ(Game::Player::GlowStrength(INT32_MIN + n), expected);
  }
}

namespace {

MenuList MakeMenu(int count, bool wrap) {
  MenuList m;
  m.Init(count);
  m.wrapAround = wrap ? 1 : 0;
  return m;
}

// Animate calls until settled; the positions passed on the way.
std::vector<double> Glide(MenuList& m, double speed) {
  std::vector<double> path;
  for (int i = 0; i < 1000; ++i) {
    const bool settled = m.Animate(speed);
    path.push_back(m.scrollPos);
    if (settled) break;
  }
  return path;
}

}  // namespace

TEST(MenuList, OffsetsSumTheHeightsAndContinuePeriodically) {
  MenuList m = MakeMenu(4, true);
  m.SetItemHeight(2, 1.5);
  m.SetItemHeight(4, 9.0);   // outside: ignored
  m.SetItemHeight(-1, 9.0);  // outside: ignored
  const double expected[] = {0.0, 1.0, 2.0, 3.5, 4.5, 5.5, 6.5};
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(m.GetOffset(i), expected[i]) << i;
  EXPECT_DOUBLE_EQ(m.GetOffset(-1), -1.0);
  m.SetItemHeight(3, 2.0);
  EXPECT_DOUBLE_EQ(m.GetOffset(-1), -2.0);
}

TEST(MenuList, WrapsAcrossTheEndsAndGlidesBack) {
  MenuList m = MakeMenu(4, true);
  m.selected = m.scrollTarget = 3;
  m.scrollPos = 3.0;
  EXPECT_EQ(m.Move(+1), 0);
  EXPECT_EQ(m.selected, 0);
  EXPECT_EQ(m.scrollTarget, 0);
  // Gliding: moves are refused, however often they come.
  EXPECT_FALSE(m.Animate(0.2));
  EXPECT_DOUBLE_EQ(m.scrollPos, 2.8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Move(-1), -1);
  EXPECT_EQ(m.selected, 0);
  const std::vector<double> path = Glide(m, 0.2);
  EXPECT_EQ(path.back(), 0.0);
  EXPECT_EQ(path.size(), 14u);  // 2.8 down to within 0.2 of 0, then the snap
  EXPECT_TRUE(m.IsSettled());
  EXPECT_EQ(m.Move(-1), 0);
  EXPECT_EQ(m.selected, 3);
}

TEST(MenuList, StopsAtTheEndsWithoutWrap) {
  MenuList m = MakeMenu(3, false);
  EXPECT_EQ(m.Move(-1), -1);
  EXPECT_EQ(m.selected, 0);
  m.selected = m.scrollTarget = 2;
  m.scrollPos = 2.0;
  EXPECT_EQ(m.Move(+1), -1);
  EXPECT_EQ(m.selected, 2);
}

TEST(MenuList, WrapScrollGlidesToTheUnwrappedIndexFirst) {
  MenuList m = MakeMenu(3, true);
  m.wrapScroll = 1;
  m.selected = m.scrollTarget = 2;
  m.scrollPos = 2.0;
  EXPECT_EQ(m.Move(+1), 0);
  EXPECT_EQ(m.selected, 0);
  EXPECT_EQ(m.scrollTarget, 3);
  const std::vector<double> path = Glide(m, 0.25);
  EXPECT_DOUBLE_EQ(path[0], 2.25);
  EXPECT_DOUBLE_EQ(path[2], 2.75);
  // Within reach of offset 3, the position snaps onto the selected item.
  EXPECT_EQ(path.back(), 0.0);
  EXPECT_EQ(m.scrollTarget, 0);
}

TEST(MenuList, OneItemListNeverMoves) {
  MenuList m = MakeMenu(0, true);
  EXPECT_EQ(m.itemCount, 1);
  EXPECT_EQ(m.itemHeights.size(), 1u);
  EXPECT_EQ(m.Move(+1), -1);
  EXPECT_EQ(m.Move(-1), -1);
}

TEST(MenuList, NegativeSpeedOnlySnapsOnTheTarget) {
  MenuList m = MakeMenu(4, true);
  m.selected = m.scrollTarget = 2;
  m.scrollPos = 1.5;
  EXPECT_FALSE(m.Animate(-1.0));
  EXPECT_DOUBLE_EQ(m.scrollPos, 1.5);
  // A selection set directly on a settled list is reached by one snap.
  m.scrollPos = 2.0;
  m.selected = 0;
  EXPECT_TRUE(m.Animate(0.2));
  EXPECT_EQ(m.scrollPos, 0.0);
}

TEST(MusicVolume, GameVolumesMapOntoTheUpperQuarter) {
  const std::pair<int, int> cases[] = {{-3, 0}, {0, 0}, {1, 191}, {128, 223}, {255, 255}, {256, 255}, {300, 255}};
  for (const auto& c : cases) EXPECT_EQ(Framework::Rc::MapMusicVolume(c.first), c.second) << c.first;
}

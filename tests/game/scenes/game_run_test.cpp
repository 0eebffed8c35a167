// The real game on the display: the engine started by the Application with the
// generated Resource folder, then the loading scene, the title, the stage selection and
// a stage played for a while with scripted input, its result, and back to the title,
// whose EXIT ends the loop. Each frame is a main-loop pass whose first input control
// is fed from the script instead of the pad.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "game/entities/bullets.h"
#include "game/entities/player.h"
#include "game/framework/application.h"
#include "game/framework/input_control.h"
#include "game/framework/rc_loader.h"
#include "game/framework/resource_tables.h"
#include "game/framework/scene_base.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/title_scene.h"
#include "tests/game/scenes/scene_fixture.h"

using Framework::SceneBase;
using namespace scenetest;

namespace {

// The game's folder (with Resource) relative to this test's: build/game.
std::filesystem::path GameFolder() {
  char module[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  return std::filesystem::path(module).parent_path() / ".." / ".." / ".." / "game";
}

class GameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(GameFolder());
    ASSERT_TRUE(std::filesystem::exists("Resource/image/title.img"));
    ASSERT_TRUE(std::filesystem::exists("Resource/level/01.fmf"));
    app_.useSettingsFile = false;  // leave no Game.ini beside the test
    ASSERT_EQ(app_.PreInitLibrary(), 0);
    // Frames as fast as they come.
    app_.pacingOff = true;
    SetFlipVBlankWait(0);
    SystemState().allowSecondCopy = 1;  // the game may be running elsewhere on this machine
    ASSERT_EQ(app_.InitLibrary(), 0);
    // Run on while the window is not in front, and leave the window's own repaints out:
    // the frames are presented by the passes themselves.
    SystemState().runWhileInactive = 1;
    SetRepaintService([]() { return 0; });
  }
  void TearDown() override {
    SetRepaintService(nullptr);
    app_.EndLibrary();
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }

  // One main-loop pass with the script's buttons; false once the scene chain ended.
  bool Pass(uint32_t bits = 0) {
    SceneBase* scene = app_.currentScene;
    if (!scene) return false;
    ClearDrawTarget(nullptr);
    app_.inputs[0].Update(bits);
    SceneBase* next = scene->Update();
    SetBlendingMode(0, 0);
    scene->Draw();
    SetDrawTint(255, 255, 255);
    if (scene->fade < 255) {
      SetBlendingMode(1, 255 - std::max(scene->fade, 0));
      DrawRectangle(0, 0, app_.screenWidth, app_.screenHeight, MakeScreenColor(0, 0, 0), 1);
    }
    scene->fade = std::clamp(scene->fade, 0, 255);
    ++scene->frameCount;
    if (next != scene) {
      delete scene;
      app_.currentScene = next;
      if (next) next->OnEnter();
    }
    SetDrawTint(255, 255, 255);
    SetBlendingMode(0, 0);
    PresentScreen();
    ++app_.frameCounter;
    ProcessEngineMessages();
    return next != nullptr;
  }
  // Passes without input until the current scene is a T (at most `limit`).
  template <typename T>
  bool PassUntil(int limit) {
    for (int n = 0; n < limit; ++n) {
      if (dynamic_cast<T*>(app_.currentScene)) return true;
      if (!Pass()) return false;
    }
    return dynamic_cast<T*>(app_.currentScene) != nullptr;
  }
  void Press(uint32_t bits) {
    Pass(bits);
    Pass();
  }
  void FadeIn() {
    for (int n = 0; n < 100 && app_.currentScene->fade < 255; ++n) Pass();
  }

  Framework::Application& app_ = *TheApplication;
  std::filesystem::path previous_;
};

}  // namespace

TEST_F(GameRun, LoadingTitleStageAndBack) {
  // Four frames of fade-in, 23 loading the 20 entries and finding each table at its
  // end, four of fade-out: the title takes over in the 32nd update.
  int updates = 0;
  while (!dynamic_cast<Scene::Title*>(app_.currentScene) && updates < 60 && Pass()) ++updates;
  ASSERT_TRUE(dynamic_cast<Scene::Title*>(app_.currentScene));
  EXPECT_EQ(updates, 32);
  const Framework::Rc::RcLoader& loader = *Framework::Rc::RcLoader::GetInstance();
  EXPECT_FALSE(loader.loadFailed);
  EXPECT_EQ(loader.nextImage, Framework::Rc::kGameImageCount);
  EXPECT_EQ(loader.nextSoundEffect, Framework::Rc::kGameSoundEffectCount);
  EXPECT_EQ(loader.nextBgm, Framework::Rc::kGameBgmCount);
  EXPECT_EQ(Framework::Rc::Ascii8Image[33].cellWidth, 8);
  EXPECT_NE(Framework::Rc::TitleImage[1].graphic, -1);  // the inverted file, through the fallback

  // Confirming during the fade-in leaves from where the fade has got to.
  Press(kButton1);  // PLAY
  ASSERT_TRUE(PassUntil<Scene::LevelSetting>(10));
  Press(kButton1);  // on STAGE: starts stage 1
  ASSERT_TRUE(PassUntil<Scene::GamePlay>(10));
  auto* game = dynamic_cast<Scene::GamePlay*>(app_.currentScene);
  Press(kButton1);
  ASSERT_TRUE(game->started);
  const uint32_t script[] = {kButton1, 0, kUp, kButton2, 0, kDown, kLeft, 0, kButton1, kRight};
  for (int n = 0; n < 40; ++n) Pass(script[n % 10]);
  EXPECT_EQ(game->player->timeLeft, 10800 - 41);
  int drops = 0;
  for (const auto& d : game->bullets->entries) drops += d.active;
  EXPECT_GT(drops, 0);

  game->player->timeLeft = 1;
  Pass();
  Pass();
  ASSERT_TRUE(game->timeUp);
  for (int step = 1; step <= 4; ++step) Press(kButton1);
  EXPECT_EQ(game->resultStep, 4);
  ASSERT_TRUE(PassUntil<Scene::LevelSetting>(70));
  Press(kButton2);  // BACK
  Press(kButton1);
  ASSERT_TRUE(PassUntil<Scene::Title>(10));
  Press(kButton2);  // straight to EXIT
  Pass(kButton1);
  int passes = 0;
  while (Pass() && passes < 40) ++passes;
  EXPECT_EQ(app_.currentScene, nullptr);  // EXIT ends the scene chain
}

// Title, settings, credits and stage selection driven by scripted input: the menu
// rules, the successor each choice leads to after its fade, the settings written by
// BACK and the stage selection's options.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "game/scenes/config_scene.h"
#include "game/scenes/credit_scene.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/title_scene.h"
#include "tests/game/scenes/scene_fixture.h"
#include "tests/game/support/message_box_watch.h"

using namespace scenetest;
using Framework::SceneBase;

namespace {

class MenuScenes : public SceneFixture {
 protected:
  // Frames without input until the menu has settled again.
  void Settle(SceneBase* scene, const Framework::MenuList& menu) {
    for (int n = 0; n < 60 && !menu.IsSettled(); ++n) Frame(scene);
    ASSERT_TRUE(menu.IsSettled());
  }
  // Taps a button and lets the menu settle.
  void Move(SceneBase* scene, const Framework::MenuList& menu, uint32_t bits) {
    Tap(scene, bits);
    Settle(scene, menu);
  }
  // Fade-in to full, so that the fade-out length is the full one.
  void FadeIn(SceneBase* scene) {
    while (scene->fade < 255) ASSERT_EQ(Frame(scene), scene);
  }
};

template <typename T>
bool Is(SceneBase* scene) {
  return dynamic_cast<T*>(scene) != nullptr;
}

}  // namespace

TEST_F(MenuScenes, TitleChoicesLeadToTheirScenesAfterAThirtyTwoFrameFade) {
  struct Case {
    uint32_t moves[2];  // taps before confirming
    int selected;
    bool (*expect)(SceneBase*);
  };
  const Case cases[] = {
      {{0, 0}, Scene::kTitlePlay, Is<Scene::LevelSetting>},
      {{kDown, 0}, Scene::kTitleConfig, Is<Scene::Config>},
      {{kRight, kDown}, Scene::kTitleCredit, Is<Scene::Credit>},
      {{kUp, 0}, Scene::kTitleExit, [](SceneBase* s) { return s == nullptr; }},  // up from PLAY wraps
      {{kLeft, kButton2}, Scene::kTitleExit, [](SceneBase* s) { return s == nullptr; }},
  };
  for (const Case& c : cases) {
    auto title = std::make_unique<Scene::Title>();
    FadeIn(title.get());
    for (uint32_t m : c.moves)
      if (m) Move(title.get(), title->menuList, m);
    EXPECT_EQ(title->menuList.selected, c.selected);
    EXPECT_EQ(Frame(title.get(), kButton1), title.get());
    EXPECT_TRUE(title->leaving);
    SceneBase* next = title.get();
    EXPECT_EQ(RunUntilHandover(title.get(), &next), 32);
    EXPECT_TRUE(c.expect(next)) << "row " << c.selected;
    delete next;
  }
}

TEST_F(MenuScenes, TitleButtonTwoJumpsToExitAndDownFromExitWraps) {
  Scene::Title title;
  Frame(&title, kButton2);
  EXPECT_EQ(title.menuList.selected, Scene::kTitleExit);
  EXPECT_TRUE(title.menuList.IsSettled());  // the next animation snaps straight to the row
  EXPECT_FALSE(title.leaving);
  Frame(&title);
  Move(&title, title.menuList, kDown);
  EXPECT_EQ(title.menuList.selected, Scene::kTitlePlay);
}

TEST_F(MenuScenes, TitleHeldDirectionRepeatsFromTheThirtySecondFrame) {
  Scene::Title title;
  int moves = 0, last = title.menuList.selected;
  for (int held = 1; held <= 40; ++held) {
    Frame(&title, kDown);
    if (title.menuList.selected != last) {
      ++moves;
      last = title.menuList.selected;
      EXPECT_TRUE(held == 1 || held >= 32) << held;
    }
  }
  EXPECT_EQ(moves, 3);  // at once, then at 32 and once the list settled again (~5 frames)
}

TEST_F(MenuScenes, ConfigStartsFromTheSettingsAndKeepsValuesOnTheirLabels) {
  app_.seOn = true;
  app_.seVolume = 255;  // the top step: 256 is stored as 255
  app_.bgmOn = false;
  app_.bgmVolume = 200;
  app_.savedFullScreen = false;
  app_.savedHardware = true;
  app_.savedFpsControl = 7;  // no label: shown and saved as the default
  Scene::Config config;
  EXPECT_EQ(config.options[Scene::kConfigRowSeVolume], 5);
  EXPECT_EQ(config.options[Scene::kConfigRowBgmVolume], 0);
  EXPECT_EQ(config.options[Scene::kConfigRowScreen], 0);
  EXPECT_EQ(config.options[Scene::kConfigRowDraw], 1);
  EXPECT_EQ(config.options[Scene::kConfigRowFps], 3);

  Move(&config, config.menuList, kLeft);  // SE 5 -> 4: heard at once, not saved
  EXPECT_EQ(config.options[0], 4);
  EXPECT_EQ(app_.seVolume, 192);
  Move(&config, config.menuList, kRight);  // back on the step it showed: the volume it had
  EXPECT_EQ(config.options[0], 5);
  EXPECT_EQ(app_.seVolume, 255);
  Move(&config, config.menuList, kRight);  // wraps past the missing labels 6 and 7
  EXPECT_EQ(config.options[0], 0);
  EXPECT_EQ(app_.seVolume, 0);
  Move(&config, config.menuList, kLeft);
  EXPECT_EQ(config.options[0], 5);
  EXPECT_EQ(app_.bgmVolume, 200);  // the music's row was never touched

  for (int r = 0; r < Scene::kConfigRowFps; ++r) Move(&config, config.menuList, kDown);
  ASSERT_EQ(config.menuList.selected, Scene::kConfigRowFps);
  Move(&config, config.menuList, kRight);
  EXPECT_EQ(config.options[Scene::kConfigRowFps], 0);
  Move(&config, config.menuList, kUp);
  Move(&config, config.menuList, kUp);  // SCREEN toggles
  Move(&config, config.menuList, kLeft);
  EXPECT_EQ(config.options[Scene::kConfigRowScreen], 1);
  EXPECT_EQ(ReadSetting("Sound", "SeVolume"), -12345);  // nothing written yet
}

TEST_F(MenuScenes, ConfigBackSavesTheFiveValuesThenFadesToTheTitle) {
  app_.seOn = app_.bgmOn = true;
  app_.seVolume = 100;  // step 2
  app_.bgmVolume = 255;
  app_.savedFullScreen = false;
  app_.savedHardware = true;
  app_.savedFpsControl = 1;
  Scene::Config config;
  Move(&config, config.menuList, kRight);  // SE step 3: 128
  Tap(&config, kButton1);                  // on another row button 1 only moves to BACK
  EXPECT_EQ(config.menuList.selected, Scene::kConfigRowBack);
  EXPECT_FALSE(config.leaving);
  EXPECT_EQ(ReadSetting("Sound", "SeVolume"), -12345);
  while (config.fade < 255) Frame(&config);
  Frame(&config, kButton1);
  EXPECT_TRUE(config.leaving);
  EXPECT_EQ(ReadSetting("Sound", "SeVolume"), 128);
  EXPECT_EQ(ReadSetting("Sound", "BgmVolume"), 255);  // untouched: as it was
  EXPECT_EQ(ReadSetting("Window", "FullScreen"), 0);
  EXPECT_EQ(ReadSetting("Draw", "Hardware"), 1);
  EXPECT_EQ(ReadSetting("Draw", "FpsControl"), 1);
  EXPECT_EQ(app_.seVolume, 128);
  EXPECT_EQ(app_.bgmVolume, 255);
  SceneBase* next = &config;
  EXPECT_EQ(RunUntilHandover(&config, &next), 64);  // 255 down by 4
  EXPECT_TRUE(Is<Scene::Title>(next));
  delete next;
}

// Screen, drawing and pacing apply only at the next start, so the running values stay
// as started; the screen must still show what the last visit saved, and leaving it
// again without a change must write the same values, never the start-up ones back.
TEST_F(MenuScenes, ConfigShowsWhatTheLastVisitSavedAndLeavingAgainKeepsIt) {
  ASSERT_EQ(app_.LoadSettings(), 0);  // no settings file: the defaults, as at a first start
  {
    Scene::Config config;
    FadeIn(&config);
    Move(&config, config.menuList, kDown);
    Move(&config, config.menuList, kDown);
    ASSERT_EQ(config.menuList.selected, Scene::kConfigRowScreen);
    Move(&config, config.menuList, kRight);  // Full Screen
    Move(&config, config.menuList, kDown);
    Move(&config, config.menuList, kRight);  // Software
    Move(&config, config.menuList, kDown);
    Move(&config, config.menuList, kLeft);  // from VSYNC to None
    ASSERT_EQ(config.options[Scene::kConfigRowFps], 2);
    Tap(&config, kButton2);
    Frame(&config, kButton1);
    ASSERT_TRUE(config.leaving);
  }
  EXPECT_EQ(ReadSetting("Window", "FullScreen"), 1);
  EXPECT_EQ(ReadSetting("Draw", "Hardware"), 0);
  EXPECT_EQ(ReadSetting("Draw", "FpsControl"), 2);
  // The running values are those of the start.
  EXPECT_FALSE(app_.fullScreen);
  EXPECT_TRUE(app_.useHardware);
  EXPECT_EQ(app_.fpsControl, 3);
  for (int visit = 2; visit <= 3; ++visit) {
    SCOPED_TRACE(visit);
    Scene::Config config;
    EXPECT_EQ(config.options[Scene::kConfigRowScreen], 1);
    EXPECT_EQ(config.options[Scene::kConfigRowDraw], 0);
    EXPECT_EQ(config.options[Scene::kConfigRowFps], 2);
    FadeIn(&config);
    Tap(&config, kButton2);
    Frame(&config, kButton1);  // BACK without a change
    ASSERT_TRUE(config.leaving);
    EXPECT_EQ(ReadSetting("Window", "FullScreen"), 1);
    EXPECT_EQ(ReadSetting("Draw", "Hardware"), 0);
    EXPECT_EQ(ReadSetting("Draw", "FpsControl"), 2);
  }
}

// A volume the player did not change is saved as it was: the step the row shows only
// rounds it down (and shows 0 while its switch is off); a changed row saves its step.
TEST_F(MenuScenes, ConfigBackKeepsTheVolumesThePlayerDidNotChange) {
  struct Case {
    const char* what;
    bool seOn;
    int seVolume;
    int bgmVolume;
    std::vector<uint32_t> seMoves;
    int savedSe, savedBgm;
  };
  const Case cases[] = {
      {"defaults", true, 255, 255, {}, 255, 255},
      {"hand-set", true, 100, 37, {}, 100, 37},
      {"effects off", false, 192, 255, {}, 192, 255},
      {"effects changed", true, 100, 37, {kRight}, 128, 37},
      {"changed and back", true, 100, 37, {kRight, kLeft}, 100, 37},
      {"effects off, turned up", false, 192, 255, {kRight}, 16, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(SettingsPath().c_str());
    app_.seOn = c.seOn;
    app_.bgmOn = true;
    app_.seVolume = c.seVolume;
    app_.bgmVolume = c.bgmVolume;
    Scene::Config config;
    for (uint32_t move : c.seMoves) Move(&config, config.menuList, move);
    Tap(&config, kButton2);
    Frame(&config, kButton1);
    ASSERT_TRUE(config.leaving);
    EXPECT_EQ(ReadSetting("Sound", "SeVolume"), c.savedSe);
    EXPECT_EQ(ReadSetting("Sound", "BgmVolume"), c.savedBgm);
    EXPECT_EQ(app_.seVolume, c.savedSe);
    EXPECT_EQ(app_.bgmVolume, c.savedBgm);
  }
}

// BACK whose saves cannot be written (a folder in the file's place) tells the player in
// one box naming the file, and still leaves for the title.
TEST_F(MenuScenes, ConfigBackThatCannotSaveSaysSoInOneBox) {
  ASSERT_TRUE(CreateDirectoryA(SettingsPath().c_str(), nullptr));
  {
    MessageBoxWatch watch;
    Scene::Config config;
    Move(&config, config.menuList, kRight);
    Tap(&config, kButton2);
    Frame(&config, kButton1);
    EXPECT_TRUE(config.leaving);
    const auto boxes = watch.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find("Game.ini"), std::string::npos) << boxes[0].text;
  }
  EXPECT_TRUE(RemoveDirectoryA(SettingsPath().c_str()));
}

TEST_F(MenuScenes, ConfigTopVolumeIsSavedAs255) {
  app_.seOn = true;
  app_.seVolume = 192;
  Scene::Config config;
  Move(&config, config.menuList, kRight);
  Tap(&config, kButton2);
  Frame(&config, kButton1);
  EXPECT_EQ(ReadSetting("Sound", "SeVolume"), 255);
  EXPECT_EQ(app_.seVolume, 255);
}

TEST_F(MenuScenes, CreditRowsComeEvery240FramesAndAPressReturnsToTheTitle) {
  Scene::Credit credit;
  for (int n = 0; n <= 60; ++n) Frame(&credit);
  EXPECT_STREQ(credit.role, "Direction");
  ASSERT_NE(credit.name, nullptr);
  ASSERT_NE(credit.note, nullptr);
  EXPECT_EQ(credit.roleFade, 0.0);
  const char* director = credit.name;
  for (int n = 61; n <= 300; ++n) Frame(&credit);
  EXPECT_STREQ(credit.role, "Program");
  EXPECT_STREQ(credit.previousRole, "Direction");
  EXPECT_EQ(credit.name, director);  // rows without a name keep it
  EXPECT_EQ(credit.nameFade, 1.0);
  Frame(&credit, kButton2);
  EXPECT_TRUE(credit.leaving);
  SceneBase* next = &credit;
  EXPECT_EQ(RunUntilHandover(&credit, &next), 32);
  EXPECT_TRUE(Is<Scene::Title>(next));
  delete next;
  for (int r = 0; r < Scene::kCreditRowCount; ++r)
    EXPECT_EQ(Scene::CreditTable[r].name == nullptr, Scene::CreditTable[r].note == nullptr);
}

TEST_F(MenuScenes, StageSelectionDefaultsWrapAndBackKeepsTheLastChoice) {
  app_.lastStage = app_.lastSpawning = app_.lastInertia = -1;
  Scene::LevelSetting menu;
  EXPECT_EQ(menu.options[Scene::kLevelRowStage], 0);
  EXPECT_EQ(menu.options[Scene::kLevelRowSpawning], 3);
  EXPECT_EQ(menu.options[Scene::kLevelRowInertia], 1);
  Move(&menu, menu.menuList, kLeft);
  EXPECT_EQ(menu.options[Scene::kLevelRowStage], 4);  // STAGE 01 left wraps to 05
  for (int n = 0; n < 5; ++n) Move(&menu, menu.menuList, kRight);
  EXPECT_EQ(menu.options[Scene::kLevelRowStage], 4);
  Move(&menu, menu.menuList, kUp);  // up from STAGE wraps to BACK
  EXPECT_EQ(menu.menuList.selected, Scene::kLevelRowBack);
  Frame(&menu, kButton1);
  SceneBase* next = &menu;
  RunUntilHandover(&menu, &next);
  EXPECT_TRUE(Is<Scene::Title>(next));
  delete next;
  EXPECT_EQ(app_.lastStage, -1);
}

TEST_F(MenuScenes, StageSelectionStartsTheGameWithTheChosenValues) {
  StageFolder stages;
  struct Case {
    bool cheatSetting;
    uint32_t held;
    bool noPenalty;
  };
  for (const Case& c : {Case{true, kButton4, true}, Case{false, kButton4, false}, Case{true, 0, false}}) {
    app_.lastStage = 2;
    app_.lastSpawning = 0;
    app_.lastInertia = 3;
    app_.debugCheat = c.cheatSetting;
    auto menu = std::make_unique<Scene::LevelSetting>();
    Move(menu.get(), menu->menuList, kDown);
    Move(menu.get(), menu->menuList, kLeft);  // spawning 0 wraps to 3
    Frame(menu.get(), kButton1 | c.held);     // confirming on an option row starts the game
    EXPECT_EQ(menu->menuList.selected, Scene::kLevelRowOk);
    SceneBase* next = menu.get();
    RunUntilHandover(menu.get(), &next);
    auto* game = dynamic_cast<Scene::GamePlay*>(next);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->noTimePenalty, c.noPenalty);
    EXPECT_EQ(app_.lastStage, 2);
    EXPECT_EQ(app_.lastSpawning, 3);
    EXPECT_EQ(app_.lastInertia, 3);
    delete next;
  }
}

/*
 * Lets the player pick a stage, a spawning level and an inertia level, then turns the picked
 * indices into the arguments of a new GamePlay. Update feeds input through the shared menu code,
 * Confirm fixes the choice and sets leaving, and Successor, handed to FinishUpdate as a callback,
 * builds the next scene. The choices are kept in the application, so the menu can reopen on them.
 */
#include "game/scenes/level_setting_scene.h"

#include <cstdio>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/scene_common.h"
#include "game/scenes/title_scene.h"

namespace Scene {

const char* const StageNameTable[kStageCount] = {"Melting Love Pot", "Popular Date Spots", "Rendezvous at the Station",
                                                  "A Traditional Street", "With One's Families"};
// Indexed by the spawning row's value, whose labels cover 0 to 3: the default 3 gives offset 0,
// and 0 gives 90, which lengthens GamePlay's spawn interval.
const int32_t SpawnOffsetTable[8] = {90, 60, 30, 0, -10, -20, -30, -40};
const double DropInertiaTable[8] = {0.0, 0.2, 0.5, 1.0, 1.2, 1.5, 2.0, 3.0};

namespace {

constexpr int kFadeOut = 4;
constexpr int kFadeIn = 8;

const Framework::MenuItemDef kLevelSettingMenuTable[kLevelRowCount] = {
    {1, "STAGE", "ステージを選択します。", {"1", "2", "3", "4", "5"}},
    {1, "PEOPLE SPAWNING", "人々の出現量を調節します。", {"- - -", "* - -", "* * -", "* * * (default)"}},
    {2, "BULLET INERTIA", "プレゼントと爆弾の投下時にかかる慣性を設定します。",
     {"- - -", "* - - (default)", "* * -", "* * *"}},
    {1, "OK", "ゲームを開始します", {}},
    {1, "BACK", "タイトル画面に戻ります。", {}},
};

// A stage value of 0 becomes "01 - Melting Love Pot"; the other rows need a value that has a
// label, which StepOptionValue keeps to.
void LevelOptionText(int row, int32_t value, const Framework::MenuItemDef& def, char* out) {
  if (row == kLevelRowStage) {
    std::snprintf(out, 256, "%02d - %s", value + 1, StageNameTable[value]);
  } else {
    std::snprintf(out, 256, "%s", def.options[value]);
  }
}

}  // namespace

LevelSetting::LevelSetting() {
  InitMenuList(menuList, kLevelSettingMenuTable, kLevelRowCount);
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
  const Framework::Application& app = *TheApplication;
  // A negative value means that no game was started since loading, and the row then takes its
  // default.
  options[kLevelRowStage] = app.lastStage < 0 ? 0 : app.lastStage;
  options[kLevelRowSpawning] = app.lastSpawning < 0 ? 3 : app.lastSpawning;
  options[kLevelRowInertia] = app.lastInertia < 0 ? 1 : app.lastInertia;
  Framework::Rc::PlayBgm(&Framework::Rc::MorobitoMusic);
}

LevelSetting::~LevelSetting() = default;

void LevelSetting::Confirm() {
  // Confirming on an option row counts as OK, so Successor need only tell BACK from the rest.
  if (menuList.selected != kLevelRowBack) menuList.selected = kLevelRowOk;
  leaving = 1;
  Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
  // Read at the confirming press, so letting go of the button during the fade changes nothing.
  cheatChosen = TheApplication->debugCheat && Button(Framework::kInputButton4).isDown;
}

Framework::SceneBase* LevelSetting::Successor() {
  if (menuList.selected == kLevelRowBack) return new Title();
  Framework::Application& app = *TheApplication;
  // Stored only on the way into a game; BACK drops the changes.
  app.lastStage = options[kLevelRowStage];
  app.lastSpawning = options[kLevelRowSpawning];
  app.lastInertia = options[kLevelRowInertia];
  auto* game = new GamePlay(options[kLevelRowStage] + 1, SpawnOffsetTable[options[kLevelRowSpawning]],
                            DropInertiaTable[options[kLevelRowInertia]]);
  game->noTimePenalty = cheatChosen;
  return game;
}

Framework::SceneBase* LevelSetting::Update() {
  switch (StepMenuInput(menuList, kLevelSettingMenuTable, options, kLevelRowBack, leaving)) {
    case MenuAction::kConfirm: Confirm(); break;
    case MenuAction::kChanged: Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor18Sound); break;
    case MenuAction::kNone: break;
  }
  menuList.Animate(kMenuScrollSpeed);
  return FinishUpdate(*this, kFadeOut, kFadeIn, [this] { return Successor(); });
}

void LevelSetting::Draw() {
  DrawMenuScreen(*this, menuList, kLevelSettingMenuTable, kLevelRowCount, options, LevelOptionText, 3);
}

}  // namespace Scene

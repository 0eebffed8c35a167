#include "game/scenes/config_scene.h"

#include <algorithm>
#include <cstdio>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/scene_common.h"
#include "game/scenes/title_scene.h"

namespace Scene {

const int32_t VolumeStepTable[6] = {0, 16, 64, 128, 192, 256};

namespace {

constexpr int kFadeOut = 4;
constexpr int kFadeIn = 8;
constexpr int kFpsControlDefault = 3;

constexpr Framework::MenuItemDef VolumeRow(double height, const char* label, const char* description) {
  return {height, label, description, {"- - - - -", "* - - - -", "* * - - -", "* * * - -", "* * * * -", "* * * * *"}};
}

const Framework::MenuItemDef kConfigMenuTable[kConfigRowCount] = {
    VolumeRow(1, "SE VOLUME", "効果音の音量を調節します。"),
    VolumeRow(2, "BGM VOLUME", "ＢＧＭの音量を調節します。"),
    {1, "SCREEN", "画面設定を選択します。設定は再起動後に反映されます。", {"Window", "Full Screen"}},
    {1, "DRAW", "描画方法を選択します。設定は再起動後に反映されます。", {"Software", "Hardware(recommended)"}},
    {2, "FPS CONTROL", "FPS管理方法を選択します。設定は再起動後に反映されます。",
     {"Timer(recommended)", "Timer & VSYNC", "None", "VSYNC(recommended)"}},
    {1, "BACK", "セーブしてタイトル画面に戻ります。", {}},
};

void ConfigOptionText(int, int32_t value, const Framework::MenuItemDef& def, char* out) {
  std::snprintf(out, 256, "%s", def.options[value]);
}

}  // namespace

// Stored volumes end at 255, which the top step's 256 plays like: 255 is the top step.
int32_t VolumeStepOf(int32_t volume) {
  for (int i = 5; i > 0; --i)
    if (volume >= std::min(VolumeStepTable[i], kMaxVolume)) return i;
  return 0;
}

Config::Config() {
  InitMenuList(menuList, kConfigMenuTable, kConfigRowCount);
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
  const Framework::Application& app = *TheApplication;
  if (app.seOn) options[kConfigRowSeVolume] = VolumeStepOf(app.seVolume);
  if (app.bgmOn) options[kConfigRowBgmVolume] = VolumeStepOf(app.bgmVolume);
  entered[kConfigRowSeVolume] = {options[kConfigRowSeVolume], app.seVolume};
  entered[kConfigRowBgmVolume] = {options[kConfigRowBgmVolume], app.bgmVolume};
  // Screen, drawing and pacing as the settings file holds them (what the last visit
  // saved), not as this run started: BACK writes all three again.
  options[kConfigRowScreen] = app.savedFullScreen ? 1 : 0;
  options[kConfigRowDraw] = app.savedHardware ? 1 : 0;
  // The settings file keeps any number here; values without a label act like the default.
  const bool known = app.savedFpsControl >= 0 && app.savedFpsControl <= 3;
  options[kConfigRowFps] = known ? app.savedFpsControl : kFpsControlDefault;
  Framework::Rc::PlayBgm(&Framework::Rc::MorobitoMusic);
}

Config::~Config() = default;

void Config::Confirm() {
  if (menuList.selected != kConfigRowBack) {
    menuList.selected = kConfigRowBack;
    return;
  }
  leaving = 1;
  Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
  Framework::Application& app = *TheApplication;
  // Every save is tried; the player hears once of any that failed.
  bool saved = app.SaveSeVolume(VolumeOf(kConfigRowSeVolume));
  saved = app.SaveBgmVolume(VolumeOf(kConfigRowBgmVolume)) && saved;
  saved = app.SaveFullScreen(options[kConfigRowScreen] != 0) && saved;
  saved = app.SaveHardware(options[kConfigRowDraw] != 0) && saved;
  saved = app.SaveFpsControl(options[kConfigRowFps]) && saved;
  if (!saved) app.ReportUnsavedSettings();
  Framework::Rc::ApplyBgmVolume();
}

// A volume row the player left on the step it showed keeps the volume it had (the step
// is only its rounding, and with the switch off only a 0 shown); a changed row takes
// its step's volume.
int32_t Config::VolumeOf(int row) const {
  return options[row] == entered[row].step ? entered[row].volume : VolumeStepTable[options[row]];
}

// Volume changes are heard at once but saved only by BACK.
void Config::ApplyVolumes() {
  Framework::Application& app = *TheApplication;
  app.seVolume = VolumeOf(kConfigRowSeVolume);
  app.bgmVolume = VolumeOf(kConfigRowBgmVolume);
  Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor18Sound);
  Framework::Rc::ApplyBgmVolume();
}

Framework::SceneBase* Config::Update() {
  switch (StepMenuInput(menuList, kConfigMenuTable, options, kConfigRowBack, leaving)) {
    case MenuAction::kConfirm: Confirm(); break;
    case MenuAction::kChanged: ApplyVolumes(); break;
    case MenuAction::kNone: break;
  }
  menuList.Animate(kMenuScrollSpeed);
  return FinishUpdate(*this, kFadeOut, kFadeIn, []() -> Framework::SceneBase* { return new Title(); });
}

void Config::Draw() { DrawMenuScreen(*this, menuList, kConfigMenuTable, kConfigRowCount, options, ConfigOptionText, 4); }

}  // namespace Scene

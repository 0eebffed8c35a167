/*
 * Runs a menu over falling snow and picks the scene that follows it. Each Update steps the snow,
 * lets the input move the selection or start the leaving, scrolls the list and then fades through
 * FinishUpdate, which asks Successor for the next scene once the picture is dark. The selection
 * and the leaving flag carry the state between Update and Draw, so the selection must stay put
 * after leaving begins.
 */
#include "game/scenes/title_scene.h"

#include "engine/korvex.h"
#include "game/entities/actor.h"
#include "game/entities/snow.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/config_scene.h"
#include "game/scenes/credit_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/menu_screen.h"
#include "game/scenes/scene_common.h"

namespace Scene {

namespace {

// Leaving from a fade of 255 takes 32 updates to reach 0, and the update after that returns the
// successor.
constexpr int kFadeStep = 8;
constexpr int kSnowWarmUpSteps = 512;
constexpr int kRepeatFrom = 32;

const Framework::MenuItemDef kTitleMenuTable[kTitleRowCount] = {
    {1, "PLAY", nullptr, {}},
    {1, "CONFIG", nullptr, {}},
    {1, "CREDIT", nullptr, {}},
    {1, "EXIT", nullptr, {}},
};

// A held direction acts at once and then in every frame from the 32nd held frame.
bool DirectionCounts(int slot) {
  const int held = Button(slot).heldFrames;
  return held == 1 || held >= kRepeatFrom;
}

}  // namespace

Title::Title() {
  Framework::Rc::PlayBgm(&Framework::Rc::MorobitoMusic);
  InitMenuList(menuList, kTitleMenuTable, kTitleRowCount);
  snow = std::make_unique<SnowPool>();
  snow->spawnInterval = GetRandomUpTo(25) + 5;
  snow->spawnsPerInterval = 1;
  for (auto& flake : snow->entries) flake.boundToStage = 0;  // spread over the screen, not a stage
  // The warm-up has to follow the settings above, because the flakes it spawns use them; it puts
  // falling snow on the screen before the first picture.
  for (int i = 0; i < kSnowWarmUpSteps; ++i) SnowPool::Step(snow.get());
  SetDefaultFontSize(24);
  SetDefaultFontType(3);
}

Title::~Title() = default;

void Title::HandleInput() {
  if (leaving || !menuList.IsSettled()) return;
  if (DirectionCounts(Framework::kInputUp) || DirectionCounts(Framework::kInputLeft)) {
    menuList.Move(-1);
  } else if (DirectionCounts(Framework::kInputDown) || DirectionCounts(Framework::kInputRight)) {
    menuList.Move(+1);
  } else if (Pressed(Framework::kInputButton1)) {
    leaving = 1;
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
  } else if (Pressed(Framework::kInputButton2)) {
    // Button 2 only moves the selection to EXIT; leaving still takes a press of button 1.
    menuList.selected = kTitleExit;
  }
}

Framework::SceneBase* Title::Successor() {
  switch (menuList.selected) {
    case kTitlePlay: return new LevelSetting();
    case kTitleConfig: return new Config();
    case kTitleCredit: return new Credit();
    default: return nullptr;  // EXIT ends the program
  }
}

Framework::SceneBase* Title::Update() {
  SnowPool::Step(snow.get());
  HandleInput();
  menuList.Animate(kMenuScrollSpeed);
  return FinishUpdate(*this, kFadeStep, kFadeStep, [this] { return Successor(); });
}

void Title::Draw() {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  SetBlendingMode(0, 0);
  DrawCell(Framework::Rc::TitleImage[0], w / 2, h / 2, 2.0, 0.0, false);
  ActorDrawOffset = {0, 0};
  SnowPool::Draw(snow.get());

  const int bh = FontLineHeight() / 2;
  SetBlendingMode(1, HighlightPulse(frameCount));
  const int c = h / 2 + static_cast<int>(kMenuRowPixels * menuList.scrollPos);
  // With a screen 768 high and 32-pixel rows, the bar at scroll position 0 covers 494 to 526.
  DrawRectangle(0, c - bh + 126, w, c + bh + 126, MakeScreenColor(255, 255, 255), 1);

  SetBlendingMode(0, 0);
  const bool settled = menuList.IsSettled();
  for (int i = 0; i < kTitleRowCount; ++i) {
    const int o = static_cast<int>(kMenuRowPixels * menuList.GetOffset(i));
    const bool highlighted = i == menuList.selected && settled;
    // While leaving, the chosen row blinks, hidden in frames 8 to 15, 24 to 31 and so on; EXIT
    // disappears at once.
    if (highlighted && leaving && (menuList.selected >= kTitleExit || (frameCount / 8) % 2 != 0)) continue;
    const uint32_t text = highlighted ? MakeScreenColor(255, 255, 255) : MakeScreenColor(127, 127, 127);
    const uint32_t edge = highlighted ? MakeScreenColor(255, 0, 0) : MakeScreenColor(127, 0, 0);
    // The offset o goes into x and y alike, so the rows lie on a diagonal.
    DrawTextWithDefaultFont(320 + o - RowSlide(frameCount, i), h / 2 + o - bh + 128, kTitleMenuTable[i].label, text,
                            edge);
  }
  DrawHighScore();
}

}  // namespace Scene

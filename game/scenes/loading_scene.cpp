/*
 * Loads resources in small steps so that the progress bar can move between them, then hands over
 * to the title. Update calls LoadOne once the fade is complete and works out the progress from the
 * loader's counters; LoadOne ends the scene when nothing is left to load and the bar is full.
 */
#include "game/scenes/loading_scene.h"

#include <algorithm>
#include <cstdio>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/file_failure.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/scene_common.h"
#include "game/scenes/title_scene.h"

namespace Scene {

namespace {

constexpr int kFadeStep = 64;
constexpr int kPercentStep = 8;

}  // namespace

LoadResource::LoadResource() {
  Framework::Application& app = *TheApplication;
  // A value of -1 makes LevelSetting use its defaults.
  app.lastStage = app.lastSpawning = app.lastInertia = -1;
  Framework::Rc::InstallGameResourceTables(*Framework::Rc::RcLoader::GetInstance());
}

// One load per frame: the music first, then the effects, then the images.
void LoadResource::LoadOne() {
  Framework::Rc::RcLoader& loader = *Framework::Rc::RcLoader::GetInstance();
  if (!bgmDone) {
    // A negative result closes this group, and the next group starts on a later call.
    bgmDone = loader.LoadNextBgm() < 0;
  } else if (!soundEffectsDone) {
    soundEffectsDone = loader.LoadNextSoundEffect() < 0;
  } else if (!imagesDone) {
    imagesDone = loader.LoadNextImage(-1) < 0;
  } else if (shownPercent >= 100) {
    leaving = 1;
  }
}

Framework::SceneBase* LoadResource::Update() {
  Framework::Rc::RcLoader& loader = *Framework::Rc::RcLoader::GetInstance();
  if (fade >= 255) LoadOne();
  if (loader.loadFailed) {
    Framework::ReportUnreadFile(loader.failedName);
    TheApplication->mainLoopRunning = false;
  }
  const int total = loader.imageCount + loader.soundEffectCount + loader.bgmCount;
  const int done = loader.nextImage + loader.nextSoundEffect + loader.nextBgm;
  // An empty loader counts as complete, which avoids a division by zero. Three of seven loads give
  // 300 / 7 = 42, which a bar at 0 reaches as 8, 16, 24, 32, 40, 42.
  const int target = total > 0 ? done * 100 / total : 100;
  shownPercent = std::min(shownPercent + kPercentStep, target);

  return FinishUpdate(*this, kFadeStep, kFadeStep, []() -> Framework::SceneBase* { return new Title(); });
}

void LoadResource::Draw() {
  SetBlendingMode(0, 0);
  DrawFormatTextWithDefaultFont(10, 10, MakeScreenColor(255, 255, 255), "Now Loading... %3d%%", shownPercent);
  DrawRectangle(10, 30, 210, 32, MakeScreenColor(255, 0, 0), 1);
  // Two pixels per percent: 50 ends at x = 110, and 100 covers the red bar up to 210.
  DrawRectangle(10, 30, 10 + 2 * shownPercent, 32, MakeScreenColor(0, 255, 0), 1);
}

Framework::SceneBase* CreateLoadResourceScene() { return new LoadResource(); }

}  // namespace Scene

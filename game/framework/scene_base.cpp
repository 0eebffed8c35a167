#include "game/framework/scene_base.h"

#include <algorithm>

#include "engine/korvex.h"
#include "game/framework/application.h"
#include "game/framework/input_control.h"

namespace Framework {

namespace {

constexpr int kControlCount = 2;

// The black overlay over the whole screen at opacity 255 - fade.
void DrawFadeOverlay(int fade, int width, int height) {
  const int64_t opacity = std::clamp<int64_t>(255 - static_cast<int64_t>(fade), 0, 255);
  SetBlendingMode(1, static_cast<int>(opacity));
  DrawRectangle(0, 0, width, height, MakeScreenColor(0, 0, 0), 1);
}

}  // namespace

SceneBase::~SceneBase() = default;

SceneBase* SceneBase::Step() {
  Application& app = *TheApplication;
  const int64_t updateStart = app.PhaseClock();
  if (app.inputs) {
    for (int i = 0; i < kControlCount; ++i) RefreshInputControl(app.inputs[i]);
  }
  SceneBase* next = Update();
  const int64_t drawStart = app.PhaseClock();
  app.phaseTimes.update += drawStart - updateStart;
  if (app.IsPresentedFrame()) {
    SetBlendingMode(0, 0);
    Draw();
    SetDrawTint(255, 255, 255);
    // The blend mode is left so; the main loop resets it after the step.
    if (fade < 255) DrawFadeOverlay(fade, app.screenWidth, app.screenHeight);
  }
  app.phaseTimes.draw += app.PhaseClock() - drawStart;
  fade = std::clamp(fade, 0, 255);
  frameCount = NextFrameCount(frameCount);
  return next;
}

void SceneBase::OnEnter() {}

void SceneBase::Draw() {}

SceneBase* SceneBase::Update() { return this; }

}  // namespace Framework

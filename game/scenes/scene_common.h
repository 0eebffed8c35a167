// Small pieces every scene uses: the first input control, the fade step, centred
// pictures, the pulsing highlight and the sliding rows of the menus.
#pragma once
#include <cstdint>

#include "game/framework/input_control.h"
#include "game/framework/rc_loader.h"
#include "game/framework/scene_base.h"

namespace Scene {

// The first input control (pad 1 with the keyboard): the only one the game reads.
const Framework::ButtonState& Button(int slot);
// The button went down in this very frame.
bool Pressed(int slot);

// Next fade value: down while leaving, up otherwise, kept in 0..255.
int32_t StepFade(int32_t fade, bool leaving, int32_t down, int32_t up);

// The end of every scene's update: the successor once the fade-out has reached 0 (made
// by makeNext, which may give none to end the program), else the scene itself; then
// the fade steps down while leaving and up otherwise.
template <typename MakeNext>
Framework::SceneBase* FinishUpdate(Framework::SceneBase& scene, int32_t fadeOut, int32_t fadeIn, MakeNext makeNext) {
  Framework::SceneBase* next = (scene.leaving && scene.fade <= 0) ? makeNext() : &scene;
  scene.fade = StepFade(scene.fade, scene.leaving, fadeOut, fadeIn);
  return next;
}

// Cell centred at (x, y) with scale and angle.
void DrawCell(const Framework::Rc::ImageCell& cell, int x, int y, double scale, double angle, bool transparent);

// Highlight-bar opacity pulsing 64..192 over 64 frames.
int HighlightPulse(int32_t frameCount);
// How far menu row `row` has slid in from the right: 16 px a frame, each row 10 frames
// after the one above, at most 256.
int RowSlide(int32_t frameCount, int row);
// The menu screens' header: 8 pixels a frame from the left, at rest from frame 32.
int HeaderSlide(int32_t frameCount);
// Menu row height in pixels: the default font's line height (size x 4 / 3).
int FontLineHeight();

// "HIGH SCORE:" and the best score at the top left, when there is one.
void DrawHighScore();

}  // namespace Scene

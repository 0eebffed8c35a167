// Drawing of the game-play scene: background, map and actors under a camera that
// follows the player, hit flash, banners, time bar and score, and the result overlay.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/korvex.h"
#include "game/entities/actor.h"
#include "game/entities/bullets.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/people.h"
#include "game/entities/player.h"
#include "game/entities/snow.h"
#include "game/entities/stage_map.h"
#include "game/framework/application.h"
#include "game/framework/bitmap_text.h"
#include "game/framework/resource_tables.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/message_scales.h"
#include "game/scenes/scene_common.h"

namespace Scene {

namespace {

using Framework::Rc::Ascii8Image;

constexpr int kTimeBarWidth = 256;
constexpr int kCountUpPerFrame = 777;
constexpr int kResultTextSize = 256;

// A banner pulsing between scale 2.0 and 2.64 over 128 frames.
void DrawPulsingBanner(int cell, int32_t frameCount) {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  SetBlendingMode(2, 255);
  DrawCell(Framework::Rc::MessageImage[cell], w / 2, h / 2, BannerScale(frameCount), 0.0, false);
}

// Holds lastStage inside the stage list before it indexes StageNameTable. The index counts from 0,
// so callers add 1 for the level number shown.
int StageIndex() { return std::clamp(TheApplication->lastStage, 0, kStageCount - 1); }

}  // namespace

// One axis of the camera: centred on the player, but never showing more than the
// outermost m pixels beyond the stage's edge. A small stage stays at -m; a stage too
// small to scroll between its two edges (shorter than the screen and both margins) has
// no range to clamp into, and is held centred, so the view never jumps as the player
// crosses its middle.
int CameraOffset(int screen, int centred, int stageSize, int m) {
  // With screen 640 and m 8, stages below 632 give -8, and one of 648 gives (640 - 648) / 2 = -4.
  // From 656 up, screen + m - stageSize is at most -m, so the two limits below cannot cross: a
  // stage of 1000 scrolls between -352 and -8.
  if (stageSize < screen - m) return -m;
  if (stageSize < screen + 2 * m) return (screen - stageSize) / 2;
  if (centred > -m) return -m;
  if (centred < screen + m - stageSize) return screen + m - stageSize;
  return centred;
}

void GamePlay::SetUpCamera() const {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  // Positions carry 8 fractional bits: an x of 2560 is pixel 10.
  const int px = player->x >> 8, py = player->y >> 8;
  const int m = stageMap->cellWidth / 4;
  // The margin m, a quarter of a cell's width, serves both axes. The extra 16 puts the player a
  // little below the screen's middle while the camera is free to follow.
  const PixelOffset offset{CameraOffset(w, w / 2 - px, stageMap->widthPixels, m),
                           CameraOffset(h, h / 2 - py + 16, stageMap->heightPixels, m)};
  // Map and actors get the same offset; different values would make the actors slide against the
  // ground.
  ActorDrawOffset = offset;
  MapDrawOffset = offset;
}

void GamePlay::DrawBanners() {
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  // The start banner goes before the time-up one, and during play neither is drawn.
  if (!started) {
    DrawPulsingBanner(kStartBanner, frameCount);
    Framework::DrawBitmapTextCentered(w / 2, h / 2 - 64, 18, 0, 3.0, Ascii8Image, "LEVEL %02d", StageIndex() + 1);
    Framework::DrawBitmapTextCentered(w / 2, h / 2 + 64, 18, 0, 3.0, Ascii8Image, "- %s -",
                                      StageNameTable[StageIndex()]);
  } else if (timeUp) {
    DrawPulsingBanner(kTimeUpBanner, frameCount);
    DrawResult();
  }
}

void GamePlay::DrawTimeAndScore() {
  const Framework::Application& app = *TheApplication;
  const int w = app.screenWidth;
  SetBlendingMode(0, 0);
  const Framework::Rc::ImageCell& bar = Framework::Rc::LifebarImage[0];
  const int barHeight = bar.cellHeight, x0 = (w - kTimeBarWidth) / 2;
  // timeLeft counts frames, 60 to a second: with a 60-second limit, 900 frames left fill 900 * 256
  // / 3600 = 64 pixels. Multiplying first matters, as the integer quotient alone would be 0 until
  // the bar was full. The limit must not be zero.
  const int filled = player->timeLeft * kTimeBarWidth / (timeLimitSeconds * 60);
  // The full width is painted red first and the remaining time green over it, so the time used up
  // shows as red.
  DrawRectangle(x0, barHeight / 2 + 8, x0 + kTimeBarWidth, barHeight / 2 + 12, MakeScreenColor(255, 0, 0), 1);
  DrawRectangle(x0, barHeight / 2 + 8, x0 + filled, barHeight / 2 + 12, MakeScreenColor(0, 255, 0), 1);
  DrawCell(bar, w / 2, barHeight / 2 - 8, 1.0, 0.0, true);
  Framework::DrawBitmapTextFormat(w - 41, 4, 11, 0, 2.0, Ascii8Image, "%3d", app.lastSecondFps);
  Framework::DrawBitmapTextFormat((w - 231) / 2, 16, 11, 0, 2.0, Ascii8Image, "SCORE: %6d (%+4d)", shownScore,
                                  shownCombo + 100);
  DrawHighScore();
}

void GamePlay::Draw() {
  // Everything below, the camera included, reads through the player.
  if (!player) return;
  const int w = TheApplication->screenWidth, h = TheApplication->screenHeight;
  SetBlendingMode(0, 0);
  DrawCell(Framework::Rc::BackgroundImage[0], w / 2, h / 2, 2.0, 0.0, false);
  // Must come before the map and the actors are drawn, or they would use the previous frame's
  // camera.
  SetUpCamera();
  stageMap->Draw();
  // Later drawing covers earlier drawing, so this order is the depth order: people, enemy bullets,
  // bullets, player, then snow.
  for (auto& person : people->entries)
    if (person.active) person.Draw();
  for (auto& thrown : enemyBullets->entries)
    if (thrown.active) thrown.Draw();
  for (auto& drop : bullets->entries)
    if (drop.active) drop.Draw();
  player->Draw();
  SnowPool::Draw(snow.get());
  // Drawn before the banners and the time bar, so the red flash tints the playfield but not the
  // texts over it.
  if (player->hitFlash) {
    SetBlendingMode(2, 128);
    DrawRectangle(0, 0, w, h, MakeScreenColor(255, 0, 0), 1);
  }
  DrawBanners();
  DrawTimeAndScore();
}

// The steps add up: 1 shows the stage and the score heading, 2 the score, 3 the new-record stamp
// and the hit counts, and each keeps what the earlier ones drew. At step 0 nothing appears.
void GamePlay::DrawResult() {
  const Framework::Application& app = *TheApplication;
  const int w = app.screenWidth, h = app.screenHeight;
  const uint32_t black = MakeScreenColor(0, 0, 0);
  if (resultStep >= 1) {
    SetBlendingMode(1, 192);
    DrawRectangle(0, h / 2 - 192, w, h / 2 - 168, black, 1);
    DrawRectangle(0, h / 2 - 128, w, h / 2 - 64, black, 1);
    SetBlendingMode(0, 0);
    Framework::DrawBitmapText((w - 60) / 2, h / 2 - 120, 12, 0, Ascii8Image, "SCORE", 2.0);
    Framework::DrawBitmapTextCentered(w / 2, h / 2 - 188, 12, 0, 2.0, Ascii8Image, "Lv.%02d - %s", StageIndex() + 1,
                                      StageNameTable[StageIndex()]);
  }
  if (resultStep >= 2) {
    SetBlendingMode(0, 0);
    // Counts up by 777 a frame: a score of 10000 shows 9324 after 12 frames and is complete at 13.
    // The product is taken in 64 bits so that a large stepFrames cannot overflow before the
    // minimum is chosen.
    const int shown = resultStep == 2 ? static_cast<int>(std::min<int64_t>(score, int64_t{stepFrames} * kCountUpPerFrame)) : score;
    char text[kResultTextSize];
    // The wording follows the final score, not the running number, so it does not change during
    // the count.
    std::snprintf(text, sizeof text, score == 0 || score == 1 ? "%d POINT" : "%d POINTS", shown);
    const int length = static_cast<int>(std::strlen(text));
    // At 18 pixels a character, "100 POINTS" is 180 wide and starts 90 pixels left of the middle.
    Framework::DrawBitmapText((w - 18 * length) / 2, h / 2 - 96, 18, 0, Ascii8Image, text, 3.0);
  }
  if (resultStep < 3) return;
  // SaveHighScore overwrites highScore at once, so saving while this screen is up would make the
  // stamp disappear.
  if (app.highScore < score) {
    SetBlendingMode(2, 255);
    DrawCell(Framework::Rc::MessageImage[kNewRecordStamp], w / 2 + 128, h / 2 - 64, 1.0, -0.1, false);
  }
  SetBlendingMode(1, 192);
  DrawRectangle(0, h / 2, w, h / 2 + 256, black, 1);
  SetBlendingMode(0, 0);
  const int x0 = (w - 256) / 2 - 32, y0 = h / 2 + 64;
  DrawCell(Framework::Rc::BulletImage[4], x0, y0 + 64, 2.0, 0.0, true);
  // Switches between cells 0 and 1 every 4 frames.
  DrawCell(Framework::Rc::BulletImage[(frameCount / 4) % 2], x0, y0 + 128, 2.0, 0.0, true);
  DrawCell(Framework::Rc::PersonImage[0], x0 + 64, y0, 2.0, 0.0, true);
  DrawCell(Framework::Rc::PersonImage[5], x0 + 192, y0, 2.0, 0.0, true);
  DrawCell(Framework::Rc::PersonImage[2], x0 + 320, y0, 2.0, 0.0, true);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      // The upper row reads the counts from kPresentHitBase on, the lower row the first three.
      int value = hitCounts[r == 0 ? kPresentHitBase + c : c];
      // In step 3 the numbers start one after another, 15 frames apart along a row and 45 between
      // rows, each rising by 3 a frame. The last one waits 75 frames, so a count of 10 there is
      // complete at frame 79; before its start the maximum holds it at 0. Later steps show the
      // full counts.
      if (resultStep == 3)
        value = static_cast<int>(std::min<int64_t>(value, std::max<int64_t>(0, int64_t{stepFrames} - 45 * r - 15 * c) * 3));
      Framework::DrawBitmapTextCentered(x0 + 64 + 128 * c, y0 + 60 + 64 * r, 12, 0, 2.0, Ascii8Image, "%d", value);
    }
  }
}

}  // namespace Scene

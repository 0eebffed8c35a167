// Enemy bullets: acceleration, the single turn toward the player, and the glowing trail.
#include "game/entities/enemy_bullets.h"

#include <cmath>

#include "engine/korvex.h"
#include "game/entities/player.h"
#include "game/framework/resource_tables.h"

namespace Game {
namespace {

constexpr double kPi = 3.141592;
constexpr double kQuarterTurn = 1.570796;
constexpr int32_t kAcceleration = 8;
constexpr int32_t kLifeFrames = 480;
constexpr int32_t kTopLimit = -16384;  // 64 pixels above the map

}  // namespace

EnemyBulletEntity::EnemyBulletEntity() { Reset(); }

int EnemyBulletEntity::Reset() {
  ClearForReset();
  angle = 0.0;
  bounce = 0.0;
  drawScale = 2.0;
  maxSpeedX = 2560;
  maxRiseSpeed = maxFallSpeed = 5120;
  speed = 0;
  reaimDelay = 120;
  hitWidth = hitHeight = 28;
  return 0;
}

int EnemyBulletEntity::Update() {
  if (!active) return 0;
  // Speed builds up by 8 per frame and reaches 2560 after 320 frames from rest. The velocity is
  // rebuilt from angle and speed each time, and it is added straight to the position, so the stage
  // map does not stop the bullet.
  speed += kAcceleration;
  if (speed < 0) {
    speed = 0;
  } else if (speed > maxSpeedX) {
    speed = maxSpeedX;
  }
  vx = static_cast<int32_t>(std::cos(angle) * speed);
  vy = static_cast<int32_t>(std::sin(angle) * speed);
  x += vx;
  y += vy;
  // Changing the mode makes this turn happen once. Age and speed restart, so the bullet
  // accelerates from rest and gets a full lifetime after turning. The delay has to stay below
  // kLifeFrames, or the bullet would expire first.
  if (CurrentPlayer && mode == kAimedWaiting && age >= reaimDelay) {
    mode = kAimedTurned;
    angle = std::atan2(static_cast<double>(WholePixel(CurrentPlayer->y) - WholePixel(y)),
                       static_cast<double>(WholePixel(CurrentPlayer->x) - WholePixel(x)));
    age = 0;
    speed = 0;
  }
  if ((y & ~0xFF) < kTopLimit || age > kLifeFrames) active = 0;
  ++age;
  return 0;
}

int EnemyBulletEntity::Draw() {
  if (!active) return 0;
  using Framework::Rc::TreeImage;
  const int a = mode != kThrownStraight ? 1 : 0;
  SetBlendingMode(2, 255);
  const int32_t r = Framework::Rc::BulletImage[a].cellHeight + drawOffsetY - 1;
  // Adding half a turn to the angle puts the glow behind the bullet, at a distance that grows with
  // drawScale.
  const int tx = static_cast<int>(std::cos(angle + kPi) * drawScale * r) + ActorDrawOffset.x + WholePixel(x);
  const int ty = static_cast<int>(std::sin(angle + kPi) * drawScale * r) + ActorDrawOffset.y + WholePixel(y);
  DrawGraphicRotated(tx, ty, drawScale, angle + kQuarterTurn, TreeImage[4 + (age / 2) % 4].graphic, 1, 0);
  // Blending is restored before the bullet's own picture so that the glow's mode affects the trail
  // alone. The extra quarter turn means that a bullet flying straight up is drawn unrotated.
  SetBlendingMode(0, 0);
  DrawPicture(TreeImage[a].graphic, angle + kQuarterTurn, 0);
  return 0;
}

}  // namespace Game

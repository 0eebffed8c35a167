// Player: steering from the first input control, drops, movement and its picture.
#include "game/entities/player.h"

#include <cstdlib>

#include "engine/korvex.h"
#include "game/entities/bullets.h"
#include "game/framework/application.h"
#include "game/framework/input_control.h"
#include "game/framework/resource_tables.h"

namespace Game {
namespace {

// Update turns the first input control into a velocity, limits it and moves the actor on the map;
// Draw then builds the picture from the resulting position, facing and vy. Construction and Reset
// share one set of defaults. Velocities are in 1/256 pixel, so the starting speed of 512 means 2
// pixels a frame. Animation and glow follow the Application's frame counter, not the player's age.
void SetPlayerDefaults(Player* p) {
  p->active = 1;
  p->vx = p->vy = 0;
  p->maxSpeedX = 5120;
  p->maxRiseSpeed = p->maxFallSpeed = 2560;
  p->drawScale = 2.0;
  p->hitWidth = 28;
  p->hitHeight = 32;
  p->hitOffsetX = p->hitOffsetY = 0;
  p->drawOffsetX = p->drawOffsetY = 0;
  p->facingLeft = p->grounded = 0;
  p->hitFlash = 0;
  p->speed = 512;
  p->timeLeft = 10800;
}

bool Pressed(const Framework::InputControl& input, int slot) {
  return input.buttons[slot].edgeState == Framework::kEdgePressed;
}

}  // namespace

Player::Player() { SetPlayerDefaults(this); }

int Player::Reset() {
  ClearWholePixels();
  // The defaults leave bullets alone, so a pool attached earlier stays attached through a reset.
  SetPlayerDefaults(this);
  return 0;
}

void Player::Steer() {
  const Framework::InputControl& input = TheApplication->inputs[0];
  if (input.buttons[Framework::kInputUp].isDown) {
    vy = -speed;
  } else if (input.buttons[Framework::kInputDown].isDown) {
    vy = speed;
  } else {
    vy = 0;
  }
  // Facing turns on the press edge and is then kept, so the player flies on at twice speed (1024,
  // 4 pixels a frame) with no key held; left wins when both edges fall in one frame.
  if (Pressed(input, Framework::kInputLeft)) {
    facingLeft = 1;
  } else if (Pressed(input, Framework::kInputRight)) {
    facingLeft = 0;
  }
  vx = facingLeft ? -2 * speed : 2 * speed;
  if (Pressed(input, Framework::kInputButton1)) {
    BulletPool::DropPresent(*this, bullets);
    Framework::Rc::PlaySoundEffect(Framework::Rc::Swing32Sound);
  } else if (Pressed(input, Framework::kInputButton2)) {
    BulletPool::DropBomb(bullets, *this);
    Framework::Rc::PlaySoundEffect(Framework::Rc::Swing32Sound);
  }
}

int Player::Update() {
  // Cleared first, so a hit noted after this line still shows in the next Draw.
  hitFlash = 0;
  if (active) Steer();
  ClampVelocity();
  MoveOnMap();
  ++age;
  return 0;
}

// Unsigned: the glow's phase runs on through the frame counter's wrap (2^32 is a
// multiple of its 64-frame cycle).
int Player::GlowStrength(int32_t frameCounter) {
  // Frame 0 gives 256, frame 16 gives 192, frame 32 gives 128, then it climbs again.
  const int phase = static_cast<int>((4u * static_cast<uint32_t>(frameCounter)) % 256u);
  return std::abs(phase - 128) + 128;
}

// A frame count past the int range (negative) keeps to the two cells of its phase, and
// the hit blink lands on the hit cells there too.
int Player::PictureCell(int32_t n) const {
  // At speed 512 the cell changes every 16 frames: n = 20 gives 10240 / 8192 = 1, and a hit makes
  // it 3 because 20 / 4 is odd. The 64-bit product cannot overflow.
  int f = static_cast<int>((static_cast<int64_t>(speed) * n / 8192) % 2);
  if (f < 0) f = -f;
  if (hitFlash && (n / 4) % 2 != 0) f += 2;
  return f;
}

int Player::Draw() {
  using namespace Framework::Rc;
  const int32_t n = TheApplication->frameCounter;
  const double s = drawScale;
  const int32_t px = PictureX(), py = PictureY();
  const int f = PictureCell(n);
  int32_t ahead1 = static_cast<int32_t>(s * 32.0), ahead2 = static_cast<int32_t>(s * 40.0);
  if (facingLeft) {
    ahead1 = -ahead1;
    ahead2 = -ahead2;
  }
  const int32_t lift = vy > 0 ? static_cast<int32_t>(s * 8.0) : vy < 0 ? static_cast<int32_t>(s * -8.0) : 0;

  SetBlendingMode(2, GlowStrength(n));
  SetDrawTint(255, 0, 0);
  DrawGraphicRotated(px + ahead2, py + lift, 2 * s, 0.0, SnowImage[0].graphic, 1, facingLeft);
  // Tint and blending outlast the glow's draw; left set, they would colour the pictures below.
  SetDrawTint(255, 255, 255);
  SetBlendingMode(0, 0);
  DrawLineSegment(px, py, px + ahead1, py + lift, MakeScreenColor(255, 255, 255), 1);
  DrawGraphicRotated(px + ahead1, py + lift, s, 0.0, Player2Image[f].graphic, 1, facingLeft);
  DrawGraphicRotated(px, py, s, 0.0, Player1Image[f].graphic, 1, facingLeft);
  DrawPlayerHitBoxes(*this);
  return 0;
}

}  // namespace Game

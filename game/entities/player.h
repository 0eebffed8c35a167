// The character the player steers: flies sideways in the direction it faces, climbs and
// sinks while up or down is held, drops presents (button 1) and bombs (button 2).
#pragma once
#include "game/entities/actor.h"

class BulletPool;

namespace Game {

class Player : public Actor {
 public:
  Player();
  int Reset() override;
  int Update() override;
  int Draw() override;
  // The glow's add strength at the Application's frame counter: 128 to 256 and back
  // every 64 frames.
  static int GlowStrength(int32_t frameCounter);
  // The picture cell at a frame: the animation frame 0 or 1, plus 2 in the hit blink.
  int PictureCell(int32_t frameCounter) const;

  int32_t speed = 512;
  int32_t timeLeft = 10800;
  uint8_t hitFlash = 0;
  BulletPool* bullets = nullptr;  // not owned

 private:
  void Steer();
};

}  // namespace Game

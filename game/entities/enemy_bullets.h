// What people throw as they leave: it flies along an angle, faster every frame, through
// the map; an aimed one turns toward the player once after a delay.
#pragma once
#include "game/entities/actor.h"

namespace Game {

// Values of EnemyBulletEntity::mode.
constexpr int32_t kThrownStraight = 0;
constexpr int32_t kAimedWaiting = 1;
constexpr int32_t kAimedTurned = 2;

class EnemyBulletEntity : public Actor {
 public:
  EnemyBulletEntity();
  int Reset() override;
  int Update() override;
  int Draw() override;

  int32_t mode = kThrownStraight;
  double angle = 0.0;  // radians: 0 right, positive turns down
  int32_t speed = 0;
  int32_t reaimDelay = 120;
};

}  // namespace Game

class EnemyBulletPool {
 public:
  static constexpr int kSize = 16;

  EnemyBulletPool() = default;

  int32_t throwsPerCall = 1;
  Game::EnemyBulletEntity entries[kSize];
};

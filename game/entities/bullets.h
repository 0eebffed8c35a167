// What the player drops: bombs and presents that fall, bounce and slide, and the two
// bursts they turn into (explosion, opened present), all in one pool of 64.
#pragma once
#include "game/entities/actor.h"

namespace Game {

class EnemyBulletEntity;

// Values of BulletEntity::kind.
constexpr int32_t kBomb = 0;
constexpr int32_t kExplosion = 1;
constexpr int32_t kPresent = 2;
constexpr int32_t kOpenedPresent = 3;

class BulletEntity : public Actor {
 public:
  BulletEntity();
  int Reset() override;
  int Update() override;
  int Draw() override;
  // Turns the entry into an opened present (flag set) or an explosion (flag clear).
  static void StartBurst(BulletEntity& entry, bool openedPresent);

  int32_t kind = kBomb;
  int32_t variant = 0;
};

}  // namespace Game

class BulletPool {
 public:
  static constexpr int kSize = 64;

  explicit BulletPool(double inertia);
  static void DropBomb(BulletPool* pool, const Game::Player& player);
  static void DropPresent(const Game::Player& player, BulletPool* pool);
  // Cuts a bomb's fuse or opens a present; bursts and indexes above 63 are left alone.
  static void Detonate(int index, BulletPool* pool);
  // An explosion where the enemy bullet is.
  static void ExplodeAt(BulletPool* pool, const Game::EnemyBulletEntity& enemyBullet);

  double dropInertia;
  int32_t dropsPerPress = 1;
  Game::BulletEntity entries[kSize];

 private:
  void Drop(const Game::Player& player, int32_t kind);
};

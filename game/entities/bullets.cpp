// Bombs, presents, explosions and opened presents.
#include "game/entities/bullets.h"

#include <initializer_list>

#include "engine/korvex.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/player.h"
#include "game/entities/stage_map.h"
#include "game/framework/rc_loader.h"
#include "game/framework/resource_tables.h"

namespace Game {
namespace {

constexpr int32_t kBombFuse = 180;
constexpr int32_t kDetonatedFuse = 170;
constexpr int32_t kExplosionLife = 16;
constexpr int32_t kOpenedPresentLife = 32;
constexpr int32_t kPresentLife = 300;

}  // namespace

BulletEntity::BulletEntity() { Reset(); }

int BulletEntity::Reset() {
  ClearForReset();
  bounce = 0.5;
  drawScale = 1.0;
  maxSpeedX = maxRiseSpeed = maxFallSpeed = 2560;
  hitWidth = hitHeight = 14;
  return 0;
}

// Position and variant are kept, so the burst appears where the entry was. The hit size is set to
// the doubled picture scale: 96 for an opened present, 56 for an explosion.
void BulletEntity::StartBurst(BulletEntity& entry, bool openedPresent) {
  entry.drawScale = 2.0;
  entry.hitWidth = entry.hitHeight = static_cast<int32_t>(2.0 * (openedPresent ? 48 : 28));
  entry.vx = entry.vy = 0;
  entry.age = 0;
  entry.active = 1;
  entry.kind = openedPresent ? kOpenedPresent : kExplosion;
  Framework::Rc::PlaySoundEffect(openedPresent ? Framework::Rc::Bell02Sound : Framework::Rc::Bom27aSound);
}

int BulletEntity::Update() {
  if (!active) return 0;
  // Bursts stay where they began. Gravity comes before MoveOnMap so that a resting entry is
  // pressed down and remains grounded. Friction then takes a quarter of vx per frame, and integer
  // division brings small speeds to zero: 3, 2, 1, 0.
  if (kind == kBomb || kind == kPresent) {
    vy += 32;
    ClampVelocity();
    MoveOnMap();
    if (grounded) vx = 3 * vx / 4;
  }
  // More than 32 pixels below the map the entry is freed quietly, so a bomb that falls out does
  // not explode.
  if (CurrentStageMap && WholePixel(y) > CurrentStageMap->heightPixels + 32) {
    active = 0;
    ++age;
    return 0;
  }
  if (kind == kBomb) {
    // The entry becomes an explosion in place, without needing a second slot. The age restarts at
    // 0 and is counted to 1 in this same call.
    if (age > kBombFuse) {
      drawScale = 2.0;
      hitWidth = hitHeight = 56;
      vx = vy = 0;
      kind = kExplosion;
      age = 0;
      active = 1;
      Framework::Rc::PlaySoundEffect(Framework::Rc::Bom27aSound);
    }
    ++age;
    return 0;
  }
  // A present that runs out of time just disappears. It becomes an opened present through
  // Detonate.
  if ((kind == kExplosion && age > kExplosionLife) || (kind == kOpenedPresent && age > kOpenedPresentLife) ||
      (kind == kPresent && age > kPresentLife)) {
    active = 0;
  }
  ++age;
  return 0;
}

int BulletEntity::Draw() {
  if (!active) return 0;
  using Framework::Rc::BulletImage;
  switch (kind) {
    case kBomb:
      // Two cells alternate every 4 frames, and another pair takes over after age 120. At age 125,
      // 31 % 2 + 2 selects cell 3.
      DrawPicture(BulletImage[(age / 4) % 2 + (age > 120 ? 2 : 0)].graphic, 0.0, 0);
      break;
    case kExplosion:
      // The eight blast cells cover ages 0 to 15. An explosion lives slightly longer than that, so
      // the test keeps the index inside those cells.
      if (age / 2 < 8) DrawPicture(Framework::Rc::BlastImage[age / 2].graphic, 0.0, 0);
      break;
    case kPresent:
      // After age 180 the present blinks, hidden and shown for 4 frames in turn: ages 184 to 187
      // are skipped and 188 to 191 drawn.
      if (age > 180 && (age / 4) % 2 == 0) break;
      DrawPicture(BulletImage[4 + variant % 4].graphic, 0.0, 0);
      break;
    case kOpenedPresent: {
      const uint32_t white = MakeScreenColor(255, 255, 255);
      // Three rings grow at different rates, and each is dropped once its radius passes 64. At age
      // 20 the radius of 80 is skipped while 60 and 40 are drawn.
      for (int32_t factor : {4, 3, 2}) {
        if (factor * age <= 64) DrawCircleAt(PictureX(), PictureY(), factor * age, white, 0);
      }
      break;
    }
  }
  return 0;
}

}  // namespace Game

BulletPool::BulletPool(double inertia) : dropInertia(inertia) {}

void BulletPool::Drop(const Game::Player& player, int32_t kind) {
  for (int i = 0; i < dropsPerPress; ++i) {
    Game::BulletEntity* e = Game::FirstInactive(entries);
    if (!e) continue;
    // The drop inherits a share of the player's velocity. A bomb also gets 768, or 3 pixels per
    // frame, downward.
    const int32_t newVy = static_cast<int32_t>(player.vy * dropInertia) + (kind == Game::kBomb ? 768 : 0);
    const int32_t newVx = static_cast<int32_t>(player.vx * dropInertia);
    // Reset clears active, velocity and the whole pixels, so it has to come before the values set
    // below.
    e->Reset();
    e->PlaceAtPixel(Game::Actor::WholePixel(player.x), Game::Actor::WholePixel(player.y));
    e->vx = newVx;
    e->vy = newVy;
    e->kind = kind;
    e->variant = GetRandomUpTo(3);
    e->active = 1;
  }
}

void BulletPool::DropBomb(BulletPool* pool, const Game::Player& player) {
  if (pool) pool->Drop(player, Game::kBomb);
}

void BulletPool::DropPresent(const Game::Player& player, BulletPool* pool) {
  if (pool) pool->Drop(player, Game::kPresent);
}

void BulletPool::Detonate(int index, BulletPool* pool) {
  if (!pool || index < 0 || index >= kSize) return;
  Game::BulletEntity& e = pool->entries[index];
  if (e.kind == Game::kBomb) {
    // The fuse can be shortened but not lengthened. A bomb set to age 170 bursts on its twelfth
    // update, when age 181 passes the limit of 180. The index should name a live entry, as active
    // is not tested here.
    if (e.age < Game::kDetonatedFuse) e.age = Game::kDetonatedFuse;
  } else if (e.kind == Game::kPresent) {
    Game::BulletEntity::StartBurst(e, true);
  }
}

void BulletPool::ExplodeAt(BulletPool* pool, const Game::EnemyBulletEntity& enemyBullet) {
  Game::BulletEntity* e = pool ? Game::FirstInactive(pool->entries) : nullptr;
  if (!e) return;
  e->Reset();
  e->PlaceAtPixel(Game::Actor::WholePixel(enemyBullet.x), Game::Actor::WholePixel(enemyBullet.y));
  e->vx = e->vy = 0;
  e->kind = Game::kBomb;
  e->variant = GetRandomUpTo(3);
  e->active = 1;
  // StartBurst replaces the kind and the size and scale that Reset gave, so it must run last.
  Game::BulletEntity::StartBurst(*e, false);
}

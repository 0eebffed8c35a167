// Snow flakes: random spawn, random sideways walk, removal below the area.
#include "game/entities/snow.h"

#include "engine/korvex.h"
#include "game/entities/stage_map.h"
#include "game/framework/application.h"
#include "game/framework/resource_tables.h"

namespace Game {
namespace Effect {

// SnowPool reuses a fixed array of flakes: Step spawns into inactive entries at intervals, then
// updates the active ones, and a flake frees its entry by clearing active once it has fallen past
// the area. The pool's Draw sets the blending once for all flakes, and a flake's own Draw relies
// on it.
SnowEntity::SnowEntity() { Reset(); }

int SnowEntity::Reset() {
  ClearForReset();
  drawScale = 1.0;
  maxSpeedX = 768;
  maxRiseSpeed = maxFallSpeed = 512;
  hitWidth = hitHeight = 16;
  return 0;
}

int32_t SnowEntity::AreaWidth() const {
  return boundToStage && CurrentStageMap ? CurrentStageMap->widthPixels : TheApplication->screenWidth;
}

int32_t SnowEntity::AreaHeight() const {
  return boundToStage && CurrentStageMap ? CurrentStageMap->heightPixels : TheApplication->screenHeight;
}

int SnowEntity::Spawn(SnowEntity& flake) {
  flake.Reset();
  const int a = GetRandomUpTo(32);
  const int pixelX = GetRandomUpTo(flake.AreaWidth());
  const int pixelY = -GetRandomUpTo(64);
  flake.PlaceAtPixel(pixelX, pixelY);
  // One random value sets speed and size, so larger flakes start faster: a = 0 gives 256 at scale
  // 0.5, a = 16 gives 512 at 0.75.
  flake.vy = (a + 16) * 16;
  flake.vx = 0;
  flake.active = 1;
  flake.drawScale = (a + 32) * 0.015625;
  return 0;
}

int SnowEntity::Update() {
  if (!active) return 0;
  vx += GetRandomUpTo(16) - 8;
  ClampVelocity();
  y += vy;
  x += vx;
  if (WholePixel(y) > AreaHeight() + 32) active = 0;
  ++age;
  return 0;
}

int SnowEntity::Draw() {
  if (!active) return 0;
  DrawPicture(Framework::Rc::SnowImage[0].graphic, 0.0, facingLeft);
  return 0;
}

}  // namespace Effect
}  // namespace Game

void SnowPool::Step(SnowPool* pool) {
  // A batch comes every spawnInterval + 1 steps: an interval of 3 counts 2, 1, 0, -1, and 0 spawns
  // on every step.
  if (--pool->spawnCountdown < 0) {
    for (int i = 0; i < pool->spawnsPerInterval; ++i) {
      Game::Effect::SnowEntity* flake = Game::FirstInactive(pool->entries);
      // With all entries active the spawn is dropped, not queued.
      if (flake) Game::Effect::SnowEntity::Spawn(*flake);
    }
    pool->spawnCountdown = pool->spawnInterval;
  }
  for (Game::Effect::SnowEntity& flake : pool->entries) {
    if (flake.active) flake.Update();
  }
}

void SnowPool::Draw(SnowPool* pool) {
  SetBlendingMode(2, 255);
  for (Game::Effect::SnowEntity& flake : pool->entries) {
    if (flake.active) flake.Draw();
  }
  SetBlendingMode(0, 0);
}

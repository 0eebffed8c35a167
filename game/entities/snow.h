// Falling snow over the title and every stage: 256 flakes that spawn above the area,
// drift sideways at random and are drawn additively. They touch nothing.
#pragma once
#include "game/entities/actor.h"

namespace Game {
namespace Effect {

class SnowEntity : public Actor {
 public:
  SnowEntity();
  int Reset() override;
  int Update() override;
  int Draw() override;
  static int Spawn(SnowEntity& flake);

  // Spread over the stage map (when there is one) instead of the screen.
  uint8_t boundToStage = 1;

 private:
  // Spawn width and fall limit of the flake's binding, in pixels.
  int32_t AreaWidth() const;
  int32_t AreaHeight() const;
};

}  // namespace Effect
}  // namespace Game

class SnowPool {
 public:
  static constexpr int kSize = 256;

  SnowPool() = default;
  static void Step(SnowPool* pool);
  static void Draw(SnowPool* pool);

  int32_t spawnCountdown = 0;
  int32_t spawnInterval = 0;
  int32_t spawnsPerInterval = 0;
  Game::Effect::SnowEntity entries[kSize];
};

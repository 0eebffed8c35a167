// The people: they walk the ground, pair up with someone of the other picture set, split
// up, leave after 30 seconds, and may throw something as they leave.
#pragma once
#include "game/entities/actor.h"

class StageMap;

namespace Game {

// Values of PersonEntity::coupleState.
constexpr int32_t kUnpaired = 0;
constexpr int32_t kCoupleMember = 1;
constexpr int32_t kLeftAlone = 2;

class PersonEntity : public Actor {
 public:
  PersonEntity();
  int Reset() override;
  int Update() override;
  int Draw() override;
  static int Spawn(int32_t pixelX, int32_t pixelY, uint8_t pictureSet, PersonEntity& person);
  // Launches an enemy bullet from the person: aimed (later turning to the player) or
  // straight up.
  static void Throw(const PersonEntity& person, bool aimed);

  int32_t coupleState = kUnpaired;
  uint8_t pictureSet = 0;
  uint8_t walking = 0;
  int32_t walkSpeed = 256;
  uint8_t blownAway = 0;
  int32_t partner = -1;

 private:
  void Leave();
};

}  // namespace Game

class PersonPool {
 public:
  static constexpr int kSize = 64;

  PersonPool() = default;
  static void Step(PersonPool* pool);
  static void SpawnOne(PersonPool* pool);
  static void MakeCouple(int n, int m, PersonPool* pool);

  int32_t spawnCountdown = 0;
  int32_t spawnInterval = 0;
  int32_t spawnsPerInterval = 0;
  StageMap* stageMap = nullptr;  // not owned
  Game::PersonEntity entries[kSize];

 private:
  void PairAndSplit();
};

// One stage: the map and the entity pools, the wait for the start, 180 seconds of play,
// every hit between drops, people, thrown objects and the player, the score and the
// combo, and the result revealed in steps. A new best score is saved on destruction.
#pragma once
#include <cstdint>
#include <memory>

#include "game/framework/scene_base.h"

class StageMap;
class BulletPool;
class EnemyBulletPool;
class PersonPool;
class SnowPool;
namespace Game {
class Player;
}

namespace Scene {

// hitCounts: explosion hits on an unpaired person, a couple member, a left-alone person,
// then present hits on the same three.
constexpr int kHitCountSlots = 6;
constexpr int kPresentHitBase = 3;

// One axis of the camera: the offset at which the stage is drawn, from the screen's
// size, the offset that centres the player, the stage's size and the margin that may
// show beyond the stage's edge.
int CameraOffset(int screen, int centred, int stageSize, int margin);

class GamePlay : public Framework::SceneBase {
 public:
  GamePlay(int stage, int spawnOffset, double dropInertia);
  ~GamePlay() override;
  Framework::SceneBase* Update() override;
  void Draw() override;
  void DrawResult();

  // The parts of one frame, in the order Update runs them after the entities moved.
  void HitPeopleWithDrops();
  void HitPlayerWithThrownObjects();
  void HitDropsWithBursts();
  void StepPhase();

  uint8_t noTimePenalty = 0;
  std::unique_ptr<StageMap> stageMap;
  std::unique_ptr<Game::Player> player;
  std::unique_ptr<BulletPool> bullets;
  std::unique_ptr<EnemyBulletPool> enemyBullets;
  std::unique_ptr<PersonPool> people;
  std::unique_ptr<SnowPool> snow;
  int32_t score = 0;
  int32_t shownScore = 0;
  int32_t combo = 0;
  int32_t shownCombo = 0;
  int32_t hitCounts[kHitCountSlots] = {};
  int32_t timeLimitSeconds = 180;
  uint8_t started = 0;
  uint8_t timeUp = 0;
  int32_t resultStep = 0;
  int32_t stepFrames = 0;

 private:
  void MoveEntities();
  void SetUpCamera() const;
  void DrawBanners();
  void DrawTimeAndScore();
};

}  // namespace Scene

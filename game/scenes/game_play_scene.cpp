/*
 * Runs one stage as a per-frame pipeline: entities move, the hit passes change score, combo and
 * remaining time, and StepPhase then starts the stage, ends it or advances the result. The hit
 * passes share the bullet pool, where a slot's kind tells bombs, falling presents and bursts
 * apart. started and timeUp gate what counts, and since StepPhase runs last, the hits of the frame
 * that uses up the time are still settled as play. The shown score and combo trail the real ones.
 */
#include "game/scenes/game_play_scene.h"

#include <algorithm>

#include "engine/korvex.h"
#include "game/entities/actor.h"
#include "game/entities/bullets.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/people.h"
#include "game/entities/player.h"
#include "game/entities/snow.h"
#include "game/entities/stage_map.h"
#include "game/framework/application.h"
#include "game/framework/file_failure.h"
#include "game/framework/resource_tables.h"
#include "game/framework/scene_base.h"
#include "game/scenes/level_setting_scene.h"
#include "game/scenes/scene_common.h"

namespace Scene {

namespace {

constexpr int kFadeOut = 4;
constexpr int kFadeIn = 8;
constexpr int kSnowWarmUpSteps = 512;
constexpr int kFramesPerSecond = 60;
// Penalties are in frames of play time: at 60 frames per second a thrown object costs 10 seconds,
// and a blast 1 second.
constexpr int kThrownHitPenalty = 600;
constexpr int kBlastHitPenalty = 60;
constexpr int kComboLoss = 5;
constexpr int kComboGain = 20;
constexpr int kCoupleBonus = 100;
constexpr int kResultStepFrames = 120;
constexpr int kLastAutoStep = 3;
constexpr int kLeavingStep = 4;
constexpr int kScoreGlide = 17;
constexpr int kComboGlide = 3;

// Moves a shown value toward the real one by at most `step`.
int32_t Glide(int32_t shown, int32_t real, int32_t step) {
  // With a step of 17, a shown 0 climbs to a real 100 as 17, 34, 51, 68, 85, 100: the last stretch
  // lands exactly, so the value does not swing around its target.
  if (shown < real - step) return shown + step;
  if (shown > real + step) return shown - step;
  return real;
}

// Clearing walking takes the person out of HitPeopleWithDrops, so an explosion that lasts several
// frames does not count the same person again while the flag stays clear.
void KnockAway(Game::PersonEntity& person) {
  person.walking = 0;
  person.age = 0;
  person.blownAway = 1;
  person.vx = GetRandomUpTo(1536) - 768;
  person.vy = -768;
}

void ReceivePresent(Game::PersonEntity& person) {
  person.walking = 0;
  person.age = 0;
  person.blownAway = 0;
  person.vx = 0;
  person.vy = 0;
}

}  // namespace

GamePlay::GamePlay(int stage, int spawnOffset, double dropInertia) {
  Framework::Rc::PlayBgm(nullptr);
  SetDefaultFontSize(16);
  SetDefaultFontType(0);
  // The stage is a divisor below, so it must be at least 1.
  stage = std::max(stage, 1);

  stageMap = std::make_unique<StageMap>();
  if (stageMap->Load(stage) != 0) {
    // The stage cannot be played: the player is told which file, then the program ends.
    char path[256];
    StageMap::FormatLevelPath(stage, path, sizeof path);
    Framework::ReportUnreadFile(path);
    TheApplication->mainLoopRunning = false;
    // Leaves player null, which Update takes as the sign that there is no stage to run.
    return;
  }
  CurrentStageMap = stageMap.get();

  bullets = std::make_unique<BulletPool>(dropInertia);
  enemyBullets = std::make_unique<EnemyBulletPool>();
  people = std::make_unique<PersonPool>();
  people->stageMap = stageMap.get();
  CurrentEnemyBulletPool = enemyBullets.get();
  people->spawnsPerInterval = 1;
  // With offset 0, stage 1 gives 120 and stage 3 gives 80; offset 90 at stage 1 gives 300. Later
  // stages and lower offsets shorten the interval.
  people->spawnInterval = (spawnOffset + 60) / stage + spawnOffset + 60;
  // Stage 1 gives 96 and stage 5 gives 224; stage 6 would reach 256, which wraps to 0 in a uint8_t
  // without the cap.
  PersonThrowChance = static_cast<uint8_t>(std::min(255, (stage + 2) * 32));

  player = std::make_unique<Game::Player>();
  player->bullets = bullets.get();
  player->timeLeft = timeLimitSeconds * kFramesPerSecond;
  CurrentPlayer = player.get();
  int32_t startX = 0, startY = 0;
  stageMap->FindPlayerStart(&startX, &startY);
  player->PlaceAtPixel(startX, startY);

  snow = std::make_unique<SnowPool>();
  // Falls from 25 at stage 1 to 5 at stage 5, and stays positive only up to there.
  snow->spawnInterval = 30 - 5 * stage;
  snow->spawnsPerInterval = 1;
  for (int i = 0; i < kSnowWarmUpSteps; ++i) SnowPool::Step(snow.get());
}

GamePlay::~GamePlay() {
  Framework::Application& app = *TheApplication;
  if (score > app.highScore && !app.SaveHighScore(score)) app.ReportUnsavedSettings();
  // Users go before what they point to: the player holds the bullet pool and the people hold the
  // map as raw pointers.
  snow.reset();
  player.reset();
  people.reset();
  enemyBullets.reset();
  bullets.reset();
  stageMap.reset();
}

void GamePlay::MoveEntities() {
  // People wait for the start but keep moving after time-up, when the player stands still; drops,
  // thrown objects and snow move in every phase.
  if (started) {
    if (!timeUp) player->Update();
    PersonPool::Step(people.get());
  }
  for (auto& drop : bullets->entries)
    if (drop.active) drop.Update();
  for (auto& thrown : enemyBullets->entries)
    if (thrown.active) thrown.Update();
  SnowPool::Step(snow.get());
}

// Explosions and falling presents against walking people, scored in drop order and,
// within a drop, in person order.
void GamePlay::HitPeopleWithDrops() {
  const bool scoring = started && !timeUp;
  for (int f = 0; f < BulletPool::kSize; ++f) {
    Game::BulletEntity& drop = bullets->entries[f];
    if (!drop.active || (drop.kind != Game::kExplosion && drop.kind != Game::kPresent)) continue;
    const bool explosion = drop.kind == Game::kExplosion;
    int hits = 0;
    for (auto& person : people->entries) {
      if (!person.active || !person.walking || !Game::ActorsOverlap(drop, person)) continue;
      ++hits;
      const int32_t state = person.coupleState;
      // The state must stay within 0 to 2, as each kind of drop has three slots: a present on
      // state 1 counts in slot 3 + 1 = 4.
      if (!timeUp) ++hitCounts[(explosion ? 0 : kPresentHitBase) + state];
      if (explosion) {
        if (state == Game::kUnpaired) {
          combo = std::max(0, combo - kComboLoss);
        } else if (scoring) {
          // A combo of 40 makes this hit worth 140 and is not used up by it.
          score += combo + kCoupleBonus;
        }
        KnockAway(person);
      } else if (state == Game::kCoupleMember) {
        // The person keeps walking: a present given to a couple member only costs combo.
        combo = std::max(0, combo - kComboLoss);
      } else {
        combo += kComboGain;
        ReceivePresent(person);
      }
    }
    // Waits until all people are checked, so one present can reach several of them in the same
    // frame.
    if (!explosion && hits > 0) BulletPool::Detonate(f, bullets.get());
  }
}

void GamePlay::HitPlayerWithThrownObjects() {
  if (!player->active || player->timeLeft <= 0) return;
  for (auto& thrown : enemyBullets->entries) {
    if (!thrown.active || !Game::ActorsOverlap(thrown, *player)) continue;
    // Several hits in one frame may take timeLeft below zero, as 300 - 600 = -300; StepPhase takes
    // that as time-up and Update then clamps it to 0.
    if (!noTimePenalty) player->timeLeft -= kThrownHitPenalty;
    player->hitFlash = 1;
    thrown.active = 0;
    BulletPool::ExplodeAt(bullets.get(), thrown);
  }
}

// Explosions set off bombs and destroy falling presents, opened presents swallow bombs,
// and explosions cost the player time while the stage runs.
void GamePlay::HitDropsWithBursts() {
  for (int f = 0; f < BulletPool::kSize; ++f) {
    Game::BulletEntity& burst = bullets->entries[f];
    if (!burst.active || (burst.kind != Game::kExplosion && burst.kind != Game::kOpenedPresent)) continue;
    const bool explosion = burst.kind == Game::kExplosion;
    for (int k = 0; k < BulletPool::kSize; ++k) {
      Game::BulletEntity& other = bullets->entries[k];
      // A burst also meets itself here, but its kind matches none of the branches below.
      if (!other.active || !Game::ActorsOverlap(burst, other)) continue;
      if (explosion && other.kind == Game::kBomb) {
        BulletPool::Detonate(k, bullets.get());
      } else if (explosion && other.kind == Game::kPresent) {
        other.active = 0;
      } else if (!explosion && other.kind == Game::kBomb) {
        other.active = 0;
      }
    }
    if (explosion && started && !timeUp && Game::ActorsOverlap(burst, *player)) {
      // Nothing here ends the burst, so each explosion charges again in every frame of overlap:
      // five frames cost 300, or 5 seconds.
      if (!noTimePenalty) player->timeLeft -= kBlastHitPenalty;
      player->hitFlash = 1;
    }
  }
}

void GamePlay::StepPhase() {
  if (!started) {
    if (!Pressed(Framework::kInputButton1)) return;
    Framework::Rc::PlayBgm(&Framework::Rc::CarolsongMusic);
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
    started = 1;
    stepFrames = 0;
    return;
  }
  if (!timeUp) {
    // A frame that brings the count from 1 to 0 still belongs to play; the next one ends it.
    if (--player->timeLeft >= 0) return;
    timeUp = 1;
    stepFrames = 0;
    // The player is no longer updated, and so would never clear a flash of this frame's
    // hit: it would go on over the whole result.
    player->hitFlash = 0;
    Framework::Rc::PlayBgm(nullptr);
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
    return;
  }
  // Without a press, steps 0, 1 and 2 last 120 frames each; step 3 holds until button 1, so the
  // full result stays up.
  if (!Pressed(Framework::kInputButton1) && !(resultStep < kLastAutoStep && stepFrames >= kResultStepFrames)) return;
  ++resultStep;
  stepFrames = 0;
  if (resultStep == kLeavingStep) {
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor33Sound);
    leaving = 1;
  } else {
    Framework::Rc::PlaySoundEffect(Framework::Rc::Cursor18Sound);
  }
}

Framework::SceneBase* GamePlay::Update() {
  if (!player) return this;  // the stage never loaded; the program is ending
  MoveEntities();
  HitPeopleWithDrops();
  HitPlayerWithThrownObjects();
  HitDropsWithBursts();
  StepPhase();
  player->timeLeft = std::max(player->timeLeft, 0);
  shownScore = Glide(shownScore, score, kScoreGlide);
  shownCombo = Glide(shownCombo, combo, kComboGlide);
  Framework::SceneBase* next =
      FinishUpdate(*this, kFadeOut, kFadeIn, []() -> Framework::SceneBase* { return new LevelSetting(); });
  // FinishUpdate has already run, so it must leave this scene alive even when it returns a
  // successor.
  stepFrames = Framework::NextFrameCount(stepFrames);
  return next;
}

}  // namespace Scene

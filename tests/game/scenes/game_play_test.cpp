// The game-play scene's rules on a small test stage: set-up values, the wait for the
// start, the hit passes with score and combo, time penalties, the 10800-frame stage,
// the result steps, the hand-over and the saved best score.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "game/entities/bullets.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/people.h"
#include "game/entities/player.h"
#include "game/entities/snow.h"
#include "game/entities/stage_map.h"
#include "game/scenes/game_play_scene.h"
#include "game/scenes/level_setting_scene.h"
#include "tests/game/scenes/scene_fixture.h"
#include "tests/game/support/message_box_watch.h"

using namespace scenetest;
using Framework::SceneBase;
using Scene::GamePlay;

namespace {

constexpr int kFloorY = (StageFolder::kHeight - 1) * 32;

class GamePlayTest : public SceneFixture {
 protected:
  void SetUp() override {
    SceneFixture::SetUp();
    stages_ = std::make_unique<StageFolder>();
    game_ = std::make_unique<GamePlay>(1, 0, 0.2);
    ASSERT_TRUE(game_->player);
    // Rule tests place their own actors: clear what the warm-up made.
    for (auto& p : game_->people->entries) p.active = 0;
  }
  void TearDown() override {
    game_.reset();
    stages_.reset();
    SceneFixture::TearDown();
  }

  Game::PersonEntity& Person(int index, int32_t state, int x, int y = kFloorY - 32) {
    Game::PersonEntity& p = game_->people->entries[index];
    p.Reset();
    p.active = 1;
    p.walking = 1;
    p.coupleState = state;
    p.PlaceAtPixel(x, y);
    return p;
  }
  Game::BulletEntity& Drop(int index, int32_t kind, int x, int y = kFloorY - 32) {
    Game::BulletEntity& d = game_->bullets->entries[index];
    d.Reset();
    d.active = 1;
    d.kind = kind;
    d.PlaceAtPixel(x, y);
    if (kind == Game::kExplosion) d.hitWidth = d.hitHeight = 56;
    if (kind == Game::kOpenedPresent) d.hitWidth = d.hitHeight = 96;
    return d;
  }
  void Start() {
    Frame(game_.get(), kButton1);
    Frame(game_.get());
  }

  std::unique_ptr<StageFolder> stages_;
  std::unique_ptr<GamePlay> game_;
};

}  // namespace

TEST_F(GamePlayTest, SetUpFollowsTheStageAndTheOptions) {
  EXPECT_EQ(game_->people->spawnInterval, 120);
  EXPECT_EQ(PersonThrowChance, 96);
  EXPECT_EQ(game_->snow->spawnInterval, 25);
  EXPECT_EQ(game_->player->timeLeft, 10800);
  EXPECT_EQ(game_->player->x >> 8, StageFolder::kStartColumn * 32 + 16);
  EXPECT_EQ(game_->player->y >> 8, StageFolder::kStartRow * 32 + 16);
  EXPECT_EQ(CurrentPlayer, game_->player.get());
  EXPECT_EQ(CurrentStageMap, game_->stageMap.get());

  struct Case {
    int stage, offset, interval, throwChance, snowInterval;
  };
  for (const Case& c : {Case{0, 0, 120, 96, 25}, Case{2, 90, 225, 128, 20}, Case{5, 0, 72, 224, 5},
                        Case{4, 30, 112, 192, 10}}) {
    GamePlay g(c.stage, c.offset, 0.0);
    EXPECT_EQ(g.people->spawnInterval, c.interval) << c.stage << " " << c.offset;
    EXPECT_EQ(PersonThrowChance, c.throwChance);
    EXPECT_EQ(g.snow->spawnInterval, c.snowInterval);
  }
}

TEST_F(GamePlayTest, AMissingStageEndsTheProgramWithoutPools) {
  MessageBoxWatch watch;  // the box naming the file is closed as a player would
  GamePlay missing(9, 0, 0.2);  // no 09.fmf
  ASSERT_EQ(watch.Boxes().size(), 1u);
  EXPECT_FALSE(app_.mainLoopRunning);
  EXPECT_FALSE(missing.player);
  EXPECT_FALSE(missing.people);
  EXPECT_EQ(missing.Update(), &missing);
}

TEST_F(GamePlayTest, NothingMovesForThePlayerUntilButtonOneStartsTheClock) {
  const int32_t x = game_->player->x;
  for (int n = 0; n < 300; ++n) Frame(game_.get(), n % 2 ? kButton2 : 0);
  EXPECT_EQ(game_->player->x, x);
  for (const auto& p : game_->people->entries) EXPECT_FALSE(p.active);
  for (const auto& d : game_->bullets->entries) EXPECT_FALSE(d.active);
  EXPECT_EQ(game_->player->timeLeft, 10800);

  Frame(game_.get(), kButton1);
  EXPECT_TRUE(game_->started);
  EXPECT_EQ(game_->player->timeLeft, 10800);
  Frame(game_.get(), kButton1);  // still held: no present
  for (const auto& d : game_->bullets->entries) EXPECT_FALSE(d.active);
  EXPECT_EQ(game_->player->timeLeft, 10799);
}

TEST_F(GamePlayTest, DropsScoreByPersonStateInDropAndPersonOrder) {
  game_->started = 1;
  // A present over an unpaired person and a couple member: +20 then -5, and it opens.
  Drop(0, Game::kPresent, 100);
  Person(0, Game::kUnpaired, 100);
  Person(1, Game::kCoupleMember, 104);
  // A later explosion over another couple member scores the raised combo + 100.
  Drop(1, Game::kExplosion, 400);
  Person(2, Game::kCoupleMember, 400);
  Person(3, Game::kLeftAlone, 410);
  game_->HitPeopleWithDrops();
  EXPECT_EQ(game_->combo, 15);
  EXPECT_EQ(game_->score, 2 * (15 + 100));
  EXPECT_EQ(game_->bullets->entries[0].kind, Game::kOpenedPresent);
  EXPECT_FALSE(game_->people->entries[0].walking);
  EXPECT_EQ(game_->people->entries[0].blownAway, 0);
  EXPECT_TRUE(game_->people->entries[1].walking);  // a couple member ignores presents
  EXPECT_EQ(game_->people->entries[2].blownAway, 1);
  EXPECT_EQ(game_->people->entries[2].vy, -768);
  const int32_t counts[6] = {0, 1, 1, 1, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(game_->hitCounts[i], counts[i]) << i;

  game_->HitPeopleWithDrops();  // people no longer walking are not hit again
  EXPECT_EQ(game_->score, 230);
}

TEST_F(GamePlayTest, AfterTheTimeIsUpOnlyTheComboChanges) {
  game_->started = 1;
  game_->timeUp = 1;
  game_->combo = 3;
  Drop(0, Game::kExplosion, 100);
  Person(0, Game::kUnpaired, 100);
  Person(1, Game::kCoupleMember, 110);
  Drop(1, Game::kPresent, 400);
  Person(2, Game::kLeftAlone, 400);
  game_->HitPeopleWithDrops();
  EXPECT_EQ(game_->combo, 20);  // 3 - 5 stops at 0, then + 20
  EXPECT_EQ(game_->score, 0);
  for (int c : game_->hitCounts) EXPECT_EQ(c, 0);
}

// The tally a played stage showed: five presents, one of them landing on an unpaired
// person and a couple member at once. The hit table counts every person a present
// touched (six), the combo is five gifts less one couple hit (95, shown as +195 beside
// the score), and the score stays 0 because only bombs on couples score.
TEST_F(GamePlayTest, PresentHitsCountEveryPersonTouchedAndOnlyBombsScore) {
  Start();
  struct Hit {
    int x;
    int32_t firstState;
    int32_t secondState;  // -1: the present reaches one person only
  };
  const Hit hits[] = {{100, Game::kUnpaired, Game::kCoupleMember},
                      {300, Game::kUnpaired, -1},
                      {500, Game::kLeftAlone, -1},
                      {700, Game::kUnpaired, -1},
                      {900, Game::kLeftAlone, -1}};
  int person = 0;
  for (const Hit& h : hits) {
    Drop(0, Game::kPresent, h.x);
    Person(person++, h.firstState, h.x);
    if (h.secondState >= 0) Person(person++, h.secondState, h.x + 4);
    game_->HitPeopleWithDrops();
    EXPECT_EQ(game_->bullets->entries[0].kind, Game::kOpenedPresent) << h.x;
  }
  const int32_t counts[Scene::kHitCountSlots] = {0, 0, 0, 3, 1, 2};
  int presentHits = 0;
  for (int i = 0; i < Scene::kHitCountSlots; ++i) {
    EXPECT_EQ(game_->hitCounts[i], counts[i]) << i;
    if (i >= Scene::kPresentHitBase) presentHits += game_->hitCounts[i];
  }
  EXPECT_EQ(presentHits, 6);
  EXPECT_EQ(game_->combo, 5 * 20 - 5);
  EXPECT_EQ(game_->score, 0);
  game_->people->spawnsPerInterval = 0;  // nobody new walks into the tally while it glides
  for (int n = 0; n < 40; ++n) Frame(game_.get());
  EXPECT_EQ(game_->shownCombo + 100, 195);
  EXPECT_EQ(game_->shownScore, 0);
}

TEST_F(GamePlayTest, ThrownObjectsAndExplosionsCostTime) {
  Game::Player& player = *game_->player;
  const int px = player.x >> 8, py = player.y >> 8;
  game_->started = 1;
  Game::EnemyBulletEntity& thrown = game_->enemyBullets->entries[0];
  thrown.active = 1;
  thrown.PlaceAtPixel(px, py);
  game_->HitPlayerWithThrownObjects();
  EXPECT_EQ(player.timeLeft, 10800 - 600);
  EXPECT_TRUE(player.hitFlash);
  EXPECT_FALSE(thrown.active);
  const Game::BulletEntity& blast = game_->bullets->entries[0];
  EXPECT_TRUE(blast.active);
  EXPECT_EQ(blast.kind, Game::kExplosion);
  EXPECT_EQ(blast.x >> 8, px);

  game_->HitDropsWithBursts();  // that explosion touches the player too, every frame
  EXPECT_EQ(player.timeLeft, 10800 - 660);
  game_->HitDropsWithBursts();
  EXPECT_EQ(player.timeLeft, 10800 - 720);

  game_->noTimePenalty = 1;
  player.hitFlash = 0;
  thrown.active = 1;
  game_->HitPlayerWithThrownObjects();
  game_->HitDropsWithBursts();
  EXPECT_EQ(player.timeLeft, 10800 - 720);
  EXPECT_TRUE(player.hitFlash);
}

TEST_F(GamePlayTest, ThrownHitWithLittleTimeLeftEndsTheStageInThatFrame) {
  Start();
  Game::Player& player = *game_->player;
  player.timeLeft = 500;
  Game::EnemyBulletEntity& thrown = game_->enemyBullets->entries[0];
  thrown.active = 1;
  thrown.PlaceAtPixel(player.x >> 8, player.y >> 8);
  thrown.angle = 0;
  thrown.speed = -8;  // stays put through its own update
  Frame(game_.get());
  EXPECT_TRUE(game_->timeUp);
  EXPECT_EQ(player.timeLeft, 0);
  // The hit of the last frame does not flash on over the result.
  EXPECT_FALSE(player.hitFlash);
  for (int n = 0; n < 3; ++n) Frame(game_.get());
  EXPECT_FALSE(player.hitFlash);
}

TEST_F(GamePlayTest, BurstsSetOffBombsAndSwallowDrops) {
  Drop(0, Game::kExplosion, 100);
  Game::BulletEntity& bomb = Drop(1, Game::kBomb, 110);
  bomb.age = 100;
  Game::BulletEntity& present = Drop(2, Game::kPresent, 90);
  Drop(3, Game::kOpenedPresent, 600);
  Game::BulletEntity& swallowed = Drop(4, Game::kBomb, 630);
  game_->HitDropsWithBursts();
  EXPECT_EQ(bomb.age, 170);
  EXPECT_TRUE(bomb.active);
  EXPECT_FALSE(present.active);
  EXPECT_FALSE(swallowed.active);
  EXPECT_EQ(game_->player->timeLeft, 10800);  // not started: explosions cost nothing
}

TEST_F(GamePlayTest, AStageLasts10800FramesThenTheResultRevealsAndLeaves) {
  game_->noTimePenalty = 1;  // thrown objects may fly; the clock alone decides
  Frame(game_.get(), kButton1);
  int frames = 0;
  while (!game_->timeUp && frames < 20000) {
    Frame(game_.get());
    ++frames;
  }
  EXPECT_EQ(frames, 10801);  // 10800 frames of play, the next one finds the clock below 0
  EXPECT_EQ(game_->player->timeLeft, 0);
  // Steps 1 to 3 come by themselves 120 frames apart, step 4 only on a press.
  int stepAt[4] = {};
  for (int n = 1; n <= 600; ++n) {
    const int before = game_->resultStep;
    Frame(game_.get());
    if (game_->resultStep != before) stepAt[game_->resultStep] = n;
  }
  EXPECT_EQ(stepAt[1], 120);
  EXPECT_EQ(stepAt[2], 240);
  EXPECT_EQ(stepAt[3], 360);
  EXPECT_EQ(game_->resultStep, 3);
  Frame(game_.get(), kButton1);
  EXPECT_EQ(game_->resultStep, 4);
  EXPECT_TRUE(game_->leaving);
  SceneBase* next = game_.get();
  EXPECT_EQ(RunUntilHandover(game_.get(), &next), 64);
  EXPECT_NE(dynamic_cast<Scene::LevelSetting*>(next), nullptr);
  delete next;
}

TEST_F(GamePlayTest, ShownScoreAndComboGlideTowardTheRealOnes) {
  game_->score = 50;
  game_->combo = 7;
  Frame(game_.get());
  EXPECT_EQ(game_->shownScore, 17);
  EXPECT_EQ(game_->shownCombo, 3);
  Frame(game_.get());
  Frame(game_.get());
  EXPECT_EQ(game_->shownScore, 50);
  EXPECT_EQ(game_->shownCombo, 7);
}

TEST_F(GamePlayTest, ABetterScoreIsSavedWhenTheSceneEnds) {
  app_.highScore = 300;
  game_->score = 300;  // equal: not saved
  game_.reset();
  EXPECT_EQ(ReadSetting("Game", "HighScore"), -12345);
  game_ = std::make_unique<GamePlay>(1, 0, 0.2);
  game_->score = 301;
  game_.reset();
  EXPECT_EQ(ReadSetting("Game", "HighScore"), 301);
  EXPECT_EQ(app_.highScore, 301);
}

// A best score that cannot be written is not lost without a word: a box names the file.
TEST_F(GamePlayTest, ABetterScoreThatCannotBeSavedIsReported) {
  app_.highScore = 300;
  ASSERT_TRUE(CreateDirectoryA(SettingsPath().c_str(), nullptr));
  {
    MessageBoxWatch watch;
    game_->score = 301;
    game_.reset();
    const auto boxes = watch.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_NE(boxes[0].text.find("Game.ini"), std::string::npos) << boxes[0].text;
  }
  EXPECT_EQ(app_.highScore, 301);
  EXPECT_TRUE(RemoveDirectoryA(SettingsPath().c_str()));
}

namespace {

// The bitmap texts drawn larger than their 8 x 8 glyphs that carry a stage name: each
// stage's, centred where the game centres it, stays inside the screen's width (n
// characters take n steps around the centre; the last glyph reaches its scaled width
// past its step).
TEST(GamePlayText, StageNamesStayOnTheScreen) {
  constexpr int kScreenWidth = 1024, kGlyph = 8;
  char text[512];
  for (int stage = 0; stage < Scene::kStageCount; ++stage) {
    const struct {
      const char* format;
      int step;
      double scale;
    } lines[] = {{"- %s -", 18, 3.0}, {"Lv.01 - %s", 12, 2.0}};
    for (const auto& line : lines) {
      const int n = std::snprintf(text, sizeof(text), line.format, Scene::StageNameTable[stage]);
      const int left = kScreenWidth / 2 - n * line.step / 2;
      const int right = left + (n - 1) * line.step + static_cast<int>(kGlyph * line.scale);
      EXPECT_GE(left, 0) << text;
      EXPECT_LE(right, kScreenWidth) << text;
    }
  }
}

}  // namespace

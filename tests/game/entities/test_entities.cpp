// The entities' rules frame by frame: bombs and presents, people, enemy bullets, snow
// and the player, with the random numbers steered by the generator's seed.
#include <cmath>

#include "game/entities/bullets.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/people.h"
#include "game/entities/player.h"
#include "game/entities/snow.h"
#include "game/framework/input_control.h"
#include "tests/game/entities/stage_fixture.h"

namespace {

using stage_test::Px;
using stage_test::SeedWhere;

// An open stage of 10 x 6 cells with a floor in its last row.
class EntityTest : public stage_test::StageTest {
 protected:
  // The stage is 320 x 192 pixels and its floor begins at y = 160, which the positions in the
  // tests below rely on. The enemy bullet pool is published so that people have somewhere to throw
  // into; a test that needs a player publishes its own.
  void SetUp() override {
    StageTest::SetUp();
    UseMap({"..........", "..........", "..........", "..........", "..........", "##########"});
    CurrentEnemyBulletPool = &enemies;
    CurrentPlayer = nullptr;
  }
  // The globals point into this fixture or at a test's local variables, so they must be cleared
  // before the next test runs. The throw chance goes back to 64 because some of the people tests
  // change it.
  void TearDown() override {
    CurrentEnemyBulletPool = nullptr;
    CurrentPlayer = nullptr;
    PersonThrowChance = 64;
    StageTest::TearDown();
  }
  EnemyBulletPool enemies;
};

// ---- Bombs and presents ------------------------------------------------------------

TEST_F(EntityTest, DropsTakeAShareOfThePlayersVelocityAndKeepTheSlotsFraction) {
  // A share of 0.2 turns the player's 1024 into 204.8, stored as 204. The position takes the
  // player's whole pixel only: his fraction of 77 is dropped and the slot's own 0x35 stays. The
  // bomb starts downward at 768 and gains 32 of gravity in its first update, giving 800, while the
  // present starts at rest vertically.
  auto bullets = std::make_unique<BulletPool>(0.2);
  Game::Player player;
  player.x = Px(100) + 77;
  player.y = Px(60);
  player.vx = 1024;
  bullets->entries[0].x = 0x35;
  BulletPool::DropBomb(bullets.get(), player);
  BulletPool::DropPresent(player, bullets.get());
  const Game::BulletEntity& bomb = bullets->entries[0];
  const Game::BulletEntity& present = bullets->entries[1];
  EXPECT_EQ(bomb.kind, Game::kBomb);
  EXPECT_EQ(bomb.x, Px(100) + 0x35);
  EXPECT_EQ(bomb.vx, 204);
  EXPECT_EQ(bomb.vy, 768);
  EXPECT_EQ(present.kind, Game::kPresent);
  EXPECT_EQ(present.vx, 204);
  EXPECT_EQ(present.vy, 0);
  EXPECT_TRUE(present.variant >= 0 && present.variant <= 3);
  bullets->entries[0].Update();
  EXPECT_EQ(bomb.vy, 800);

  auto fast = std::make_unique<BulletPool>(1.0);
  player.vx = 5120;
  BulletPool::DropPresent(player, fast.get());
  EXPECT_EQ(fast->entries[0].vx, 5120);  // clamped only by its first update
  fast->entries[0].Update();
  EXPECT_EQ(fast->entries[0].vx, 2560);
}

// Detonate only ever moves the age forward: 100 jumps to 170, but 175 is already later and stays.
// From 170 the bomb lasts eleven more updates and the twelfth turns it into an explosion, whose
// age starts afresh and reads 1 after that same update.
TEST_F(EntityTest, DetonateCutsTheFuseToTwelveUpdates) {
  auto bullets = std::make_unique<BulletPool>(0.2);
  Game::Player player;
  player.x = Px(100);
  player.y = Px(100);
  BulletPool::DropBomb(bullets.get(), player);
  Game::BulletEntity& bomb = bullets->entries[0];
  bomb.age = 175;
  BulletPool::Detonate(0, bullets.get());
  EXPECT_EQ(bomb.age, 175);
  bomb.age = 100;
  BulletPool::Detonate(0, bullets.get());
  EXPECT_EQ(bomb.age, 170);
  for (int i = 0; i < 11; ++i) bomb.Update();
  EXPECT_EQ(bomb.kind, Game::kBomb);
  bomb.Update();
  EXPECT_EQ(bomb.kind, Game::kExplosion);
  EXPECT_EQ(bomb.hitWidth, 56);
  EXPECT_EQ(bomb.drawScale, 2.0);
  EXPECT_EQ(bomb.vx, 0);
  EXPECT_EQ(bomb.age, 1);
  BulletPool::Detonate(0, bullets.get());  // an explosion is left alone
  EXPECT_EQ(bomb.kind, Game::kExplosion);
  BulletPool::Detonate(64, bullets.get());
}

// Gravity first raises the speed from 768 to 800, and the landing reverses half of it to -400.
// Touching the floor also leaves three quarters of the sideways speed, truncated toward zero: 100
// becomes 75 and -3 becomes -2.
TEST_F(EntityTest, BombLandsWithHalfItsSpeedReversedAndSlides) {
  auto bullets = std::make_unique<BulletPool>(0.2);
  Game::BulletEntity& bomb = bullets->entries[0];
  bomb.x = Px(100);
  bomb.y = Px(152);  // box bottom one pixel above the floor at 160
  bomb.vy = 768;
  bomb.vx = 100;
  bomb.active = 1;
  bomb.Update();
  EXPECT_EQ(bomb.y, Px(153));
  EXPECT_EQ(bomb.vy, -400);
  EXPECT_EQ(bomb.vx, 75);
  bomb.vx = -3;
  bomb.vy = 0;
  // The fraction matters: 250 + 32 passes 256 and so enters the next pixel, whereas 32 from a
  // whole pixel would stay in the same one and touch nothing.
  bomb.y = Px(153) + 250;  // the next 32 of gravity reach into the floor
  bomb.Update();
  EXPECT_TRUE(bomb.grounded);
  EXPECT_EQ(bomb.vx, -2);
}

// An explosion survives 17 updates and ends in the 18th; an opened present survives 33 and ends in
// the 34th.
TEST_F(EntityTest, BurstsLiveUntilAnUpdateFindsTheirAgeOverTheLimit) {
  auto bullets = std::make_unique<BulletPool>(0.2);
  Game::EnemyBulletEntity thrown;
  thrown.x = Px(40) + 9;
  thrown.y = Px(50);
  BulletPool::ExplodeAt(bullets.get(), thrown);
  Game::BulletEntity& blast = bullets->entries[0];
  EXPECT_EQ(blast.kind, Game::kExplosion);
  EXPECT_EQ(blast.x >> 8, 40);
  EXPECT_EQ(blast.hitWidth, 56);
  for (int i = 0; i < 17; ++i) blast.Update();
  EXPECT_TRUE(blast.active);
  blast.Update();
  EXPECT_FALSE(blast.active);

  Game::BulletEntity& present = bullets->entries[1];
  present.kind = Game::kPresent;
  present.active = 1;
  BulletPool::Detonate(1, bullets.get());
  EXPECT_EQ(present.kind, Game::kOpenedPresent);
  EXPECT_EQ(present.hitWidth, 96);
  for (int i = 0; i < 33; ++i) present.Update();
  EXPECT_TRUE(present.active);
  present.Update();
  EXPECT_FALSE(present.active);
}

// Each slot is marked as a present beforehand, so a bomb or an explosion written into a taken slot
// would show up as a changed kind.
TEST_F(EntityTest, FullPoolStartsNothingAndFallingOutEnds) {
  auto bullets = std::make_unique<BulletPool>(0.2);
  for (Game::BulletEntity& e : bullets->entries) {
    e.active = 1;
    e.kind = Game::kPresent;
  }
  Game::Player player;
  Game::EnemyBulletEntity thrown;
  BulletPool::DropBomb(bullets.get(), player);
  BulletPool::ExplodeAt(bullets.get(), thrown);
  for (const Game::BulletEntity& e : bullets->entries) EXPECT_EQ(e.kind, Game::kPresent);
  Game::BulletEntity& low = bullets->entries[5];
  // The stage is 192 pixels high, so this puts the centre at 225. The actor cannot move there, yet
  // the check for having fallen out must still end it.
  low.y = Px(CurrentStageMap->heightPixels + 33);
  low.Update();  // stuck in the solid outside, and gone
  EXPECT_FALSE(low.active);
}

// ---- People ---------------------------------------------------------------------------

class PeopleTest : public EntityTest {
 protected:
  // The base set-up has to come first, since it loads the map that the pool is then given.
  void SetUp() override {
    EntityTest::SetUp();
    pool = std::make_unique<PersonPool>();
    pool->stageMap = CurrentStageMap;
    pool->spawnCountdown = 100000;  // no spawning unless a test asks
  }
  // Puts a person into a chosen slot, bypassing the pool's own spawning. The box is 32 high, so a
  // centre at 144 has its bottom on the floor at 160. Grounded is set by hand so that the first
  // update does not count as a landing.
  Game::PersonEntity& Walker(int index, uint8_t set, int px) {
    Game::PersonEntity& p = pool->entries[index];
    Game::PersonEntity::Spawn(px, 144, set, p);  // standing on the floor
    p.grounded = 1;
    return p;
  }
  std::unique_ptr<PersonPool> pool;
};

TEST_F(PeopleTest, WithoutSpawnCellsPeopleAppearAtTheCentreOfCellZero) {
  pool->spawnCountdown = 0;
  pool->spawnsPerInterval = 1;
  pool->spawnInterval = 50;
  // The draws are steered to 1, 0 and 0, which gives picture set 1, cell 0 and facing right. The
  // middle range is -1 because the map has no spawn cell and the last index of an empty list is
  // asked for. A changed order or number of draws in the spawning would need the same change here.
  SeedWhere([] { return GetRandomUpTo(1) == 1 && GetRandomUpTo(-1) == 0 && GetRandomUpTo(1) == 0; });
  PersonPool::SpawnOne(pool.get());
  const Game::PersonEntity& p = pool->entries[0];
  EXPECT_TRUE(p.active && p.walking);
  EXPECT_EQ(p.x >> 8, 16);
  EXPECT_EQ(p.y >> 8, 16);
  EXPECT_EQ(p.pictureSet, 1);
  EXPECT_FALSE(p.facingLeft);
  EXPECT_EQ(p.walkSpeed, 256);
}

// Persons 0 and 1 both touch person 2, but 0 and 1 share a set and cannot pair with each other.
// Person 0 takes the partner, so person 1 stays unpaired. The ages 99 and 400 average 249.5 while
// both end at 310, so the shared age is more than a plain mean.
TEST_F(PeopleTest, OnlyTouchingPeopleOfTheOtherSetPairAndShareTheirAge) {
  Walker(0, 0, 100).age = 99;
  Walker(1, 0, 100).age = 50;
  Game::PersonEntity& other = Walker(2, 1, 110);
  other.age = 400;
  // Facing the other way at first makes the later check show that pairing turns one partner to
  // walk along with the other.
  other.facingLeft = !pool->entries[0].facingLeft;
  SeedRandom(7);
  PersonPool::Step(pool.get());
  const Game::PersonEntity& a = pool->entries[0];
  const Game::PersonEntity& b = pool->entries[1];
  EXPECT_EQ(a.coupleState, Game::kCoupleMember);
  EXPECT_EQ(a.partner, 2);
  EXPECT_EQ(other.partner, 0);
  EXPECT_EQ(a.age, 310);
  EXPECT_EQ(other.age, 310);
  EXPECT_EQ(a.walkSpeed, 64);
  EXPECT_EQ(other.facingLeft, a.facingLeft);
  EXPECT_EQ(b.coupleState, Game::kUnpaired);
}

// Being blown away does not yet break the couple; the one left behind notices only when the
// partner's slot is no longer active. The partner index keeps its old value of 1 afterwards, so it
// means something only while the state is still that of a couple member.
TEST_F(PeopleTest, ACoupleWhosePartnerIsGoneIsLeftAlone) {
  Walker(0, 0, 100);
  Walker(1, 1, 100);
  PersonPool::MakeCouple(0, 1, pool.get());
  Game::PersonEntity& partner = pool->entries[1];
  partner.walking = 0;
  partner.blownAway = 1;
  PersonPool::Step(pool.get());
  EXPECT_EQ(pool->entries[0].coupleState, Game::kCoupleMember);
  partner.active = 0;
  PersonPool::Step(pool.get());
  EXPECT_EQ(pool->entries[0].coupleState, Game::kLeftAlone);
  EXPECT_EQ(pool->entries[0].walkSpeed, 512);
  EXPECT_EQ(pool->entries[0].partner, 1);
}

TEST_F(PeopleTest, ASplitSendsBothPartnersApart) {
  Walker(0, 0, 100);
  Walker(1, 1, 100);
  PersonPool::MakeCouple(0, 1, pool.get());
  // The seed is chosen after the couple is made, so that no draw of the set-up comes between it
  // and the step. The split needs a roll of exactly 0 out of 0..12000.
  SeedWhere([] { return GetRandomUpTo(12000) == 0; });  // the first draw of the step
  PersonPool::Step(pool.get());
  EXPECT_EQ(pool->entries[0].coupleState, Game::kLeftAlone);
  EXPECT_EQ(pool->entries[1].coupleState, Game::kLeftAlone);
  EXPECT_NE(pool->entries[1].facingLeft, pool->entries[0].facingLeft);
}

struct LandingCase {
  int32_t coupleState;
  int32_t vyBefore;  // before the update's gravity
  int roll;          // the turn roll the generator gives
  bool turns;
};

TEST_F(PeopleTest, HardLandingsMayTurnUnpairedAndLoneWalkers) {
  // A speed of 736 before gravity makes a hard landing and 704 does not, even with the turning
  // roll of 0. Rolls run from 0 to 2 and only 0 turns; a couple member keeps its direction
  // regardless.
  const LandingCase cases[] = {
      {Game::kUnpaired, 736, 0, true},  {Game::kUnpaired, 736, 1, false}, {Game::kLeftAlone, 736, 0, true},
      {Game::kCoupleMember, 736, 0, false}, {Game::kUnpaired, 704, 0, false},
  };
  for (const LandingCase& c : cases) {
    Game::PersonEntity& p = Walker(0, 0, 100);
    p.coupleState = c.coupleState;
    // The person must be in the air before the update, or there would be no landing to react to.
    p.grounded = 0;
    p.facingLeft = 0;
    p.y = Px(143);  // box bottom one pixel above the floor
    p.vy = c.vyBefore;
    SeedWhere([&] { return GetRandomUpTo(2) == c.roll; });
    p.Update();
    EXPECT_TRUE(p.grounded);
    EXPECT_EQ(p.facingLeft, c.turns) << c.coupleState << " " << c.vyBefore << " " << c.roll;
  }
}

TEST_F(PeopleTest, LeaversThrowByChance) {
  // A lifted person rising past -32 pixels throws straight up when the roll is at most
  // the chance.
  PersonThrowChance = 96;
  // The two rolls lie on either side of the limit: 96 equals the chance and still throws, 97 does
  // not. The person leaves in both cases.
  for (int roll : {96, 97}) {
    Game::PersonEntity& p = pool->entries[0];
    p.Reset();
    p.active = 1;
    p.PlaceAtPixel(70, -32);
    p.vy = -256;
    const uint32_t seed = SeedWhere([&] { return GetRandomUpTo(255) == roll; });
    // The draws are played through once to learn the angle roll, then the same seed is set again
    // so that Update meets the identical sequence.
    GetRandomUpTo(255);
    const int angleDraw = GetRandomUpTo(10);
    SeedRandom(seed);
    // A fresh pool each round keeps the bullet of the first roll from being taken for one of the
    // second.
    enemies = EnemyBulletPool();
    p.Update();
    EXPECT_FALSE(p.active);
    const Game::EnemyBulletEntity& b = enemies.entries[0];
    EXPECT_EQ(b.active, roll == 96);
    if (roll != 96) continue;
    EXPECT_EQ(b.mode, Game::kThrownStraight);
    EXPECT_EQ(b.speed, 768);
    EXPECT_EQ(b.x >> 8, 70);
    // Rolls of 0 to 10 give -55 to -45 hundredths of pi, about 9 degrees to either side of
    // straight up.
    EXPECT_DOUBLE_EQ(b.angle, (angleDraw - 55) * 3.141592 / 100);
  }
}

TEST_F(PeopleTest, CoupleMembersOfSetOneThrowAimedWhenTheirTimeIsUp) {
  // With the chance at 255 even the highest roll throws, so only a lack of free bullets can stop
  // it.
  PersonThrowChance = 255;
  Game::PersonEntity& p = Walker(0, 1, 100);
  p.coupleState = Game::kCoupleMember;
  p.age = 1801;
  const uint32_t seed = SeedWhere([] { return GetRandomUpTo(255) == 255; });
  // The order is throw roll, angle, delay; replaying it gives the expected values before the
  // generator is seeded again. The angle spreads over 0..20, twice as wide as for a straight
  // throw, and the delay ends between 120 and 240.
  GetRandomUpTo(255);
  const int angleDraw = GetRandomUpTo(20);
  const int delayDraw = GetRandomUpTo(120);
  SeedRandom(seed);
  p.Update();
  EXPECT_FALSE(p.active);
  const Game::EnemyBulletEntity& b = enemies.entries[0];
  EXPECT_TRUE(b.active);
  EXPECT_EQ(b.mode, Game::kAimedWaiting);
  EXPECT_EQ(b.speed, 0);
  EXPECT_EQ(b.reaimDelay, 120 + delayDraw);
  EXPECT_DOUBLE_EQ(b.angle, (angleDraw - 60) * 3.141592 / 100);

  // With every enemy bullet in flight the throw is lost.
  for (Game::EnemyBulletEntity& e : enemies.entries) e.active = 1;
  Game::PersonEntity& q = Walker(1, 1, 200);
  q.coupleState = Game::kCoupleMember;
  q.age = 1801;
  // The person disappears whether or not a bullet was free.
  q.Update();
  EXPECT_FALSE(q.active);
}

// ---- Enemy bullets ----------------------------------------------------------------------

TEST_F(EntityTest, EnemyBulletsAccelerateToTheLimit) {
  Game::EnemyBulletEntity b;
  b.active = 1;
  b.angle = 1.570796;  // falling, so it stays on the stage
  b.speed = 768;
  // Each update adds 8: 768 + 223 x 8 = 2552, the next one reaches 2560, and there the speed
  // stays.
  for (int i = 0; i < 223; ++i) b.Update();
  EXPECT_EQ(b.speed, 2552);
  b.Update();
  EXPECT_EQ(b.speed, 2560);
  b.Update();
  EXPECT_EQ(b.speed, 2560);
}

TEST_F(EntityTest, AnAimedBulletTurnsOnceTowardThePlayerAndAgesOutAfterIt) {
  Game::Player player;
  Game::EnemyBulletEntity b;
  b.active = 1;
  b.mode = Game::kAimedWaiting;
  b.angle = 0.0;  // flying right, level
  b.y = Px(100);
  for (int i = 0; i < 300; ++i) b.Update();  // no player: no turn
  EXPECT_EQ(b.mode, Game::kAimedWaiting);

  b = Game::EnemyBulletEntity();
  b.active = 1;
  b.mode = Game::kAimedWaiting;
  b.y = Px(100);
  b.reaimDelay = 130;
  player.y = Px(100);
  // The player is level with the bullet and far to the right, since the bullet covers some 270
  // pixels before it turns. The new angle is therefore exactly 0, and the turn shows in the mode,
  // the speed and the age instead.
  player.x = Px(5000);
  CurrentPlayer = &player;
  for (int i = 0; i < 130; ++i) b.Update();
  EXPECT_EQ(b.mode, Game::kAimedWaiting);
  b.Update();
  EXPECT_EQ(b.mode, Game::kAimedTurned);
  EXPECT_EQ(b.angle, 0.0);
  EXPECT_EQ(b.speed, 0);
  EXPECT_EQ(b.age, 1);
  // The age restarted at the turn, so the 480 updates count from there and the next one ends the
  // bullet.
  for (int i = 0; i < 480; ++i) b.Update();
  EXPECT_TRUE(b.active);
  b.Update();
  EXPECT_FALSE(b.active);

  b = Game::EnemyBulletEntity();
  b.active = 1;
  b.mode = Game::kAimedWaiting;
  // With no delay the turn comes in the first update. The player is 100 pixels left and 100 above,
  // so the angle points up and to the left.
  b.reaimDelay = 0;
  b.PlaceAtPixel(200, 300);
  player.x = Px(100);
  player.y = Px(200);
  b.Update();  // speed 8 at angle 0 moves it by 8/256: still pixel 200
  EXPECT_DOUBLE_EQ(b.angle, std::atan2(-100.0, -100.0));
}

TEST_F(EntityTest, EnemyBulletsEndAboveSixtyFourPixels) {
  Game::EnemyBulletEntity b;
  b.active = 1;
  b.angle = -1.570796;
  b.y = Px(-64);
  // The bullet starts exactly on the limit and flies upward, so a single update takes it past.
  b.speed = 256;
  b.Update();
  EXPECT_FALSE(b.active);
}

// ---- Snow ------------------------------------------------------------------------------

TEST_F(EntityTest, FlakesSpawnAcrossTheirAreaAndFallAtMostTwoPixels) {
  Game::Effect::SnowEntity flake;
  // A spawn draws the size first and the column second, and the search must use the same ranges to
  // steer both. The highest size roll gives scale 1.0 and speed 768, the lowest 0.5 and 256; the
  // first update then caps 768 at 512.
  SeedWhere([] { return GetRandomUpTo(32) == 32 && GetRandomUpTo(320) == 320; });
  Game::Effect::SnowEntity::Spawn(flake);
  EXPECT_EQ(flake.drawScale, 1.0);
  EXPECT_EQ(flake.vy, 768);
  EXPECT_EQ(flake.x >> 8, CurrentStageMap->widthPixels);  // 320, inclusive
  EXPECT_TRUE(flake.y >> 8 >= -64 && flake.y >> 8 <= 0);
  flake.Update();
  EXPECT_EQ(flake.vy, 512);

  // Each spawn uses up draws, so the generator is steered again before every one. The column range
  // is now the screen's 1024 instead of the stage's 320.
  SeedWhere([] { return GetRandomUpTo(32) == 0 && GetRandomUpTo(1024) == 1024; });
  flake.boundToStage = 0;  // the title's flakes use the screen
  Game::Effect::SnowEntity::Spawn(flake);
  EXPECT_EQ(flake.drawScale, 0.5);
  EXPECT_EQ(flake.vy, 256);
  EXPECT_EQ(flake.x >> 8, 1024);

  SeedWhere([] { return GetRandomUpTo(32) == 0 && GetRandomUpTo(1024) == 1024; });
  flake.boundToStage = 1;
  CurrentStageMap = nullptr;  // a stage flake without a stage uses the screen too
  Game::Effect::SnowEntity::Spawn(flake);
  EXPECT_EQ(flake.x >> 8, 1024);
}

TEST_F(EntityTest, TitleFlakesLeaveAtEightHundredAndOne) {
  Game::Effect::SnowEntity flake;
  flake.boundToStage = 0;
  flake.active = 1;
  // This is already the top falling speed, so each update moves the flake exactly two pixels.
  flake.vy = 512;
  flake.y = Px(798);
  flake.Update();
  EXPECT_TRUE(flake.active);  // 800
  flake.Update();
  EXPECT_FALSE(flake.active);  // 802 > 768 + 32
}

TEST_F(EntityTest, AFullSnowPoolStillRestartsItsCountdown) {
  auto snow = std::make_unique<SnowPool>();
  snow->spawnInterval = 25;
  snow->spawnsPerInterval = 1;
  SnowPool::Step(snow.get());
  EXPECT_TRUE(snow->entries[0].active);  // the first step spawns
  EXPECT_EQ(snow->spawnCountdown, 25);
  for (Game::Effect::SnowEntity& f : snow->entries) {
    f.active = 1;
    // So far above the screen no flake can leave during the step and free a slot for the spawn.
    f.y = Px(-5000);
  }
  snow->spawnCountdown = 0;
  SnowPool::Step(snow.get());
  EXPECT_EQ(snow->spawnCountdown, 25);
}

// ---- Player ----------------------------------------------------------------------------

class PlayerTest : public EntityTest {
 protected:
  // The player reads its controls through the application, so the fixture's own array takes their
  // place and the old pointer is kept for the tear-down. He starts in open air, away from the
  // walls and the floor.
  void SetUp() override {
    EntityTest::SetUp();
    saved = TheApplication->inputs;
    TheApplication->inputs = inputs;
    bullets = std::make_unique<BulletPool>(0.2);
    player.bullets = bullets.get();
    player.PlaceAtPixel(160, 80);
  }
  void TearDown() override {
    // The array dies with the fixture, so the application must get its old pointer back.
    TheApplication->inputs = saved;
    EntityTest::TearDown();
  }
  // One frame with these pad bits held (bit 0 down, 1 left, 2 right, 3 up, 4 and 5
  // buttons 1 and 2).
  void Frame(uint32_t bits) {
    // The controls must advance before the player, who tells a fresh press from a held one by
    // them.
    inputs[0].Update(bits);
    player.Update();
  }
  Framework::InputControl inputs[2];
  Framework::InputControl* saved = nullptr;
  std::unique_ptr<BulletPool> bullets;
  Game::Player player;
};

// The player keeps flying at 1024 in the direction he faces. The test turns him right by hand
// while left is still held, and he must stay that way; the empty frame then releases the button so
// that the next press counts as fresh.
TEST_F(PlayerTest, OnlyAFreshPressTurnsAndLeftWinsOverRight) {
  Frame(1u << 1);
  EXPECT_TRUE(player.facingLeft);
  EXPECT_EQ(player.vx, -1024);
  player.facingLeft = 0;
  Frame(1u << 1);  // held: no turn
  EXPECT_FALSE(player.facingLeft);
  EXPECT_EQ(player.vx, 1024);
  Frame(0);
  Frame((1u << 1) | (1u << 2));
  EXPECT_TRUE(player.facingLeft);
}

// Both buttons go down in one frame, yet one slot is filled and it holds the present. The same
// frame also clears the hit flash.
TEST_F(PlayerTest, UpWinsOverDownAndBothButtonsDropOnlyAPresent) {
  player.hitFlash = 1;
  Frame((1u << 0) | (1u << 3) | (1u << 4) | (1u << 5));
  EXPECT_EQ(player.vy, -512);
  EXPECT_FALSE(player.hitFlash);
  EXPECT_EQ(bullets->entries[0].kind, Game::kPresent);
  EXPECT_TRUE(bullets->entries[0].active);
  EXPECT_FALSE(bullets->entries[1].active);
  Frame((1u << 4) | (1u << 5));  // held: nothing more
  EXPECT_FALSE(bullets->entries[1].active);
}

// The box reaches 14 pixels to each side, so the centre can go no further than 306. From 304 a
// full move of 4 pixels does not fit: he closes the gap of 2, stops and turns, and the next frame
// takes him 4 pixels back.
TEST_F(PlayerTest, AWallStopsAndTurnsThePlayer) {
  player.PlaceAtPixel(320 - 14 - 2, 80);  // two pixels from the right side
  Frame(0);
  EXPECT_EQ(player.x >> 8, 320 - 14);
  EXPECT_EQ(player.vx, 0);
  EXPECT_TRUE(player.facingLeft);
  Frame(0);
  EXPECT_EQ(player.x >> 8, 320 - 14 - 4);
}

}  // namespace

// The picture cell follows the frame count's phase on both sides of zero, and the hit
// blink shows the hit cells in every odd 4-frame phase there too.
TEST(PlayerPicture, CellsFollowThePhaseAndTheHitBlinkOnBothSidesOfZero) {
  Game::Player player;
  // The starts cover both sides of zero and both ends of the range; the last one ends exactly at
  // INT32_MAX.
  for (int32_t start : {0, -64, INT32_MIN, INT32_MAX - 63}) {
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t n = static_cast<int32_t>(static_cast<int64_t>(start) + i);
      // The model: |(512 n / 8192) mod 2|, in exact integers.
      const int64_t q = int64_t{512} * n / 8192;
      // The quotient changes every 16 frames, so n = 16 gives phase 1 and n = 32 phase 0 again. A
      // remainder takes the sign of its dividend, so n = -16 gives -1, which is turned into 1
      // here.
      const int phase = static_cast<int>(q % 2 < 0 ? -(q % 2) : q % 2);
      player.hitFlash = 0;
      EXPECT_EQ(player.PictureCell(n), phase) << n;
      player.hitFlash = 1;
      // Comparing with 0 rather than 1 also catches the -1 that negative counts give. For n = 20
      // the phase is 1 and 20 / 4 = 5 is odd, so the cell is 3.
      const bool blink = (n / 4) % 2 != 0;
      EXPECT_EQ(player.PictureCell(n), phase + (blink ? 2 : 0)) << n;
    }
  }
}

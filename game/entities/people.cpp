// People: spawning, walking, pairing and splitting, leaving and throwing.
#include "game/entities/people.h"

#include "engine/korvex.h"
#include "game/entities/enemy_bullets.h"
#include "game/entities/stage_map.h"
#include "game/framework/resource_tables.h"

namespace Game {
namespace {

constexpr double kPi = 3.141592;
constexpr int32_t kGravity = 32;
constexpr int32_t kWalkFrames = 1800;
constexpr int32_t kBlinkFrames = 1680;
constexpr int32_t kCoupleSpeed = 64;
constexpr int32_t kAloneSpeed = 512;
constexpr int32_t kUnpairedSpeed = 256;

// The partner index is left in place but is no longer read, because PairAndSplit looks at it for
// couple members. Someone left alone is not paired again, since pairing requires kUnpaired.
void LeaveAlone(PersonEntity& p) {
  p.coupleState = kLeftAlone;
  p.walkSpeed = kAloneSpeed;
}

}  // namespace

PersonEntity::PersonEntity() { Reset(); }

int PersonEntity::Reset() {
  ClearForReset();
  drawScale = 2.0;
  maxSpeedX = maxRiseSpeed = maxFallSpeed = 1536;
  walkSpeed = kUnpairedSpeed;
  walking = blownAway = 0;
  partner = -1;
  stepHeightGrounded = 4;
  stepHeightAirborne = 1;
  hitWidth = 28;
  hitHeight = 32;
  return 0;
}

// Reset clears the previous occupant's partner, flags and age, so it must precede the other
// assignments. The slot's sub-pixel fraction survives.
int PersonEntity::Spawn(int32_t pixelX, int32_t pixelY, uint8_t set, PersonEntity& person) {
  person.Reset();
  person.PlaceAtPixel(pixelX, pixelY);
  const int f = GetRandomUpTo(1);
  person.vx = 0;
  person.coupleState = kUnpaired;
  person.pictureSet = set;
  person.active = person.walking = 1;
  person.facingLeft = f > 0;
  person.walkSpeed = kUnpairedSpeed;
  return 0;
}

void PersonEntity::Throw(const PersonEntity& person, bool aimed) {
  EnemyBulletPool* pool = CurrentEnemyBulletPool;
  if (!pool) return;
  for (int i = 0; i < pool->throwsPerCall; ++i) {
    EnemyBulletEntity* b = FirstInactive(pool->entries);
    if (!b) continue;
    // Angles are in hundredths of a half turn, with -50 straight up. For an aimed throw a draw of
    // 0 gives -108 degrees and 20 gives -72. The other kind has a narrower spread, from -99
    // degrees at 0 to -81 at 10.
    const double a = aimed ? (GetRandomUpTo(20) - 60) * kPi / 100 : (GetRandomUpTo(10) - 55) * kPi / 100;
    b->Reset();
    b->angle = a;
    b->PlaceAtPixel(WholePixel(person.x), WholePixel(person.y));
    b->speed = aimed ? 0 : 768;
    b->vx = b->vy = 0;
    b->mode = aimed ? kAimedWaiting : kThrownStraight;
    b->active = 1;
    b->age = 0;
    // Reset has just put the delay back to its default, so the random part does not build up when
    // a slot is reused.
    if (aimed) b->reaimDelay += GetRandomUpTo(120);
  }
}

// An unpaired person may throw on passing 32 pixels beyond the top or bottom of the map. A couple
// may throw when its walking time is up, and since its members come from different picture sets,
// the test for set 1 lets one of them do it.
void PersonEntity::Leave() {
  const int32_t bottom = CurrentStageMap ? CurrentStageMap->heightPixels + 32 : 0;
  const int32_t pixelY = WholePixel(y);
  if (pixelY < -32 || (CurrentStageMap && pixelY > bottom)) {
    if (coupleState == kUnpaired && GetRandomUpTo(255) <= PersonThrowChance) Throw(*this, false);
    active = 0;
  } else if (walking && age > kWalkFrames) {
    if (coupleState == kCoupleMember && pictureSet == 1 && GetRandomUpTo(255) <= PersonThrowChance) {
      Throw(*this, true);
    }
    active = 0;
  }
}

int PersonEntity::Update() {
  if (!active) return 0;
  // Walkers and blown-away people fall, while the rest accelerate upward until Leave removes them
  // above the map.
  vy += (walking || blownAway) ? kGravity : -kGravity;
  if (walking) {
    // The walking speed is set afresh each frame and doubled on the ground, using the grounded
    // flag from the previous move. A couple's 64 becomes 128, or half a pixel per frame.
    vx = grounded ? 2 * walkSpeed : walkSpeed;
    if (facingLeft) vx = -vx;
  }
  ClampVelocity();
  if (walking) {
    // This has to be worked out before MoveOnMap, which changes vy and grounded on landing. With a
    // limit of 1536, a fall of 768 or more counts as fast, and such a landing may turn the person
    // round.
    const bool fallingFast = coupleState != kCoupleMember && 2 * vy >= maxFallSpeed && !grounded;
    MoveOnMap();
    if (fallingFast && grounded && GetRandomUpTo(2) == 0) facingLeft = !facingLeft;
  } else {
    x += vx;
    y += vy;
  }
  Leave();
  ++age;
  return 0;
}

int PersonEntity::Draw() {
  if (!active) return 0;
  // During the last 120 frames of walking the picture blinks in 4-frame phases to announce the
  // departure.
  if (age > kBlinkFrames && walking && (age / 4) % 2 == 0) return 0;
  // Each picture set has four cells: three chosen by coupleState while walking, and the fourth for
  // someone floating away.
  int cell = pictureSet ? 0 : 4;
  double angle = 0.0;
  if (walking) {
    cell += coupleState;
  } else if (blownAway) {
    angle = age * (facingLeft ? -0.3 : 0.3);
  } else {
    cell += 3;
  }
  if (!walking) {
    if (blownAway) {
      SetBlendingMode(1, 192);
      SetDrawTint(255, 128, 128);
    } else {
      SetBlendingMode(1, (64 - age) * 4);
    }
  }
  DrawPicture(Framework::Rc::PersonImage[cell].graphic, angle, 0);
  // Tint and blending are shared drawing state, so they go back to normal before anything else is
  // drawn.
  if (!walking) {
    SetDrawTint(255, 255, 255);
    SetBlendingMode(0, 0);
  }
  return 0;
}

}  // namespace Game

void PersonPool::Step(PersonPool* pool) {
  // The countdown fires on going below zero, so an interval of 2 spawns on every third step, and a
  // countdown of 0 spawns on the first.
  if (--pool->spawnCountdown < 0) {
    for (int i = 0; i < pool->spawnsPerInterval; ++i) SpawnOne(pool);
    pool->spawnCountdown = pool->spawnInterval;
  }
  for (Game::PersonEntity& p : pool->entries) {
    if (p.active) p.Update();
  }
  // Pairing runs after all the moves so that it compares positions of the same frame. It also
  // notices a partner who left during these updates before the next step's spawning can reuse that
  // slot.
  pool->PairAndSplit();
}

void PersonPool::PairAndSplit() {
  for (int n = 0; n < kSize; ++n) {
    Game::PersonEntity& p = entries[n];
    if (!p.active || !p.walking) continue;
    if (p.coupleState == Game::kUnpaired) {
      // Starting at n + 1 tests each pair once.
      for (int m = n + 1; m < kSize; ++m) {
        const Game::PersonEntity& q = entries[m];
        if (q.active && q.walking && q.coupleState == Game::kUnpaired && q.pictureSet != p.pictureSet &&
            Game::ActorsOverlap(p, q)) {
          MakeCouple(n, m, this);
          break;
        }
      }
    } else if (p.coupleState == Game::kCoupleMember) {
      const int k = p.partner;
      if (k < 0 || k >= kSize) continue;
      Game::PersonEntity& partner = entries[k];
      if (!partner.active) {
        Game::LeaveAlone(p);
      } else if (partner.walking && GetRandomUpTo(12000) == 0) {
        Game::LeaveAlone(p);
        Game::LeaveAlone(partner);
        partner.facingLeft = !p.facingLeft;
      }
    }
  }
}

void PersonPool::SpawnOne(PersonPool* pool) {
  if (!pool->stageMap) return;
  Game::PersonEntity* free = Game::FirstInactive(pool->entries);
  if (!free) return;
  const StageMap& map = *pool->stageMap;
  const int r = GetRandomUpTo(1);
  int k = GetRandomUpTo(map.spawnCount - 1);
  // An index outside the table falls back to cell 0.
  if (k < 0 || k >= kMaxSpawnCells) k = 0;
  const SpawnCell& cell = map.spawnCells[k];
  // People start at the centre of the cell: column 3 with 32-pixel cells gives x = 112.
  Game::PersonEntity::Spawn(cell.column * map.cellWidth + map.cellWidth / 2, cell.row * map.cellHeight + map.cellHeight / 2,
                            r > 0 ? 1 : 0, *free);
}

void PersonPool::MakeCouple(int n, int m, PersonPool* pool) {
  if (n < 0 || m < 0 || n >= kSize || m >= kSize) return;
  Game::PersonEntity& a = pool->entries[n];
  Game::PersonEntity& b = pool->entries[m];
  a.coupleState = b.coupleState = Game::kCoupleMember;
  a.walkSpeed = b.walkSpeed = Game::kCoupleSpeed;
  a.partner = m;
  b.partner = n;
  // Both get the mean age plus 60, so 300 and 500 become 460. Equal ages make their walking time
  // end in the same step, and the shared speed and direction keep them together.
  a.age = b.age = (a.age + b.age) / 2 + 60;
  b.facingLeft = a.facingLeft;
}

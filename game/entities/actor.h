// The base of every moving thing on a stage: fixed-point position and velocity (1/256
// pixel), speed limits, one hit box, picture scale, and movement through the stage map
// with axis-separated collision, step climbing and bounce.
#pragma once
#include <cstddef>
#include <cstdint>

class StageMap;
class EnemyBulletPool;

namespace Game {

class Player;

class Actor {
 public:
  Actor() = default;
  Actor(const Actor&) = default;
  Actor& operator=(const Actor&) = default;
  virtual ~Actor() = default;

  virtual int Reset() = 0;
  // Counts the age of an active actor; -1 when inactive.
  virtual int Update();
  virtual int Draw() = 0;
  // Moves by (vx, vy) through CurrentStageMap; 0, or -1 without a map or when stuck.
  virtual int MoveOnMap();
  // Box `index` (there is only one) as if shifted by (shiftX, shiftY) 1/256 pixel:
  // centre and size in map pixels; the flags, when given, say no further box follows.
  virtual void GetHitBox(int32_t* centreX, int32_t* centreY, int32_t* width, int32_t* height, int32_t shiftX,
                         int32_t shiftY, int32_t index, uint8_t* moreBoxesA, uint8_t* moreBoxesB) const;
  // Whether box 0, widened by the extras, lies not entirely beyond a tested screen edge.
  virtual bool IsOnScreen(uint8_t top, uint8_t bottom, uint8_t left, uint8_t right, int32_t extraWidth,
                          int32_t extraHeight) const;

  int32_t GetStepHeight() const { return grounded ? stepHeightGrounded : stepHeightAirborne; }
  // Whole pixel of a fixed-point value (floor: -1 is pixel -1).
  static int32_t WholePixel(int32_t value) { return value >> 8; }
  // Clears the whole-pixel parts of x and y and keeps their fractions.
  void ClearWholePixels();
  // What every entity's Reset clears: the whole pixels, velocity, age, offsets and the
  // active, facing and grounded flags.
  void ClearForReset();
  // Places the whole pixels, keeping the fractions left in the slot.
  void PlaceAtPixel(int32_t pixelX, int32_t pixelY);
  // The speed limits applied to vx and vy.
  void ClampVelocity();
  // Draws the cell centred on the picture placement point.
  void DrawPicture(int graphic, double angle, int turn) const;
  int32_t PictureX() const;
  int32_t PictureY() const;

  int32_t x = 0;
  int32_t y = 0;
  uint8_t active = 0;
  uint8_t grounded = 0;
  double bounce = 0.0;
  int32_t vx = 0;
  int32_t vy = 0;
  int32_t maxSpeedX = 0;
  int32_t maxRiseSpeed = 0;
  int32_t maxFallSpeed = 0;
  uint8_t blockedLeft = 0;
  uint8_t blockedRight = 0;
  uint8_t blockedUp = 0;
  uint8_t blockedDown = 0;
  uint8_t facingLeft = 0;
  int32_t hitWidth = 0;
  int32_t hitHeight = 0;
  int32_t hitOffsetX = 0;
  int32_t hitOffsetY = 0;
  int32_t age = 0;
  double drawScale = 1.0;
  int32_t drawOffsetX = 0;
  int32_t drawOffsetY = 0;
  int32_t stepHeightGrounded = 0;
  int32_t stepHeightAirborne = 0;
};

// The first slot of a pool whose `active` is clear, or none.
template <typename Entity, size_t N>
Entity* FirstInactive(Entity (&entries)[N]) {
  for (Entity& e : entries) {
    if (!e.active) return &e;
  }
  return nullptr;
}

// A hit box of `a` overlaps a hit box of `b`.
bool ActorsOverlap(const Actor& a, const Actor& b);
// Red outlines of the actor's hit boxes while the Debug/Info setting is on.
void DrawPlayerHitBoxes(const Actor& actor);

}  // namespace Game

// Screen position of the map's pixel (0, 0).
struct PixelOffset {
  int32_t x;
  int32_t y;
};

// Stage globals: set by the game-play scene, read by the entities.
extern StageMap* CurrentStageMap;
extern Game::Player* CurrentPlayer;
extern EnemyBulletPool* CurrentEnemyBulletPool;
extern uint8_t PersonThrowChance;  // 64 before the first game
extern PixelOffset ActorDrawOffset;
extern PixelOffset MapDrawOffset;

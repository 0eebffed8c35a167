// Actor mechanics: map movement, hit boxes, overlap and the debug outline.
#include "game/entities/actor.h"

#include "engine/korvex.h"
#include "game/entities/stage_map.h"
#include "game/framework/application.h"
#include "game/framework/fmf_map.h"

StageMap* CurrentStageMap = nullptr;
Game::Player* CurrentPlayer = nullptr;
EnemyBulletPool* CurrentEnemyBulletPool = nullptr;
uint8_t PersonThrowChance = 64;
PixelOffset ActorDrawOffset = {0, 0};
PixelOffset MapDrawOffset = {0, 0};

namespace Game {
namespace {

// The next, shorter trial of a blocked axis: one pixel less, then down to a whole
// pixel (toward zero for positive steps, toward minus infinity for negative ones).
int32_t ShrinkTrial(int32_t step) {
  // A step of 700 is tried as 700, 256 and 0, and one of -700 as -700, -512, -256 and 0. Each call
  // moves closer to zero, which is what ends the loops in MoveOnMap.
  if (step < -256) {
    step += 256;
  } else if (step > 256) {
    step -= 256;
  } else {
    step = 0;
  }
  return step & ~0xFF;
}

// The cast drops the fraction before the sign flips. A bounce of 0 stops the axis, and 0.5 turns
// 100 into -50.
int32_t Reflect(int32_t velocity, double bounce) { return -static_cast<int32_t>(velocity * bounce); }

// A blocked trial: flags the side it met and shrinks it.
void Blocked(int32_t* trial, uint8_t* negativeSide, uint8_t* positiveSide) {
  if (*trial < 0) {
    *negativeSide = 1;
  } else {
    *positiveSide = 1;
  }
  *trial = ShrinkTrial(*trial);
}

}  // namespace

int Actor::Update() {
  if (!active) return -1;
  ++age;
  return 0;
}

// Resolves the horizontal axis first and then the vertical one from the new x. Each axis tries its
// full velocity and shortens it until the map reports no hit or nothing is left. The block flags
// are cleared on entry, so they describe this call alone.
int Actor::MoveOnMap() {
  StageMap* map = CurrentStageMap;
  if (!map) return -1;
  int32_t sx = vx, sy = vy;
  blockedLeft = blockedRight = blockedUp = blockedDown = 0;
  // The actor overlaps the map before moving. It is pushed one pixel right, stopped and flagged on
  // all four sides, so repeated calls can work it free to the right.
  if (map->HitTest(*this, 0, 0, nullptr)) {
    x += 256;
    vx = vy = 0;
    blockedLeft = blockedRight = blockedUp = blockedDown = 1;
    grounded = 1;
    return -1;
  }
  bool stepped = false;
  while (sx != 0) {
    // Each trial finds its own step: one recorded by a longer trial that was blocked
    // belongs to a place this one does not reach.
    int32_t step = 0;
    if (!map->HitTest(*this, sx, 0, &step)) {
      x += sx;
      // HitTest reported a height change for this move, so y follows it in the same frame. The
      // vertical trials are then skipped, which leaves vy as it was and grounded clear for this
      // frame.
      if (step != 0) {
        y += step;
        if (grounded) vx /= 2;
        stepped = true;
      }
      break;
    }
    Blocked(&sx, &blockedLeft, &blockedRight);
  }
  while (!stepped && sy != 0) {
    if (!map->HitTest(*this, 0, sy, nullptr)) {
      y += sy;
      break;
    }
    Blocked(&sy, &blockedUp, &blockedDown);
  }
  // Ground contact comes from a blocked downward trial, so an actor at rest needs a positive vy on
  // each call to stay grounded. The entities add gravity before calling this for that reason.
  grounded = blockedDown;
  // The stored velocity is reflected, not the shortened trial, so the rebound keeps the speed of
  // the impact even if part of the distance was covered.
  if (blockedLeft || blockedRight) vx = Reflect(vx, bounce);
  if (blockedUp || blockedDown) vy = Reflect(vy, bounce);
  if (blockedRight) {
    facingLeft = 1;
  } else if (blockedLeft) {
    facingLeft = 0;
  }
  return 0;
}

// The index parameter is ignored because there is one box. Clearing the two flags is what stops
// callers that walk the boxes, so an override with several boxes must set a flag while more
// follow.
void Actor::GetHitBox(int32_t* centreX, int32_t* centreY, int32_t* width, int32_t* height, int32_t shiftX,
                      int32_t shiftY, int32_t, uint8_t* moreBoxesA, uint8_t* moreBoxesB) const {
  *centreX = WholePixel(x + shiftX) + hitOffsetX;
  *centreY = WholePixel(y + shiftY) + hitOffsetY;
  *width = hitWidth;
  *height = hitHeight;
  if (moreBoxesA) *moreBoxesA = 0;
  if (moreBoxesB) *moreBoxesB = 0;
}

// Each flag enables the test of one edge. A box that just touches the edge still counts as on
// screen: a centre at -15 with height 30 ends at 0 and passes, while -16 fails.
bool Actor::IsOnScreen(uint8_t top, uint8_t bottom, uint8_t left, uint8_t right, int32_t extraWidth,
                       int32_t extraHeight) const {
  int32_t cx, cy, w, h;
  GetHitBox(&cx, &cy, &w, &h, 0, 0, 0, nullptr, nullptr);
  const int32_t boxW = w + extraWidth, boxH = h + extraHeight;
  if (top && cy + boxH / 2 < 0) return false;
  if (bottom && cy - boxH / 2 > TheApplication->screenHeight) return false;
  if (left && cx + boxW / 2 < 0) return false;
  if (right && cx - boxW / 2 > TheApplication->screenWidth) return false;
  return true;
}

void Actor::ClearWholePixels() {
  x &= 0xFF;
  y &= 0xFF;
}

// Speed limits, hit size, bounce, scale and the block flags are not touched here, so the Reset
// that calls this sets those it needs.
void Actor::ClearForReset() {
  ClearWholePixels();
  vx = vy = age = 0;
  drawOffsetX = drawOffsetY = hitOffsetX = hitOffsetY = 0;
  active = facingLeft = grounded = 0;
}

void Actor::PlaceAtPixel(int32_t pixelX, int32_t pixelY) {
  // Shifting as unsigned keeps negative pixels well defined. Pixel -1 with a stored fraction of 64
  // gives -192, which WholePixel reads back as -1.
  x = (x & 0xFF) | static_cast<int32_t>(static_cast<uint32_t>(pixelX) << 8);
  y = (y & 0xFF) | static_cast<int32_t>(static_cast<uint32_t>(pixelY) << 8);
}

// Positive vy is downward, so falling and rising have separate limits. The limits are magnitudes
// and must not be negative.
void Actor::ClampVelocity() {
  if (vx > maxSpeedX || vx < -maxSpeedX) vx = vx > maxSpeedX ? maxSpeedX : -maxSpeedX;
  if (vy > maxFallSpeed) {
    vy = maxFallSpeed;
  } else if (vy < -maxRiseSpeed) {
    vy = -maxRiseSpeed;
  }
}

int32_t Actor::PictureX() const {
  // The picture offset is multiplied by drawScale, whereas GetHitBox adds its offset and size
  // unscaled. Changing the scale therefore means setting the hit size as well.
  return WholePixel(x) + ActorDrawOffset.x + static_cast<int32_t>(drawOffsetX * drawScale);
}

int32_t Actor::PictureY() const {
  return WholePixel(y) + ActorDrawOffset.y + static_cast<int32_t>(drawOffsetY * drawScale);
}

void Actor::DrawPicture(int graphic, double angle, int turn) const {
  DrawGraphicRotated(PictureX(), PictureY(), drawScale, angle, graphic, 1, turn);
}

// Compares box pairs until one overlaps or the flags of both loops run out, with 16 boxes per
// actor as the upper bound. The active flags are not looked at, so that check is up to the caller.
bool ActorsOverlap(const Actor& a, const Actor& b) {
  bool overlap = false;
  for (int i = 0; i < 16; ++i) {
    int32_t ax, ay, aw, ah;
    uint8_t moreA1 = 0, moreA2 = 0;
    a.GetHitBox(&ax, &ay, &aw, &ah, 0, 0, i, &moreA1, &moreA2);
    for (int j = 0; j < 16; ++j) {
      int32_t bx, by, bw, bh;
      uint8_t moreB1 = 0, moreB2 = 0;
      b.GetHitBox(&bx, &by, &bw, &bh, 0, 0, j, &moreB1, &moreB2);
      overlap = BoxesOverlap(ax, ay, aw, ah, bx, by, bw, bh);
      if (overlap || (!moreB1 && !moreB2)) break;
    }
    if (overlap || (!moreA1 && !moreA2)) break;
  }
  return overlap;
}

void DrawPlayerHitBoxes(const Actor& actor) {
  if (!actor.active || !TheApplication->debugInfo) return;
  const uint32_t red = MakeScreenColor(255, 0, 0);
  for (int k = 0; k < 16; ++k) {
    int32_t cx, cy, w, h;
    uint8_t more1 = 0, more2 = 0;
    actor.GetHitBox(&cx, &cy, &w, &h, 0, 0, k, &more1, &more2);
    // The boxes are in map pixels, so the draw offset is added to line the outline up with the
    // pictures.
    DrawRectangle(cx - w / 2 + ActorDrawOffset.x, cy - h / 2 + ActorDrawOffset.y, cx + w / 2 + ActorDrawOffset.x,
                  cy + h / 2 + ActorDrawOffset.y, red, 0);
    if (!more1 && !more2) break;
  }
}

}  // namespace Game

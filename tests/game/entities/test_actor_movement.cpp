// Map movement: axis-separated trials, shrinking attempts, steps, one-way floors, bounce
// and the stuck push, on small hand-made stages.
#include "tests/game/entities/stage_fixture.h"

namespace {

using stage_test::Px;

class ActorMovement : public stage_test::StageTest {
 protected:
  // A 28 x 32 box at pixel (cx, cy).
  void Place(int cx, int cy) {
    actor.x = Px(cx);
    actor.y = Px(cy);
    actor.hitWidth = 28;
    actor.hitHeight = 32;
  }
  stage_test::PlainActor actor;
};

TEST_F(ActorMovement, FallStopsOnePixelLaterAndBouncesBack) {
  UseMap({"......", "......", "......", "######"});
  Place(80, 79);  // box bottom one pixel above the floor
  actor.vy = 600;
  actor.bounce = 0.5;
  EXPECT_EQ(actor.MoveOnMap(), 0);
  EXPECT_EQ(actor.y, Px(80));
  EXPECT_TRUE(actor.blockedDown);
  EXPECT_TRUE(actor.grounded);
  EXPECT_EQ(actor.vy, -300);
}

struct TrialCase {
  int32_t vx;
  int freePixels;  // room between the box and the map's side wall
  int32_t moved;   // expected change of x
};

TEST_F(ActorMovement, BlockedTrialsShrinkToWholePixels) {
  const TrialCase cases[] = {
      {-300, 1, -256}, {-300, 0, 0},    {300, 0, 0},     {300, 1, 300},  {-600, 1, -256},
      {-600, 2, -512}, {-600, 0, 0},    {600, 1, 256},   {600, 2, 600},  {-1001, 0, 0},
  };
  for (const TrialCase& c : cases) {
    UseMap({"....", "....", "...."});
    // Walls are the outside chips beyond columns -1 and 4.
    Place(c.vx < 0 ? 14 + c.freePixels : 128 - 14 - c.freePixels, 48);
    const int32_t x0 = actor.x;
    actor.vx = c.vx;
    actor.vy = 0;
    actor.bounce = 0.5;
    actor.facingLeft = c.vx > 0 ? 0 : 1;
    EXPECT_EQ(actor.MoveOnMap(), 0);
    EXPECT_EQ(actor.x - x0, c.moved) << c.vx << " with " << c.freePixels << " free";
    const bool blocked = c.moved != c.vx;
    EXPECT_EQ(actor.blockedLeft, blocked && c.vx < 0);
    EXPECT_EQ(actor.blockedRight, blocked && c.vx > 0);
    EXPECT_EQ(actor.vx, blocked ? -static_cast<int32_t>(c.vx * 0.5) : c.vx);  // -1001 rebounds as 500
    EXPECT_EQ(actor.facingLeft, c.vx > 0 ? blocked : !blocked);                // turns at the wall it met
  }
}

TEST_F(ActorMovement, BandOfSixteenIsClimbedOnlyWithStepHeightSixteen) {
  for (int step : {15, 16}) {
    UseMap({"......", "......", "..k...", "######"});
    Place(110, 80);  // on the floor, box left edge on the band's right edge
    actor.grounded = 1;
    actor.stepHeightGrounded = step;
    actor.vx = -3;
    EXPECT_EQ(actor.MoveOnMap(), 0);
    if (step == 16) {
      EXPECT_EQ(actor.x, Px(110) - 3);
      EXPECT_EQ(actor.y, Px(64));  // raised by 16: the box just touches the band
      EXPECT_EQ(actor.vx, -1);     // halved, truncated toward zero
      EXPECT_FALSE(actor.grounded);
      EXPECT_FALSE(actor.blockedLeft);
    } else {
      EXPECT_EQ(actor.x, Px(110));
      EXPECT_EQ(actor.y, Px(80));
      EXPECT_TRUE(actor.blockedLeft);
    }
  }
}

// A step is climbed only where the whole raised box is free: not into a ceiling over
// the step, and not by a shorter trial that passes beside a step a longer, blocked one
// met. Each row: the map, the start, the velocity, and where the actor ends.
TEST_F(ActorMovement, StepsAreTakenOnlyWhereTheWholeRaisedBoxIsFree) {
  struct Case {
    const char* what;
    std::vector<const char*> map;
    int x, y;
    int32_t vx;
    int endX, endY;
    int32_t endVx;
  };
  const Case cases[] = {
      // A 4-pixel band two cells left, a right-half wall between: the long trial meets
      // both and is blocked; the first trial that passes meets neither and stays low.
      {"band beyond a wall", {".......", "._r....", "#######"}, 115, 48, Px(-40), 110, 48, Px(40)},
      // A corridor of the actor's own height with a band on its floor: raised, the box
      // would be in the ceiling, so the band is a wall.
      {"band under a ceiling", {"#######", "..._...", "#######"}, 143, 48, -1024, 142, 48, 1024},
      {"band in a tall corridor", {"#######", ".......", "..._...", "#######"}, 143, 80, -1024, 139, 76, -512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseMap(c.map);
    Place(c.x, c.y);
    actor.grounded = 1;
    actor.stepHeightGrounded = 4;
    actor.bounce = 1.0;
    actor.vx = c.vx;
    actor.vy = 0;
    EXPECT_EQ(actor.MoveOnMap(), 0);
    EXPECT_EQ(actor.x, Px(c.endX));
    EXPECT_EQ(actor.y, Px(c.endY));
    EXPECT_EQ(actor.vx, c.endVx);
    EXPECT_FALSE(CurrentStageMap->HitTest(actor, 0, 0, nullptr)) << "ends inside solid map";
  }
}

TEST_F(ActorMovement, OneWayFloorStopsOnlyFallsFromAbove) {
  UseMap({".....", ".....", "..=..", ".....", "#####"});
  Place(80, 47);  // falling onto the plank from above
  actor.vy = 600;
  actor.MoveOnMap();
  EXPECT_EQ(actor.y, Px(48));
  EXPECT_TRUE(actor.blockedDown);

  Place(80, 96);  // rising through it from below
  actor.vy = Px(-10);
  actor.MoveOnMap();
  EXPECT_EQ(actor.y, Px(86));
  EXPECT_FALSE(actor.blockedUp);

  Place(40, 72);  // moving sideways through it
  actor.vx = Px(20);
  actor.vy = 0;
  actor.MoveOnMap();
  EXPECT_EQ(actor.x, Px(60));
  EXPECT_FALSE(actor.blockedRight);

  Place(80, 64);  // reference point on the plank's top edge: held
  actor.vx = 0;
  actor.vy = 512;
  actor.MoveOnMap();
  EXPECT_EQ(actor.y, Px(64));
  EXPECT_TRUE(actor.blockedDown);

  Place(80, 65);  // reference point below it: falls through
  actor.vy = 512;
  actor.MoveOnMap();
  EXPECT_EQ(actor.y, Px(67));
  EXPECT_FALSE(actor.blockedDown);
}

TEST_F(ActorMovement, StuckActorIsPushedRightOnePixel) {
  UseMap({"....", ".#..", "...."});
  Place(48, 48);
  actor.vx = -700;
  actor.vy = 300;
  actor.facingLeft = 1;
  EXPECT_EQ(actor.MoveOnMap(), -1);
  EXPECT_EQ(actor.x, Px(49));
  EXPECT_EQ(actor.y, Px(48));
  EXPECT_EQ(actor.vx, 0);
  EXPECT_EQ(actor.vy, 0);
  EXPECT_TRUE(actor.blockedLeft && actor.blockedRight && actor.blockedUp && actor.blockedDown && actor.grounded);
  EXPECT_TRUE(actor.facingLeft);
}

TEST_F(ActorMovement, WithoutAMapNothingMoves) {
  Place(48, 48);
  actor.vx = 500;
  EXPECT_EQ(actor.MoveOnMap(), -1);
  EXPECT_EQ(actor.x, Px(48));
}

TEST(ActorBoxes, NegativeFractionsUseTheLowerPixelAndTouchingBoxesDoNotOverlap) {
  stage_test::PlainActor a, b;
  a.x = -1;
  a.y = -256;
  a.hitWidth = b.hitWidth = 10;
  a.hitHeight = b.hitHeight = 10;
  int32_t cx, cy, w, h;
  uint8_t more = 1;
  a.GetHitBox(&cx, &cy, &w, &h, 0, 255, 0, &more, nullptr);
  EXPECT_EQ(cx, -1);
  EXPECT_EQ(cy, -1);  // -256 + 255 is still pixel -1
  EXPECT_EQ(more, 0);
  b.x = Px(9);  // right edge of a (4) meets left edge of b (4)
  b.y = -256;
  EXPECT_FALSE(Game::ActorsOverlap(a, b));
  b.x = Px(8);
  EXPECT_TRUE(Game::ActorsOverlap(a, b));
  b.hitWidth = 0;
  EXPECT_FALSE(Game::ActorsOverlap(a, b));
}

}  // namespace

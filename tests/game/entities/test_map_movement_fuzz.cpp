// Map movement on random maps: every chip kind (bands, slopes, halves, one-way floors,
// corridors one actor high), actors of every size at every speed up to the limit, with
// and without step heights. No move may leave an actor inside solid map or off the
// map; and the camera over any stage moves no more than the player did.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "game/scenes/game_play_scene.h"
#include "tests/game/entities/stage_fixture.h"

namespace {

using stage_test::Px;

// Map rows from the fixture's characters; a corridor of the chosen height runs along
// some rows so that actors of that height meet bands under a ceiling.
std::vector<std::string> RandomRows(std::mt19937& random, int w, int h) {
  static const char kinds[] = "......#=_klr";
  std::vector<std::string> rows(h, std::string(w, '.'));
  std::uniform_int_distribution<int> kind(0, sizeof kinds - 2), percent(0, 99);
  for (auto& row : rows)
    for (char& c : row) c = percent(random) < 35 ? kinds[kind(random)] : '.';
  if (h >= 3) {
    const int ceiling = std::uniform_int_distribution<int>(0, h - 3)(random);
    for (int x = 0; x < w; ++x) {
      rows[ceiling][x] = '#';
      rows[ceiling + 1][x] = percent(random) < 20 ? "_k"[percent(random) % 2] : '.';
      rows[ceiling + 2][x] = '#';
    }
  }
  return rows;
}

class MapMovementFuzz : public stage_test::StageTest {};

TEST_F(MapMovementFuzz, NoActorEndsInsideSolidMapOrOffTheMap) {
  const bool full = std::getenv("KORVEX_FULL_SWEEP") != nullptr;
  const int maps = full ? 3000 : 300;
  std::mt19937 random(20261215);
  int moves = 0;
  for (int m = 0; m < maps; ++m) {
    const int w = std::uniform_int_distribution<int>(1, 12)(random);
    const int h = std::uniform_int_distribution<int>(1, 10)(random);
    const std::vector<std::string> text = RandomRows(random, w, h);
    std::vector<const char*> rows;
    for (const auto& r : text) rows.push_back(r.c_str());
    UseMap(rows);
    for (int a = 0; a < 20; ++a) {
      stage_test::PlainActor actor;
      actor.hitWidth = std::uniform_int_distribution<int>(2, 40)(random);
      actor.hitHeight = std::uniform_int_distribution<int>(2, 40)(random);
      actor.x = std::uniform_int_distribution<int32_t>(0, Px(w * 32) - 1)(random);
      actor.y = std::uniform_int_distribution<int32_t>(0, Px(h * 32) - 1)(random);
      actor.stepHeightGrounded = std::uniform_int_distribution<int>(0, 20)(random);
      actor.stepHeightAirborne = std::uniform_int_distribution<int>(0, 8)(random);
      actor.bounce = std::uniform_int_distribution<int>(0, 4)(random) / 4.0;
      if (CurrentStageMap->HitTest(actor, 0, 0, nullptr)) continue;  // starts inside: not a mover
      for (int frame = 0; frame < 40; ++frame) {
        const int32_t limit = Px(20);
        actor.vx = std::uniform_int_distribution<int32_t>(-limit, limit)(random);
        actor.vy = std::uniform_int_distribution<int32_t>(-limit, limit)(random);
        const int32_t x0 = actor.x, y0 = actor.y;
        actor.MoveOnMap();
        ++moves;
        const bool inside = CurrentStageMap->HitTest(actor, 0, 0, nullptr);
        const bool off = actor.x < 0 || actor.y < 0 || actor.x >= Px(w * 32) || actor.y >= Px(h * 32);
        if (inside || off) {
          std::string map;
          for (const auto& r : text) map += r + "\n";
          FAIL() << (inside ? "inside solid map" : "off the map") << " after a move from (" << x0 / 256.0 << ", "
                 << y0 / 256.0 << ") by (" << actor.vx << ", " << actor.vy << "), now at (" << actor.x / 256.0
                 << ", " << actor.y / 256.0 << "), box " << actor.hitWidth << "x" << actor.hitHeight << ", steps "
                 << actor.stepHeightGrounded << "/" << actor.stepHeightAirborne << ", map:\n"
                 << map;
        }
      }
    }
  }
  EXPECT_GT(moves, maps * 100);
}

// The camera over stages of every size around the screen's, the player crossing the
// stage a pixel at a time: the view never moves more than the player did, and a stage
// too small to scroll never moves at all.
TEST(CameraFuzz, TheViewMovesNoMoreThanThePlayer) {
  for (int screen : {768, 1024}) {
    for (int margin : {8, 4, 0}) {
      for (int stage = 32; stage <= screen + 4 * margin + 96; stage += 4) {
        int last = Scene::CameraOffset(screen, screen / 2 + 64, stage, margin);
        for (int p = -64; p <= stage + 64; ++p) {
          const int offset = Scene::CameraOffset(screen, screen / 2 - p, stage, margin);
          ASSERT_LE(std::abs(offset - last), 1) << "screen " << screen << ", stage " << stage << ", player at " << p;
          if (stage < screen + 2 * margin) ASSERT_EQ(offset, last) << "stage " << stage << " scrolls at " << p;
          // Never more than the margin shows beyond either edge.
          if (stage >= screen + 2 * margin) {
            ASSERT_LE(offset, -margin);
            ASSERT_GE(offset, screen + margin - stage);
          }
          last = offset;
        }
      }
    }
  }
}

// A stage exactly one screen high or wide is held centred.
TEST(CameraFuzz, AOneScreenStageIsCentredAndStill) {
  for (int p : {0, 100, 407, 408, 409, 767}) {
    EXPECT_EQ(Scene::CameraOffset(768, 768 / 2 - p + 16, 768, 8), 0) << p;
    EXPECT_EQ(Scene::CameraOffset(1024, 1024 / 2 - p, 1024, 8), 0) << p;
  }
  EXPECT_EQ(Scene::CameraOffset(1024, 0, 512, 8), -8);  // a small stage stays at -m
}

}  // namespace

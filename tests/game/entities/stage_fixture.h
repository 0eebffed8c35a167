// Small hand-made stages for the entity tests: rows of characters turned into an FMF
// level, loaded as the current stage map; a plain actor to move through it; and seeds
// that make the engine's random numbers give chosen values.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/system/time.h"
#include "game/entities/actor.h"
#include "game/entities/stage_map.h"
#include "game/framework/application.h"

namespace stage_test {

// '.' empty, '#' solid (16), '=' one-way (34), '_' 4-pixel band (31), 'k' 16-pixel
// band (28), 'l'/'r' left/right half (32/33), 'D' spawn (10), 'P' player start (240),
// 'X' 300 (16-bit maps only).
inline int ChipOf(char c) {
  switch (c) {
    case '#': return 16;
    case '=': return 34;
    case '_': return 31;
    case 'k': return 28;
    case 'l': return 32;
    case 'r': return 33;
    case 'D': return 10;
    case 'P': return 240;
    case 'X': return 300;
    default: return 0;
  }
}

inline std::vector<uint8_t> LevelBytes(const std::vector<const char*>& rows, uint8_t bits = 8) {
  const int h = static_cast<int>(rows.size());
  const int w = static_cast<int>(std::strlen(*rows.begin()));
  const int cell = bits == 8 ? 1 : 2;
  std::vector<uint8_t> b = {'F', 'M', 'F', '_'};
  for (uint32_t v : {static_cast<uint32_t>(w * h * cell), static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  b.insert(b.end(), {32, 32, 1, bits});
  for (const char* row : rows) {
    for (int c = 0; c < w; ++c) {
      const int chip = ChipOf(row[c]);
      b.push_back(static_cast<uint8_t>(chip));
      if (cell == 2) b.push_back(static_cast<uint8_t>(chip >> 8));
    }
  }
  return b;
}

// An empty 8-bit level of w x h cells with the player's start in its last cell.
inline std::vector<uint8_t> EmptyLevelBytes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {'F', 'M', 'F', '_'};
  for (uint32_t v : {w * h, w, h}) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  b.insert(b.end(), {32, 32, 1, 8});
  b.resize(b.size() + size_t{w} * h, 0);
  b.back() = 240;
  return b;
}

// A stage of 32 x 32 cells published as CurrentStageMap for the fixture's lifetime.
class StageTest : public testing::Test {
 protected:
  void UseMap(const std::vector<const char*>& rows) {
    map_ = std::make_unique<StageMap>();
    const std::vector<uint8_t> bytes = LevelBytes(rows);
    ASSERT_EQ(map_->LoadBytes(bytes.data(), bytes.size(), 32, 32), 0);
    CurrentStageMap = map_.get();
  }
  void SetUp() override {
    TheApplication->screenWidth = 1024;
    TheApplication->screenHeight = 768;
  }
  void TearDown() override { CurrentStageMap = nullptr; }

  std::unique_ptr<StageMap> map_;
};

// An actor with nothing of its own, for the base mechanics.
class PlainActor : public Game::Actor {
 public:
  int Reset() override { return 0; }
  int Draw() override { return 0; }
};

// Whole-pixel position with no fraction.
inline int32_t Px(int pixels) { return pixels * 256; }

// The first seed from which `draws` returns true, the generator seeded with it again.
inline uint32_t SeedWhere(const std::function<bool()>& draws) {
  for (uint32_t seed = 1; seed < 2000000; ++seed) {
    SeedRandom(seed);
    if (draws()) {
      SeedRandom(seed);
      return seed;
    }
  }
  ADD_FAILURE() << "no seed found";
  return 0;
}

}  // namespace stage_test

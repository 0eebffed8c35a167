#include <gtest/gtest.h>

#include <cstdint>

#include "game/framework/input_control.h"

using Framework::InputControl;

namespace {

constexpr uint32_t kUpBit = 1u << 3;
constexpr uint32_t kDownBit = 1u << 0;
constexpr uint32_t kButton1Bit = 1u << 4;

struct Frame {
  uint32_t bits;
  int edge;
  int held;
  int down;
};

// One button over a run of frames: the word per frame and the expected slot state.
void ExpectRun(int slot, const std::vector<Frame>& frames) {
  InputControl control;
  for (size_t i = 0; i < frames.size(); ++i) {
    control.Update(frames[i].bits);
    const auto& b = control.buttons[slot];
    EXPECT_EQ(b.edgeState, frames[i].edge) << "frame " << i;
    EXPECT_EQ(b.heldFrames, frames[i].held) << "frame " << i;
    EXPECT_EQ(b.isDown, frames[i].down) << "frame " << i;
  }
}

}  // namespace

TEST(InputControl, StartsUpWithPadOne) {
  InputControl control;
  EXPECT_EQ(control.padId, 0x1001);
  for (const auto& b : control.buttons) {
    EXPECT_EQ(b.isDown, 0);
    EXPECT_EQ(b.edgeState, 0);
    EXPECT_EQ(b.heldFrames, 0);
  }
}

TEST(InputControl, PressHoldReleaseOverFrames) {
  ExpectRun(Framework::kInputButton1, {{kButton1Bit, 1, 1, 1},
                                       {kButton1Bit, 2, 2, 1},
                                       {kButton1Bit, 2, 3, 1},
                                       {0, 3, 0, 0},
                                       {0, 0, 0, 0},
                                       {kButton1Bit, 1, 1, 1}});
}

TEST(InputControl, SlotsFollowTheirBits) {
  // Up is slot 0 but bit 3; down is slot 1 but bit 0.
  ExpectRun(Framework::kInputUp, {{kUpBit, 1, 1, 1}, {kDownBit, 3, 0, 0}});
  ExpectRun(Framework::kInputDown, {{kUpBit, 0, 0, 0}, {kDownBit, 1, 1, 1}});
  // Button 10 is bit 13; bit 14 and above are not tracked.
  ExpectRun(Framework::kInputButton10, {{1u << 13, 1, 1, 1}, {1u << 14, 3, 0, 0}});
}

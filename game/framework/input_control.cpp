#include "game/framework/input_control.h"

#include "engine/korvex.h"

namespace Framework {

namespace {

// The pad state bit of each slot: the word has down in bit 0, the slots start with up.
constexpr int kSlotBits[kInputSlotCount] = {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
constexpr int kMergeKeyboard = 0x1000;

}  // namespace

InputControl::InputControl() : padId(0x1001), buttons() {}

InputControl::~InputControl() = default;

void InputControl::Update(uint32_t stateBits) {
  for (int slot = 0; slot < kInputSlotCount; ++slot) {
    ButtonState& b = buttons[slot];
    const bool down = (stateBits >> kSlotBits[slot]) & 1u;
    const bool wasDown = b.isDown != 0;
    b.isDown = down ? 1 : 0;
    b.heldFrames = down ? b.heldFrames + 1 : 0;
    if (!wasDown) {
      b.edgeState = down ? kEdgePressed : kEdgeUp;
    } else {
      b.edgeState = down ? kEdgeHeld : kEdgeReleased;
    }
  }
}

void RefreshInputControl(InputControl& control) {
  control.Update(static_cast<uint32_t>(GetPadStateBits(control.padId | kMergeKeyboard)));
}

}  // namespace Framework

// Per-button state of one pad merged with the keyboard: down, pressed or released in
// this frame, and frames held.
#pragma once
#include <cstdint>

namespace Framework {

// Button slots in the order the game reads them.
enum InputSlot : int {
  kInputUp,
  kInputDown,
  kInputLeft,
  kInputRight,
  kInputButton1,
  kInputButton2,
  kInputButton3,
  kInputButton4,
  kInputButton5,
  kInputButton6,
  kInputButton7,
  kInputButton8,
  kInputButton9,
  kInputButton10,
  kInputSlotCount
};

// edgeState values.
constexpr int32_t kEdgeUp = 0;
constexpr int32_t kEdgePressed = 1;
constexpr int32_t kEdgeHeld = 2;
constexpr int32_t kEdgeReleased = 3;

struct ButtonState {
  uint8_t isDown;
  int32_t edgeState;
  int32_t heldFrames;  // consecutive frames down, this one included; 0 while up
};

class InputControl {
 public:
  InputControl();
  virtual ~InputControl();
  // Folds one pad state word (bit 0 down, 1 left, 2 right, 3 up, 4.. buttons) in.
  void Update(uint32_t stateBits);

  int32_t padId;  // pad number with the keyboard flag 0x1000
  ButtonState buttons[kInputSlotCount];
};

// Reads the control's pad merged with the keyboard from the engine and folds it in.
void RefreshInputControl(InputControl& control);

}  // namespace Framework

// Input tables and conversions that need no device: the virtual-key to DirectInput
// key-code table, the default pad key assignments, pad bits from a joystick reading,
// and the multimedia joystick axis conversion.
#pragma once
#include <cstdint>

constexpr int kMaxPads = 16;

struct VirtualKeyRow {
  uint16_t virtualKey;
  uint16_t keyCode;  // DirectInput key code
};
extern const VirtualKeyRow kVirtualKeyTable[];  // ends with virtualKey 0xFFFF

using PadKeyAssignTable = int[kMaxPads][32][4];

// Empties the whole table and gives pad 1 its default keys.
void FillDefaultPadKeyAssignments(PadKeyAssignTable table);

// A 256-byte GetKeyboardState result turned into a 256-byte DirectInput key state.
void VirtualKeysToKeyState(const uint8_t* virtualKeys, uint8_t* keyState);

// The joystick reading the engine keeps per pad (same layout as DIJOYSTATE).
struct JoystickState {
  int32_t lX, lY, lZ, lRx, lRy, lRz;
  int32_t sliders[2];
  uint32_t pov[4];
  uint8_t buttons[32];
};
static_assert(sizeof(JoystickState) == 80, "JoystickState must match the 80-byte device state");

// Direction bits from lX and lY, and bits 4 to 27 from button bytes 1 to 24 (0x80 set).
int PadBitsFromJoystick(const JoystickState& state);

// Bits of one pad's row whose assigned keys are down in the key state.
int KeyboardBitsForPad(const PadKeyAssignTable table, int padIndex, const uint8_t* keyState);

// Multimedia joystick axis (0 .. 0xFFFF) to the -1000 .. 1000 range, with the middle
// half as dead zone.
int ConvertJoystickAxis(uint32_t value);

// DirectInput data formats for the keyboard, the mouse (extended state) and the
// joystick state, built here so the engine needs no import library for them.
#include <cstddef>

#include "engine/system/win32/input_devices.h"

namespace {
DIOBJECTDATAFORMAT g_keyboardObjects[256];
DIOBJECTDATAFORMAT g_mouseObjects[11];
DIOBJECTDATAFORMAT g_joystickObjects[44];
DIDATAFORMAT g_keyboard, g_mouse, g_joystick;
bool g_built = false;

// Fills all three formats on the first request for any of them. They point into the static object
// arrays, which therefore have to outlive every use.
void Build() {
  if (g_built) return;
  for (DWORD i = 0; i < 256; ++i) {
    // Offset and instance number are both i, so byte i of the state belongs to key code i.
    // Optional entries let a keyboard without some keys be accepted.
    g_keyboardObjects[i] = {&GUID_Key, i, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i) | DIDFT_OPTIONAL, 0};
  }
  g_keyboard = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 256, g_keyboardObjects};

  int n = 0;
  g_mouseObjects[n++] = {&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
  g_mouseObjects[n++] = {&GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0};
  g_mouseObjects[n++] = {&GUID_ZAxis, 8, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  for (DWORD b = 0; b < 8; ++b) {
    // X, Y and the first two buttons are required; the wheel and the other buttons may be missing.
    DWORD optional = b >= 2 ? DIDFT_OPTIONAL : 0;
    g_mouseObjects[n++] = {nullptr, 12 + b, DIDFT_BUTTON | DIDFT_ANYINSTANCE | optional, 0};
  }
  // Three 4-byte axes and eight button bytes from offset 12 make 20 bytes and 11 objects.
  g_mouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 20, 11, g_mouseObjects};

  n = 0;
  const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
  for (DWORD a = 0; a < 6; ++a) {
    g_joystickObjects[n++] = {axes[a], a * 4, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION};
  }
  for (DWORD s = 0; s < 2; ++s) {
    g_joystickObjects[n++] = {&GUID_Slider, 24 + s * 4, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, DIDOI_ASPECTPOSITION};
  }
  for (DWORD p = 0; p < 4; ++p) {
    g_joystickObjects[n++] = {&GUID_POV, 32 + p * 4, DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  }
  for (DWORD b = 0; b < 32; ++b) {
    g_joystickObjects[n++] = {nullptr, 48 + b, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  }
  // Axes fill bytes 0 to 23, sliders 24 to 31, POVs 32 to 47 and buttons 48 to 79. That makes 6 +
  // 2 + 4 + 32 = 44 objects, and JoystickState must keep this layout.
  g_joystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, 80, 44, g_joystickObjects};
  g_built = true;
}
}  // namespace

const DIDATAFORMAT* KeyboardDataFormat() {
  Build();
  return &g_keyboard;
}
const DIDATAFORMAT* Mouse2DataFormat() {
  Build();
  return &g_mouse;
}
const DIDATAFORMAT* JoystickDataFormat() {
  Build();
  return &g_joystick;
}

// A keyboard whose keys a test script sets; the engine reads it as its DirectInput
// keyboard, and each change signals the engine's keyboard event so the very next read
// takes it. With it, the set-up of a game driven by a script on its real main loop.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "engine/system/win32/input_devices.h"
#include "tests/system/stub_input_device.h"

class ScriptedKeyboard : public StubInputDevice {
 public:
  uint8_t keys[256] = {};
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) override {
    std::memset(data, 0, size);
    std::memcpy(data, keys, std::min<DWORD>(size, sizeof keys));
    return DI_OK;
  }
  void Set(uint8_t code, bool down) {
    keys[code] = down ? 0x80 : 0;
    if (InputState().keyboardEvent) SetEvent(InputState().keyboardEvent);
  }
};

// After InitLibrary: the game runs on while other programs on the shared display have
// the focus, presents every frame by its own pass (the window's repaints left out),
// skips the vertical-blank wait of the DirectDraw object kept only for it (bound to the
// game window, it costs every present tens of milliseconds under Wine here; with the
// wait on, the engine then holds presented frames to the refresh by its clock), and
// reads `keyboard`. The engine's own keyboard, or null when it has no DirectInput.
inline IDirectInputDevice8A* TakeOverStartedGame(ScriptedKeyboard& keyboard) {
  SystemState().runWhileInactive = 1;
  SetRepaintService([]() { return 0; });
  if (IDirectDraw7*& directDraw = D3DObj().directDraw) {
    directDraw->Release();
    directDraw = nullptr;
  }
  if (InputState().directInput == nullptr || InputState().directInput == kMultimediaBackEnd) return nullptr;
  IDirectInputDevice8A* engineKeyboard = InputState().keyboard;
  InputState().keyboard = &keyboard;
  InputState().directInputKeyboard = 1;
  return engineKeyboard;
}

// Before EndLibrary: the engine's keyboard and repaints back.
inline void HandBackStartedGame(IDirectInputDevice8A* engineKeyboard) {
  SetRepaintService(nullptr);
  InputState().keyboard = engineKeyboard;
  InputState().directInputKeyboard = 0;
}

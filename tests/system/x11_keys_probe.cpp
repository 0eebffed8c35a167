// Starts the engine with a named window, prints a ready line and then every change of
// the DirectInput key codes it reads, until Escape has been pressed and released or
// the time runs out. Each change of a Windows virtual key's state (in hex: "HELD 0D",
// "FREE 0D") is printed once the engine has read its keys while the key was in that
// state, so that x11_keys.sh holds every key until it was read, however slow the
// machine, and checks the lines. Arguments: road ("state" for GetKeyboardState, "dinput" for the forced
// DirectInput keyboard, "blind" for that road with a keyboard device that reports no
// key, so that only the right Shift copy from the Windows key state can read), window
// title. The blind road ends on right Shift instead of Escape.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/win32/input_devices.h"
#include "tests/system/stub_input_device.h"

namespace {

constexpr int kEscape = 0x01;
constexpr int kRightShift = 0x36;

// A DirectInput keyboard that always reports every key up.
class BlindKeyboard : public StubInputDevice {};
// Long enough for a slow machine to be sent every key; the probe ends at its end key.
constexpr DWORD kTimeLimitMs = 120000;

int Fail(const char* what) {
  std::printf("FAIL %s\n", what);
  std::fflush(stdout);
  return 1;
}

int StartEngine(const char* title) {
  EngineSystemState& s = SystemState();
  s.noGraphics = 1;
  s.noSound = 1;
  ChangeWindowMode(1);
  std::snprintf(s.className, sizeof(s.className), "KvX11Keys-%lu", GetCurrentProcessId());
  SetMainWindowTitle(title);
  return InitEngine();
}

// Reports each key code whose state changed since the last look; true once the end
// key has gone down and up again.
bool ReportChanges(int endKey, bool* down, bool* endSeen) {
  bool endReleased = false;
  for (int code = 0; code < 256; ++code) {
    bool now = TestKeyDown(code) != 0;
    if (now == down[code]) continue;
    down[code] = now;
    std::printf("%s %02X\n", now ? "DOWN" : "UP", code);
    if (code == endKey && now) *endSeen = true;
    if (code == endKey && !now && *endSeen) endReleased = true;
  }
  std::fflush(stdout);
  return endReleased;
}

// Prints each virtual key whose Windows state changed since the last look. Called
// after the engine's own read, on the state both saw.
void ReportWindowsKeys(const BYTE* state, bool* held) {
  for (int key = 1; key < 256; ++key) {
    bool now = (state[key] & 0x80) != 0;
    if (now == held[key]) continue;
    held[key] = now;
    std::printf("%s %02X\n", now ? "HELD" : "FREE", key);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: x11_keys_probe state|dinput|blind title");
  bool blind = std::strcmp(argv[1], "blind") == 0;
  bool directInput = blind || std::strcmp(argv[1], "dinput") == 0;
  if (StartEngine(argv[2]) != 0) return Fail("InitEngine");
  // Xvfb has no window manager, so the window may never count as active: keep the
  // pump from waiting for an activation nobody sends.
  SystemState().runWhileInactive = 1;
  if (directInput) {
    EndInputDevices();
    InputState().directInputKeyboard = 1;
    if (StartInputDevices() != 0 || InputState().keyboard == nullptr) return Fail("DirectInput keyboard");
  }
  static BlindKeyboard blindKeyboard;
  IDirectInputDevice8A* realKeyboard = InputState().keyboard;
  if (blind) InputState().keyboard = &blindKeyboard;
  for (int i = 0; i < 10; ++i) ProcessEngineMessages();
  std::printf("READY %s\n", argv[1]);
  std::fflush(stdout);

  bool down[256] = {};
  bool held[256] = {};
  bool endSeen = false;
  bool finished = false;
  DWORD start = GetTickCount();
  while (!finished && GetTickCount() - start < kTimeLimitMs) {
    if (ProcessEngineMessages() != 0) break;
    BYTE windowsKeys[256] = {};
    GetKeyboardState(windowsKeys);
    finished = ReportChanges(blind ? kRightShift : kEscape, down, &endSeen);
    ReportWindowsKeys(windowsKeys, held);
    Sleep(5);
  }
  std::printf("END %s\n", finished ? "key" : "timeout");
  std::fflush(stdout);
  InputState().keyboard = realKeyboard;  // shut-down releases the real device
  EndEngine();
  return finished ? 0 : 2;
}

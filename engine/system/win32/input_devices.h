// The input layer's process-wide state and the DirectInput pieces tests reach.
#pragma once
#include <windows.h>
#include <dinput.h>

#include "engine/system/input_tables.h"

struct JoypadRecord {
  IDirectInputDevice8A* device;
  IDirectInputEffect* constantForce;
  IDirectInputEffect* periodic;
  HANDLE event;
  JoystickState state;
  int multimediaAxes;
  int lastPoll;
  int vibrationOn;
  int power;
  int duration;
  int elapsed;
  int lastVibrationUpdate;
  int constantPlaying;
  int periodicPlaying;
  char instanceName[260];
  char productName[260];
};

struct InputSystemState {
  // survive every start
  int directInputOff;
  int noForceFeedback;
  int directInputKeyboard;
  int keyboardOff;
  int assignInitialised;
  PadKeyAssignTable assign;
  // reset by each start
  int directInput8;
  void* directInput;  // IDirectInput7A / IDirectInput8A, or kMultimediaBackEnd
  IDirectInputDevice8A* mouse;
  IDirectInputDevice8A* keyboard;
  HANDLE keyboardEvent;
  int lastKeyboardRefresh;
  uint8_t keyState[256];
  int padCount;
  JoypadRecord pads[kMaxPads];
  int messageFlagA, messageFlagB;
  int refreshGuard;
  int starting;
};

// The object marker of the multimedia back end.
void* const kMultimediaBackEnd = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

InputSystemState& InputState();

// Steps 2 to 10 of adding an attached controller, on a device already created.
// 1 continue the enumeration, 0 stop (16 pads counted).
int ConfigureJoypadDevice(IDirectInputDevice8A* device);

const DIDATAFORMAT* KeyboardDataFormat();
const DIDATAFORMAT* Mouse2DataFormat();
const DIDATAFORMAT* JoystickDataFormat();

int AddJoypadDevice(const DIDEVICEINSTANCEA* instance, void* context);

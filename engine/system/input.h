// Keyboard, mouse and pad input through DirectInput, or GetKeyboardState and the
// multimedia joystick functions. Keys are DirectInput key codes; pads report
// PadStateBits (merged with the keyboard when 0x1000 is added to the pad number).
#pragma once

int StartInputDevices();
int EndInputDevices();
int EnumerateJoypads();
int ReleaseJoypads();
int RefreshKeyboardState(int pumpFirst);
int PollJoypad(int index);
int ReacquireInputDevices();
int ApplyPadVibration();
int UpdatePadVibration();
int StopPadVibration(int pad);
int SetInputMessageFlagAOn();
int SetInputMessageFlagAOff();
int SetInputMessageFlagBOn();
int SetInputMessageFlagBOff();

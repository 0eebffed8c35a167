/*
 * Reads the keyboard and joypads through DirectInput 7 or else 8, and otherwise through the
 * Windows keyboard state and the multimedia joystick calls. StartInputDevices picks the back end
 * and records it in g_input.directInput, which later functions test before they touch a device.
 * Key and pad queries start input on demand, refresh a cached state once per millisecond tick or
 * when an event signals, and answer from that cache. Vibration keeps the wanted state in each pad
 * record, and ApplyPadVibration brings the effects in line with it. EndInputDevices releases the
 * devices before the DirectInput object.
 */
#include <cstring>
#include <initializer_list>

#include "engine/korvex.h"
#include "engine/system/api_lock.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/platform.h"
#include "engine/system/startup.h"
#include "engine/system/win32/input_devices.h"
#include "engine/system/win32/libraries.h"

namespace {
InputSystemState g_input;

EngineSystemState& S() { return SystemState(); }
HWND Window() { return static_cast<HWND>(S().window); }
int Now() { return static_cast<int>(PlatformMillisecondClock()); }

// Null means not started and kMultimediaBackEnd is a marker rather than an object, so Di7 and Di8
// may be used only after this test holds.
bool DirectInputRunning() { return g_input.directInput && g_input.directInput != kMultimediaBackEnd; }
IDirectInput7A* Di7() { return static_cast<IDirectInput7A*>(g_input.directInput); }
IDirectInput8A* Di8() { return static_cast<IDirectInput8A*>(g_input.directInput); }

void ReleaseDirectInputObject() {
  if (!DirectInputRunning()) return;
  if (g_input.directInput8) {
    Di8()->Release();
  } else {
    Di7()->Release();
  }
  g_input.directInput = nullptr;
}

// Creates a device of the running DirectInput version (7 through CreateDeviceEx).
IDirectInputDevice8A* CreateInputDevice(REFGUID guid) {
  IDirectInputDevice8A* device = nullptr;
  HRESULT hr;
  if (g_input.directInput8) {
    hr = Di8()->CreateDevice(guid, &device, nullptr);
  } else {
    // The version 7 device is held through the version 8 pointer type. The version 8 interface
    // only adds methods after those of version 7, so the shared ones can be called on either, but
    // the added ones must not be used here.
    hr = Di7()->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(&device), nullptr);
  }
  return SUCCEEDED(hr) ? device : nullptr;
}

// Releases the half-configured device before the fatal exit. Callers rely on this not returning
// and go on to use the device without another check.
[[noreturn]] void FailDevice(IDirectInputDevice8A* device, const char* message) {
  if (device) device->Release();
  ExitOnFatalError(message);
}

bool TryDirectInput7(HINSTANCE instance) {
  WriteLog("DirectInput7 の取得中... ");
  CoCreateInstanceFn create = BoundCoCreateInstance();
  void* object = nullptr;
  // A CoCreateInstance that could not be bound counts as a failure, so the start moves on to the
  // next choice instead of calling through null.
  HRESULT hr = create ? create(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A, &object) : E_FAIL;
  if (FAILED(hr)) {
    WriteLog("取得に失敗。\n");
    WriteLogFormat("エラーコード 0x%x", static_cast<unsigned>(hr));
    return false;
  }
  WriteLog("成功\n");
  WriteLog("引き続き初期化処理... ");
  IDirectInput7A* di = static_cast<IDirectInput7A*>(object);
  // An object made by CoCreateInstance has to be initialised before any other use, with the
  // DirectInput version it is to behave as.
  if (FAILED(di->Initialize(instance, 0x0700))) {
    WriteLog("初期化に失敗。");
    di->Release();
    return false;
  }
  g_input.directInput = di;
  return true;
}

bool TryDirectInput8(HINSTANCE instance) {
  WriteLog("DirectInput8 の取得を試みます...");
  CoCreateInstanceFn create = BoundCoCreateInstance();
  void* object = nullptr;
  HRESULT hr = create ? create(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A, &object) : E_FAIL;
  if (FAILED(hr)) {
    WriteLog("取得に失敗。");
    return false;
  }
  WriteLog("成功\n");
  WriteLog("引き続き初期化処理... ");
  IDirectInput8A* di = static_cast<IDirectInput8A*>(object);
  if (FAILED(di->Initialize(instance, 0x0800))) {
    WriteLog("初期化に失敗。");
    di->Release();
    return false;
  }
  g_input.directInput = di;
  // Set only after version 8 is initialised, so it is 0 on the version 7 path.
  // ReleaseDirectInputObject, CreateInputDevice and EnumerateJoypads choose their cast by it.
  g_input.directInput8 = 1;
  return true;
}

void SetUpMouse() {
  WriteLog("マウスデバイスの初期化... ");
  IDirectInputDevice8A* mouse = CreateInputDevice(GUID_SysMouse);
  if (!mouse) ExitOnFatalError("マウスデバイスの取得に失敗しました");
  if (FAILED(mouse->SetDataFormat(Mouse2DataFormat()))) FailDevice(mouse, "マウスデバイスのデータ形式の設定に失敗しました");
  if (FAILED(mouse->SetCooperativeLevel(Window(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    FailDevice(mouse, "マウスデバイスの協調レベルの設定に失敗しました");
  }
  mouse->Acquire();
  g_input.mouse = mouse;
  WriteLog("初期化成功\n");
}

// -1 when the keyboard notification cannot be set up.
int SetUpKeyboard() {
  WriteLog("キーボードデバイスの初期化... ");
  IDirectInputDevice8A* keyboard = CreateInputDevice(GUID_SysKeyboard);
  if (!keyboard) ExitOnFatalError("キーボードデバイスの取得に失敗しました");
  if (FAILED(keyboard->SetDataFormat(KeyboardDataFormat()))) {
    FailDevice(keyboard, "キーボードデバイスのデータ形式の設定に失敗しました");
  }
  if (FAILED(keyboard->SetCooperativeLevel(Window(), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
    FailDevice(keyboard, "キーボードデバイスの協調レベルの設定に失敗しました");
  }
  // Buffer size and event notification can be set only while the device is unacquired, hence
  // before Acquire below. A refused buffer size is just logged, because the keys are read with
  // GetDeviceState, which does not use the buffer.
  DIPROPDWORD buffer{};
  buffer.diph.dwSize = sizeof(buffer);
  buffer.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  buffer.diph.dwHow = DIPH_DEVICE;
  buffer.dwData = 100;
  if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) WriteLog("キーボードのプロパティ設定に失敗しました\n");
  g_input.keyboard = keyboard;
  // Manual reset: the zero-time wait in RefreshFromDirectInput leaves the event signalled, and it
  // is cleared only after a successful read. A failed read is therefore tried again even within
  // the same millisecond.
  g_input.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HRESULT hr = keyboard->SetEventNotification(g_input.keyboardEvent);
  if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
    WriteLog("キーボードイベントのセットアップが失敗しました\n");
    g_input.starting = 0;
    return -1;
  }
  if (FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) ExitOnFatalError("キーボードデバイスの取得に失敗しました");
  WriteLog("初期化成功\n");
  g_input.lastKeyboardRefresh = Now();
  return 0;
}

// Probes joystick numbers upwards and stops at the first one that reports no capabilities. The
// number found goes to the log only; padCount becomes kMaxPads whatever the probe finds.
void StartMultimediaBackEnd() {
  JoyGetDevCapsAFn caps = BoundJoyGetDevCapsA();
  int found = 0;
  while (caps && found < kMaxPads) {
    JOYCAPSA info;
    std::memset(&info, 0, sizeof(info));
    if (caps(found, &info, sizeof(info)) != JOYERR_NOERROR) break;
    // Both Z and R must be present: a pad with Z alone gets 0 here, and PollMultimediaJoypad then
    // leaves lZ and lRz at 0.
    g_input.pads[found].multimediaAxes = (info.wCaps & JOYCAPS_HASZ) && (info.wCaps & JOYCAPS_HASR);
    ++found;
  }
  WriteLogFormat("パッドの数は %d 個です", found);
  g_input.directInput = kMultimediaBackEnd;
  WriteLog("入力関連の初期化をしました\n");
  g_input.padCount = kMaxPads;  // absent pads read as all zero
}

BOOL CALLBACK AddJoypadDeviceCallback(LPCDIDEVICEINSTANCEA instance, LPVOID context) {
  return AddJoypadDevice(instance, context);
}

// Chooses who fills keyState. From Vista on Windows does so unless directInputKeyboard is set;
// before Vista that switch makes no difference, and the DirectInput keyboard is used whenever it
// exists and is not switched off.
bool KeyboardThroughWindows() {
  return g_input.directInput == kMultimediaBackEnd || g_input.directInputOff || g_input.keyboardOff ||
         !g_input.keyboard || (g_input.directInputKeyboard == 0 && S().osCode >= OsVista);
}

// GetKeyboardState reports the calling thread's own view of the keys, so the read is limited to
// the thread that holds the API lock. In other cases keyState stays as it was. Returns 1 only when
// keyState was rewritten.
int RefreshFromWindowsState(int pumpFirst) {
  if (!IsApiLockLocked() || GetApiLockOwnerThreadId() != GetCurrentThreadId()) return 0;
  int now = Now();
  if (now == g_input.lastKeyboardRefresh) return 0;
  // The state that GetKeyboardState returns changes as the thread takes key messages from its
  // queue, so pumping has to come before the read to see the latest keys.
  if (pumpFirst && ProcessWindowMessages() != 0) return 0;
  uint8_t virtualKeys[256];
  GetKeyboardState(virtualKeys);
  VirtualKeysToKeyState(virtualKeys, g_input.keyState);
  g_input.lastKeyboardRefresh = now;
  return 1;
}

int RefreshFromDirectInput(int pumpFirst) {
  int now = Now();
  // The tick test alone would miss a key that changes later in the same millisecond, so a
  // signalled event forces a read.
  bool signalled = g_input.keyboardEvent && WaitForSingleObject(g_input.keyboardEvent, 0) == WAIT_OBJECT_0;
  if (now == g_input.lastKeyboardRefresh && !signalled) return 0;
  if (pumpFirst && ProcessWindowMessages() != 0) return 0;
  if (!DirectInputRunning() || !g_input.keyboard) return 0;
  IDirectInputDevice8A* keyboard = g_input.keyboard;
  // A lost device gets one Acquire and a second read. If that fails too, the refresh time and the
  // event are left alone, so the next call tries again.
  if (FAILED(keyboard->GetDeviceState(256, g_input.keyState))) {
    if (FAILED(keyboard->Acquire()) || FAILED(keyboard->GetDeviceState(256, g_input.keyState))) return 0;
  }
  g_input.lastKeyboardRefresh = now;
  if (signalled) ResetEvent(g_input.keyboardEvent);
  // Right Shift always follows the Windows key state.
  uint8_t virtualKeys[256];
  GetKeyboardState(virtualKeys);
  // Both arrays mark a pressed key with 0x80, so the byte is copied as it is. Windows also keeps a
  // toggle bit in bit 0, which TestKeyDown masks out.
  g_input.keyState[0x36] = virtualKeys[VK_RSHIFT];
  return 1;
}

void PollMultimediaJoypad(int index) {
  JoypadRecord& pad = g_input.pads[index];
  int now = Now();
  if (now == pad.lastPoll) return;
  pad.lastPoll = now;
  JOYINFOEX info;
  std::memset(&info, 0, sizeof(info));
  info.dwSize = sizeof(info);
  info.dwFlags = JOY_RETURNALL;
  JoyGetPosExFn getPos = BoundJoyGetPosEx();
  if (!getPos || getPos(index, &info) != JOYERR_NOERROR) {
    std::memset(&pad.state, 0, sizeof(pad.state));
    return;
  }
  pad.state.lX = ConvertJoystickAxis(info.dwXpos);
  pad.state.lY = ConvertJoystickAxis(info.dwYpos);
  pad.state.lZ = pad.multimediaAxes ? ConvertJoystickAxis(info.dwZpos) : 0;
  pad.state.lRz = pad.multimediaAxes ? ConvertJoystickAxis(info.dwRpos) : 0;
  // Spreads the lowest 24 button bits into bytes in the DirectInput manner, 0x80 for pressed:
  // dwButtons of 5 sets buttons 0 and 2.
  for (int b = 0; b < 24; ++b) pad.state.buttons[b] = (info.dwButtons >> b) & 1 ? 0x80 : 0;
}

// -1 when the pump reported quit or DirectInput went away.
int PumpForPad() {
  if (ProcessWindowMessages() != 0 || !DirectInputRunning()) return -1;
  return 0;
}

int PollDirectInputJoypad(int index) {
  JoypadRecord& pad = g_input.pads[index];
  if (!pad.device) return 0;
  int now = Now();
  bool signalled = pad.event && WaitForSingleObject(pad.event, 0) == WAIT_OBJECT_0;
  if (now == pad.lastPoll && !signalled) return 0;
  // Stamped before the read, unlike the keyboard's refresh time, so a pad that keeps failing is
  // tried once per millisecond tick unless its event is signalled.
  pad.lastPoll = now;
  // Pads that answered DI_POLLEDDEVICE at set-up deliver fresh data only after Poll. For the
  // others the call has no effect, so its result is ignored.
  pad.device->Poll();
  JoystickState fresh;
  if (SUCCEEDED(pad.device->GetDeviceState(sizeof(fresh), &fresh))) {
    pad.state = fresh;
  } else {
    // Pumping messages can end DirectInput and release this device, so each pump is followed by a
    // check before the device is used again.
    if (PumpForPad() != 0) return -1;
    bool read = false;
    if (SUCCEEDED(pad.device->Acquire())) {
      if (PumpForPad() != 0) return -1;
      read = SUCCEEDED(pad.device->GetDeviceState(sizeof(fresh), &fresh));
    }
    // A pad that cannot be read (unplugged) reads as released, as on the multimedia
    // road; every later poll acquires it again, so a pad plugged back in is read again.
    if (read) {
      pad.state = fresh;
    } else {
      std::memset(&pad.state, 0, sizeof(pad.state));
    }
  }
  if (signalled) ResetEvent(pad.event);
  return 0;
}

// Each pointer is tested, so a partly filled record can be released as well. The device is
// unacquired first because its notification cannot be changed while acquired, and the notification
// is detached before the event is closed. Effects go before the device that made them. The final
// memset leaves nothing for a second call to release.
void ReleasePad(JoypadRecord& pad) {
  if (pad.device) {
    pad.device->Unacquire();
    pad.device->SetEventNotification(nullptr);
  }
  for (IDirectInputEffect** effect : {&pad.constantForce, &pad.periodic}) {
    if (*effect) {
      (*effect)->Stop();
      (*effect)->Release();
      *effect = nullptr;
    }
  }
  if (pad.device) pad.device->Release();
  if (pad.event) CloseHandle(pad.event);
  std::memset(&pad, 0, sizeof(pad));
}

HRESULT SetAxisProperty(IDirectInputDevice8A* device, REFGUID property, DWORD offset, const DIPROPHEADER* header) {
  (void)offset;
  return device->SetProperty(property, header);
}

// Gives each axis a range of -1000 to 1000 and then a dead zone. Only X and Y are required: a
// failure on one of them rejects the device, while Z and the rotation axes may be missing.
bool SetRangeAndDeadZone(IDirectInputDevice8A* device) {
  static const DWORD kAxes[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
  for (int a = 0; a < 6; ++a) {
    DIPROPRANGE range{};
    range.diph.dwSize = sizeof(range);
    range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    range.diph.dwObj = kAxes[a];
    range.diph.dwHow = DIPH_BYOFFSET;
    range.lMin = -1000;
    range.lMax = 1000;
    if (FAILED(SetAxisProperty(device, DIPROP_RANGE, kAxes[a], &range.diph)) && a < 2) {
      WriteLog(a == 0 ? "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n" : "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
      return false;
    }
  }
  for (int a = 0; a < 6; ++a) {
    DIPROPDWORD zone{};
    zone.diph.dwSize = sizeof(zone);
    zone.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    zone.diph.dwObj = kAxes[a];
    zone.diph.dwHow = DIPH_BYOFFSET;
    // In ten-thousandths of the travel from the centre: 3500 makes the first 35 percent read as
    // centred.
    zone.dwData = 3500;
    if (FAILED(SetAxisProperty(device, DIPROP_DEADZONE, kAxes[a], &zone.diph)) && a < 2) {
      WriteLog(a == 0 ? "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n" : "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
      return false;
    }
  }
  return true;
}

// Fills one DIEFFECT for the sine, then changes only the flags, envelope and type-specific
// parameters for the constant force; duration, gain and axes carry over. An effect the device
// refuses stays null, and the vibration code passes over null effects.
void CreatePadEffects(IDirectInputDevice8A* device, JoypadRecord& pad) {
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};

  // Times are in microseconds: the sine has a period of 1.5 seconds, and the envelope builds it up
  // from 0 over half a second. A magnitude of 10000 is full force.
  DIPERIODIC periodic{10000, 0, 0, 1500000};
  DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
  DIEFFECT effect{};
  effect.dwSize = sizeof(effect);
  effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
  // The effects run until they are stopped, so the length of a vibration is kept by
  // UpdatePadVibration and not by the device.
  effect.dwDuration = INFINITE;
  effect.dwGain = 10000;
  effect.dwTriggerButton = DIEB_NOTRIGGER;
  effect.cAxes = 2;
  effect.rgdwAxes = axes;
  effect.rglDirection = directions;
  effect.lpEnvelope = &envelope;
  effect.cbTypeSpecificParams = sizeof(periodic);
  effect.lpvTypeSpecificParams = &periodic;
  if (FAILED(device->CreateEffect(GUID_Sine, &effect, &pad.periodic, nullptr))) pad.periodic = nullptr;

  DICONSTANTFORCE constant{10000};
  effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  effect.lpEnvelope = nullptr;
  effect.cbTypeSpecificParams = sizeof(constant);
  effect.lpvTypeSpecificParams = &constant;
  if (FAILED(device->CreateEffect(GUID_ConstantForce, &effect, &pad.constantForce, nullptr))) {
    pad.constantForce = nullptr;
    WriteLog("周期的エフェクトの作成に失敗しました。\n");
  }
}

void SetEffectPlaying(IDirectInputEffect* effect, int play) {
  if (!effect) return;
  if (play) {
    effect->Start(1, 0);
  } else {
    effect->Stop();
  }
}
}  // namespace

InputSystemState& InputState() { return g_input; }

int StartInputDevices() {
  // Returns early when a back end is already set and also while one is still being chosen, since a
  // query made during the start would come back here through PrepareQuery.
  if (g_input.directInput || g_input.starting) return 0;
  // Switches and key assignments survive a restart; everything else starts at zero.
  InputSystemState saved = g_input;
  std::memset(&g_input, 0, sizeof(g_input));
  g_input.directInputOff = saved.directInputOff;
  g_input.noForceFeedback = saved.noForceFeedback;
  g_input.directInputKeyboard = saved.directInputKeyboard;
  g_input.keyboardOff = saved.keyboardOff;
  g_input.assignInitialised = saved.assignInitialised;
  std::memcpy(g_input.assign, saved.assign, sizeof(g_input.assign));
  g_input.starting = 1;

  HINSTANCE instance = GetModuleHandleA(nullptr);
  bool direct = false;
  if (!g_input.directInputOff) {
    WriteLog("DirectInput関係初期化処理\n");
    direct = TryDirectInput7(instance) || TryDirectInput8(instance);
    if (!direct) {
      WriteLog("DirectInput を使用しません。\n");
      g_input.directInput = nullptr;
      // This switch is carried over a restart, so after both versions have failed the next start
      // goes straight to the multimedia back end.
      g_input.directInputOff = 1;
    }
  }
  if (direct) {
    WriteLog("初期化成功\n");
    BringWindowToTop(Window());
    ProcessWindowMessages();
    if (S().windowDestroyed) {
      // Closed while the engine starts: the devices cannot be bound to a destroyed
      // window; start-up ends the program (the DirectInput object goes with it).
      WriteLog("ウインドウが破棄されたため入力デバイスを初期化しません\n");
      g_input.starting = 0;
      return -1;
    }
    EnumerateJoypads();
    SetUpMouse();
    if (!g_input.keyboardOff && SetUpKeyboard() != 0) return -1;
    WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
  } else {
    StartMultimediaBackEnd();
  }
  // Filled once only: the flag and the table are both carried over a restart, so assignments
  // changed since the first start are not overwritten.
  if (!g_input.assignInitialised) {
    FillDefaultPadKeyAssignments(g_input.assign);
    g_input.assignInitialised = 1;
  }
  g_input.starting = 0;
  return 0;
}

int EndInputDevices() {
  if (!g_input.directInput) return 0;
  if (g_input.directInput == kMultimediaBackEnd) {
    WriteLog("入力関連の終了処理... 完了\n");
    g_input.directInput = nullptr;
    return 0;
  }
  WriteLog("DirectInput 関連の終了処理... 完了\n");
  // Has to run while directInput is still set, because ReleaseJoypads otherwise returns -1 and
  // frees nothing.
  ReleaseJoypads();
  if (g_input.keyboard) {
    g_input.keyboard->Unacquire();
    g_input.keyboard->Release();
    g_input.keyboard = nullptr;
  }
  if (g_input.keyboardEvent) CloseHandle(g_input.keyboardEvent);
  g_input.keyboardEvent = nullptr;
  if (g_input.mouse) {
    g_input.mouse->Unacquire();
    g_input.mouse->Release();
    g_input.mouse = nullptr;
  }
  ReleaseDirectInputObject();
  return 0;
}

int EnumerateJoypads() {
  if (!DirectInputRunning()) return -1;
  // Lets the enumeration be repeated: the old pads are released first, and the callback then fills
  // the records from index 0 again.
  ReleaseJoypads();
  WriteLog("ジョイパッドの初期化... \n");
  g_input.padCount = 0;
  if (g_input.directInput8) {
    Di8()->EnumDevices(DI8DEVCLASS_GAMECTRL, AddJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
  } else {
    Di7()->EnumDevices(DIDEVTYPE_JOYSTICK, AddJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
  }
  WriteLog("ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int AddJoypadDevice(const DIDEVICEINSTANCEA* instance, void*) {
  WriteLog("入力装置を見つけました\n");
  IDirectInputDevice8A* device = CreateInputDevice(instance->guidInstance);
  if (!device) {
    WriteLog("入力装置の取得に失敗しました\n");
    return DIENUM_CONTINUE;
  }
  return ConfigureJoypadDevice(device);
}

// Takes over the device, which ends up either in a pad record or released. The record at padCount
// becomes visible only when the count is raised at the end, so a rejected device leaves its slot
// to the next one.
int ConfigureJoypadDevice(IDirectInputDevice8A* device) {
  if (g_input.padCount >= kMaxPads) {
    device->Release();
    return DIENUM_STOP;
  }
  JoypadRecord& pad = g_input.pads[g_input.padCount];
  std::memset(&pad, 0, sizeof(pad));
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof(info);
  device->GetDeviceInfo(&info);
  // Copies 259 of the 260 bytes, so the last byte keeps the zero from the memset and the name is
  // terminated.
  std::memcpy(pad.instanceName, info.tszInstanceName, sizeof(pad.instanceName) - 1);
  std::memcpy(pad.productName, info.tszProductName, sizeof(pad.productName) - 1);
  IncreaseLogIndent();
  WriteLogFormat("デバイスの登録名:%s", pad.instanceName);
  WriteLogFormat("デバイスの製品登録名:%s", pad.productName);
  DecreaseLogIndent();

  if (FAILED(device->SetDataFormat(JoystickDataFormat()))) {
    device->Release();
    WriteLog("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
    return DIENUM_CONTINUE;
  }
  // Force feedback needs exclusive access. A refusal is only logged, and the pad is still set up
  // for reading.
  if (FAILED(device->SetCooperativeLevel(Window(), DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
    WriteLog("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
  }
  if (!SetRangeAndDeadZone(device)) {
    device->Release();
    return DIENUM_CONTINUE;
  }
  if (!g_input.noForceFeedback) CreatePadEffects(device, pad);
  pad.vibrationOn = 0;
  pad.power = 10000;
  pad.constantPlaying = 0;
  pad.periodicPlaying = 0;

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HRESULT hr = device->SetEventNotification(event);
  // DI_POLLEDDEVICE is accepted as well: such a pad does not signal its event and is read on the
  // millisecond tick alone.
  if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
    WriteLog("ジョイパッドイベントのセットアップが失敗しました\n");
    // ReleasePad works from the record, so device and event must be stored there first or they
    // would leak along with the effects.
    pad.device = device;
    pad.event = event;
    ReleasePad(pad);
    return DIENUM_CONTINUE;
  }
  device->Acquire();
  pad.device = device;
  pad.event = event;
  std::memset(&pad.state, 0, sizeof(pad.state));
  ++g_input.padCount;
  WriteLog("ジョイパッドの追加は正常に終了しました\n");
  return g_input.padCount >= kMaxPads ? DIENUM_STOP : DIENUM_CONTINUE;
}

int ReleaseJoypads() {
  if (!DirectInputRunning()) return -1;
  for (int i = 0; i < g_input.padCount; ++i) ReleasePad(g_input.pads[i]);
  g_input.padCount = 0;
  return 0;
}

int RefreshKeyboardState(int pumpFirst) {
  // A refresh can pump messages, and a handler that asks for a key would come back here. The guard
  // makes that inner call return 0 and leave keyState as it was.
  if (g_input.refreshGuard) return 0;
  g_input.refreshGuard = 1;
  int result = KeyboardThroughWindows() ? RefreshFromWindowsState(pumpFirst) : RefreshFromDirectInput(pumpFirst);
  g_input.refreshGuard = 0;
  return result;
}

namespace {
// The common opening of the key and pad queries: wait while inactive, start input on
// demand. Returns 1 when the caller must return `*result` instead of reading.
int PrepareQuery(int* result) {
  if (!S().active) WaitWhileInactive();
  // A start on demand uses up the query: the caller returns the start's result, 0 on success, and
  // the first real reading comes with the next call. No start is made once a close is posted.
  if (!g_input.directInput && !S().closePosted) {
    *result = StartInputDevices();
    return 1;
  }
  return 0;
}
}  // namespace

int TestKeyDown(int keyCode) {
  int early;
  if (PrepareQuery(&early)) return early;
  if (S().closePosted) return 0;
  RefreshKeyboardState(1);
  // The mask keeps the index inside the 256 entries, so code 0x11E reads the same key as 0x1E.
  return (g_input.keyState[keyCode & 0xFF] & 0x80) ? 1 : 0;
}

int GetPadStateBits(int pad) {
  int early;
  if (PrepareQuery(&early)) return early;
  // pad is a number from 1, plus 0x1000 to add the keyboard: 2 gives index 1 without keys, 0x1001
  // gives index 0 with them. 0x1000 alone gives index -1, so no joypad is read and the key
  // assignments of index 0 apply.
  bool keyboard = (pad & 0x1000) != 0;
  int index = (pad & ~0x1000) - 1;
  int padCount = S().closePosted ? 0 : g_input.padCount;
  int bits = 0;
  if (index >= 0 && index < padCount) {
    PollJoypad(index);
    bits = PadBitsFromJoystick(g_input.pads[index].state);
  } else if (!keyboard) {
    return 0;
  }
  if (keyboard) {
    RefreshKeyboardState(1);
    bits |= KeyboardBitsForPad(g_input.assign, index < 0 ? 0 : index, g_input.keyState);
  }
  return bits;
}

int PollJoypad(int index) {
  if (index < 0 || index >= kMaxPads) return -1;
  if (g_input.directInput == kMultimediaBackEnd) {
    PollMultimediaJoypad(index);
    return 0;
  }
  return PollDirectInputJoypad(index);
}

int ReacquireInputDevices() {
  if (!DirectInputRunning()) return 0;
  // An inactive window cannot hold foreground access, so the pads drop to the background level
  // until activation. The level can be changed only between Unacquire and Acquire.
  DWORD level = S().active ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND) : (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
  for (int i = 0; i < g_input.padCount; ++i) {
    IDirectInputDevice8A* device = g_input.pads[i].device;
    if (!device) continue;
    device->Unacquire();
    device->SetCooperativeLevel(Window(), level);
    device->Acquire();
  }
  if (g_input.keyboard) {
    g_input.keyboard->Unacquire();
    g_input.keyboard->Acquire();
  }
  return 0;
}

// Compares the wanted state with the playing flags and touches an effect only where they differ,
// so repeated calls do not restart an effect that is already running.
int ApplyPadVibration() {
  if (!DirectInputRunning()) return 0;
  for (int i = 0; i < g_input.padCount; ++i) {
    JoypadRecord& pad = g_input.pads[i];
    if (!pad.device) continue;
    if (!S().active) {
      // Effects stop while inactive; the on flags stay so activation restarts them.
      if (pad.constantPlaying) SetEffectPlaying(pad.constantForce, 0);
      if (pad.periodicPlaying) SetEffectPlaying(pad.periodic, 0);
      pad.constantPlaying = 0;
      pad.periodicPlaying = 0;
      continue;
    }
    if (pad.constantForce && pad.constantPlaying != pad.vibrationOn) {
      SetEffectPlaying(pad.constantForce, pad.vibrationOn);
      pad.constantPlaying = pad.vibrationOn;
    }
    // Power above 5000 adds the sine to the constant force: 5001 plays both, 5000 the constant
    // force alone.
    int strong = pad.vibrationOn && pad.power > 5000 ? 1 : 0;
    if (pad.periodic && pad.periodicPlaying != strong) {
      SetEffectPlaying(pad.periodic, strong);
      pad.periodicPlaying = strong;
    }
  }
  return 0;
}

namespace {
// The stop itself, without the query's wait: the per-frame update runs inside message
// processing, where waiting for reactivation would re-enter the pump.
void StopVibrationOf(int index) {
  JoypadRecord& record = g_input.pads[index];
  if (!record.device || !record.constantForce || !record.vibrationOn) return;
  // Clearing the flag stops nothing by itself; ApplyPadVibration finds it different from the
  // playing flags and stops the effects.
  record.vibrationOn = 0;
  record.power = 10000;
  ApplyPadVibration();
}
}  // namespace

int UpdatePadVibration() {
  if (!DirectInputRunning()) return 0;
  int now = Now();
  for (int i = 0; i < g_input.padCount; ++i) {
    JoypadRecord& pad = g_input.pads[i];
    // A negative duration has no time limit and runs until StopPadVibration.
    if (!pad.device || !pad.vibrationOn || pad.duration < 0) continue;
    if (now != pad.lastVibrationUpdate) {
      // Only forward steps are added, so a clock that wraps to a lower value costs one step and
      // cannot reduce elapsed. From 490 elapsed, a step of 16 gives 506 and ends a duration of
      // 500.
      if (now > pad.lastVibrationUpdate) pad.elapsed += now - pad.lastVibrationUpdate;
      pad.lastVibrationUpdate = now;
    }
    if (pad.elapsed >= pad.duration) StopVibrationOf(i);
  }
  return ApplyPadVibration();
}

int StopPadVibration(int pad) {
  int early;
  if (PrepareQuery(&early)) return early;
  // Dropping the 0x1000 bit makes 0x1001 and 1 both mean the first pad; 0 gives -1 and is ignored.
  int index = (pad & ~0x1000) - 1;
  int padCount = S().closePosted ? 0 : g_input.padCount;
  if (index < 0 || index >= padCount) return 0;
  StopVibrationOf(index);
  return 0;
}

// The comma expression stores the flag and then yields 0 as the return value.
int SetInputMessageFlagAOn() { return g_input.messageFlagA = 1, 0; }
int SetInputMessageFlagAOff() { return g_input.messageFlagA = 0, 0; }
int SetInputMessageFlagBOn() { return g_input.messageFlagB = 1, 0; }
int SetInputMessageFlagBOff() { return g_input.messageFlagB = 0, 0; }

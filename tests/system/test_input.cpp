// Keyboard and pads under Wine: a fake pad device (properties it receives, bits from
// its readings), the keyboard merge, the multimedia road, and keys pressed through the
// system input queue read back on the GetKeyboardState and DirectInput roads.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/win32/input_devices.h"
#include "tests/system/engine_test_env.h"
#include "tests/system/stub_input_device.h"

namespace {

struct PropertyCall {
  const GUID* property;
  DWORD object, how;
  LONG min, max;  // range
  DWORD value;    // dead zone
};

// A game controller that records what the engine sets on it and reports a reading.
class FakePad : public StubInputDevice {
 public:
  std::vector<PropertyCall> properties;
  DWORD dataSize = 0;
  DWORD cooperative = 0;
  int releases = 0;
  int acquires = 0;
  int polls = 0;
  bool failXRange = false;
  bool unplugged = false;  // every read and acquire fails, as for a pad pulled out
  JoystickState reading{};

  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return ++releases, 1; }
  STDMETHOD(SetProperty)(REFGUID property, LPCDIPROPHEADER header) override {
    PropertyCall call{&property, header->dwObj, header->dwHow, 0, 0, 0};
    if (&property == &DIPROP_RANGE) {
      auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
      call.min = range->lMin;
      call.max = range->lMax;
      if (failXRange && header->dwObj == DIJOFS_X) return DIERR_INVALIDPARAM;
    } else {
      call.value = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
    }
    properties.push_back(call);
    return DI_OK;
  }
  STDMETHOD(Acquire)() override { return ++acquires, unplugged ? DIERR_UNPLUGGED : DI_OK; }
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) override {
    if (unplugged) return DIERR_INPUTLOST;
    if (size != sizeof(reading)) return DIERR_INVALIDPARAM;
    std::memcpy(data, &reading, sizeof(reading));
    return DI_OK;
  }
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) override { return dataSize = format->dwDataSize, DI_OK; }
  STDMETHOD(SetCooperativeLevel)(HWND, DWORD flags) override { return cooperative = flags, DI_OK; }
  STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEA info) override {
    std::strcpy(info->tszInstanceName, "Fake pad");
    std::strcpy(info->tszProductName, "Fake product");
    return DI_OK;
  }
  STDMETHOD(Poll)() override { return ++polls, DI_NOEFFECT; }
};

// Input state standing in for a running DirectInput without devices.
class FakeDirectInput : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = InputState();
    std::memset(&InputState(), 0, sizeof(InputSystemState));
    InputState().directInput = &marker_;
    FillDefaultPadKeyAssignments(InputState().assign);
    InputState().assignInitialised = 1;
    wasActive_ = SystemState().active;
    SystemState().active = 1;
  }
  void TearDown() override {
    for (int i = 0; i < InputState().padCount; ++i) InputState().pads[i].device = nullptr;  // fakes live on the stack
    InputState() = saved_;
    SystemState().active = wasActive_;
  }
  int marker_ = 0;
  InputSystemState saved_;
  int wasActive_ = 0;
};

TEST_F(FakeDirectInput, PadGetsRangeDeadZoneAndFormat) {
  FakePad pad;
  EXPECT_EQ(ConfigureJoypadDevice(&pad), DIENUM_CONTINUE);
  EXPECT_EQ(InputState().padCount, 1);
  EXPECT_EQ(pad.dataSize, 80u);
  EXPECT_EQ(pad.cooperative, static_cast<DWORD>(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
  const DWORD axes[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
  ASSERT_EQ(pad.properties.size(), 12u);
  for (int i = 0; i < 6; ++i) {
    const PropertyCall& range = pad.properties[i];
    EXPECT_EQ(range.property, &DIPROP_RANGE) << i;
    EXPECT_EQ(range.object, axes[i]) << i;
    EXPECT_EQ(range.how, static_cast<DWORD>(DIPH_BYOFFSET)) << i;
    EXPECT_EQ(range.min, -1000) << i;
    EXPECT_EQ(range.max, 1000) << i;
    const PropertyCall& zone = pad.properties[6 + i];
    EXPECT_EQ(zone.property, &DIPROP_DEADZONE) << i;
    EXPECT_EQ(zone.object, axes[i]) << i;
    EXPECT_EQ(zone.value, 3500u) << i;
  }
  EXPECT_EQ(std::string(InputState().pads[0].productName), "Fake product");
  EXPECT_EQ(InputState().pads[0].power, 10000);
  EXPECT_GE(pad.acquires, 1);
}

TEST_F(FakeDirectInput, PadWithoutXAxisIsSkipped) {
  FakePad pad;
  pad.failXRange = true;
  EXPECT_EQ(ConfigureJoypadDevice(&pad), DIENUM_CONTINUE);
  EXPECT_EQ(InputState().padCount, 0);
  EXPECT_EQ(pad.releases, 1);
}

TEST_F(FakeDirectInput, PadBitsFromReadingsAndKeyboardMerge) {
  FakePad pad;
  ASSERT_EQ(ConfigureJoypadDevice(&pad), DIENUM_CONTINUE);
  pad.reading.lY = 1000;
  EXPECT_EQ(GetPadStateBits(1), 0x1);
  EXPECT_GE(pad.polls, 1);
  Sleep(2);  // one device read per millisecond value
  pad.reading = JoystickState{};
  pad.reading.lX = -1000;
  pad.reading.buttons[0] = 0x80;
  pad.reading.buttons[23] = 0x80;
  EXPECT_EQ(GetPadStateBits(1), 0x2 | (1 << 4) | (1 << 27));
  EXPECT_EQ(GetPadStateBits(2), 0);  // no second pad
  // The keyboard merges through pad 1's assignments (Z is button 1).
  InputState().keyState[0x2C] = 0x80;
  Sleep(2);
  pad.reading = JoystickState{};
  EXPECT_EQ(GetPadStateBits(0x1001), 0x10);
  EXPECT_EQ(GetPadStateBits(0x1000), 0x10);
  EXPECT_EQ(GetPadStateBits(0x1002), 0);
  EXPECT_EQ(GetPadStateBits(0x1000 | 17), 0);  // beyond the 16-row table
  EXPECT_EQ(GetPadStateBits(0x1000 | 0xFFF), 0);
}

// A pad pulled out while a direction and a button are held: once its reads fail it
// reads as released, each later poll tries it again, and plugged back in it is read.
TEST_F(FakeDirectInput, APadThatCannotBeReadReadsAsReleasedAndIsTriedAgain) {
  FakePad pad;
  ASSERT_EQ(ConfigureJoypadDevice(&pad), DIENUM_CONTINUE);
  pad.reading.lX = 1000;
  pad.reading.buttons[0] = 0x80;
  EXPECT_EQ(GetPadStateBits(1), 0x4 | 0x10);
  pad.unplugged = true;
  const int acquiresBefore = pad.acquires;
  for (int poll = 0; poll < 3; ++poll) {
    Sleep(2);  // one device read per millisecond value
    EXPECT_EQ(GetPadStateBits(1), 0) << poll;
  }
  EXPECT_EQ(pad.acquires - acquiresBefore, 3);
  pad.unplugged = false;
  Sleep(2);
  EXPECT_EQ(GetPadStateBits(1), 0x4 | 0x10);
}

TEST_F(FakeDirectInput, MultimediaRoadReadsSixteenAbsentPadsAsZero) {
  InputState().directInput = kMultimediaBackEnd;
  InputState().padCount = 16;
  for (int pad = 1; pad <= 16; ++pad) EXPECT_EQ(GetPadStateBits(pad), 0) << pad;
  EXPECT_EQ(PollJoypad(16), -1);
}

// ---- with the engine running ------------------------------------------------------

// Presses or releases a key through the system's input queue, as a keyboard would.
void Key(WORD virtualKey, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof(input));
}

// A key held down for as long as the object lives: a failing assertion that leaves the
// test early still releases it, or it would stay down in the system's key state.
class HeldKey {
 public:
  explicit HeldKey(WORD virtualKey) : key_(virtualKey) { Key(key_, true); }
  ~HeldKey() { Release(); }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  void Release() {
    if (down_) Key(key_, false);
    down_ = false;
  }

 private:
  WORD key_;
  bool down_ = true;
};

void Pump(int passes) {
  for (int i = 0; i < passes; ++i) {
    ProcessEngineMessages();
    Sleep(5);
  }
}

class EngineInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new EngineTestDir;
    PrepareWindowedStart("KvInput");
    // Queries must never wait for a reactivation that no one in this test sends.
    SystemState().runWhileInactive = 1;
    std::snprintf(title_, sizeof(title_), "KvInputWindow%lu", GetCurrentProcessId());
    SetMainWindowTitle(title_);
    ASSERT_EQ(InitEngine(), 0);
    Pump(10);
    HWND window = static_cast<HWND>(SystemState().window);
    SetForegroundWindow(window);
    SetFocus(window);
    focused_ = GetForegroundWindow() == window;
    Pump(10);
  }
  static void TearDownTestSuite() {
    EndEngine();
    SystemState().runWhileInactive = 0;
    SetMainWindowTitle("");
    delete dir_;
  }
  // Input crosses the server asynchronously: wait (at most about two seconds) until
  // the key reads as expected, and report what it read last.
  static bool KeyReads(int code, bool expected) {
    bool down = false;
    for (int i = 0; i < 200; ++i) {
      Pump(1);
      down = TestKeyDown(code) != 0;
      if (down == expected) break;
      Sleep(5);
    }
    return down;
  }
  static bool KeyDown(int code) { return KeyReads(code, true); }
  static bool KeyUp(int code) { return !KeyReads(code, false); }
  static EngineTestDir* dir_;
  static char title_[64];
  static bool focused_;
};
EngineTestDir* EngineInput::dir_ = nullptr;
char EngineInput::title_[64];
bool EngineInput::focused_ = false;

TEST_F(EngineInput, WindowsVersionPutsTheKeyboardOnGetKeyboardState) {
  EXPECT_GE(SystemState().osCode, OsVista);
  EXPECT_EQ(InputState().padCount, 0);  // DirectInput: no controller attached
  ASSERT_TRUE(focused_);
  HeldKey enter(VK_RETURN);
  EXPECT_TRUE(KeyDown(0x1C));
  EXPECT_TRUE(KeyDown(0x9C));  // numeric-pad Enter follows the same virtual key
  enter.Release();
  EXPECT_TRUE(KeyUp(0x1C));
  EXPECT_TRUE(KeyUp(0x9C));

  HeldKey z('Z');
  ASSERT_TRUE(KeyDown(0x2C));
  EXPECT_EQ(GetPadStateBits(0x1001), 0x10);
  z.Release();
  ASSERT_TRUE(KeyUp(0x2C));
  EXPECT_EQ(GetPadStateBits(0x1001), 0);
}

TEST_F(EngineInput, DirectInputKeyboardRoad) {
  ASSERT_TRUE(focused_);
  EndInputDevices();
  InputState().directInputKeyboard = 1;
  ASSERT_EQ(StartInputDevices(), 0);
  ASSERT_NE(InputState().keyboard, nullptr);
  HeldKey enter(VK_RETURN);
  EXPECT_TRUE(KeyDown(0x1C));
  enter.Release();
  EXPECT_TRUE(KeyUp(0x1C));
  HeldKey z('Z');
  EXPECT_TRUE(KeyDown(0x2C));
  EXPECT_EQ(GetPadStateBits(0x1001), 0x10);
  z.Release();
  EXPECT_TRUE(KeyUp(0x2C));
  InputState().directInputKeyboard = 0;
  EndInputDevices();
  ASSERT_EQ(StartInputDevices(), 0);
}

TEST_F(EngineInput, MultimediaRoadCountsSixteenPads) {
  EndInputDevices();
  dir_->ClearPieces();
  InputState().directInputOff = 1;
  ASSERT_EQ(StartInputDevices(), 0);
  EXPECT_EQ(InputState().directInput, kMultimediaBackEnd);
  EXPECT_EQ(InputState().padCount, 16);
  for (int pad = 1; pad <= 16; ++pad) EXPECT_EQ(GetPadStateBits(pad), 0) << pad;
  EXPECT_NE(dir_->Pieces().find("パッドの数は 0 個です\r\n"), std::string::npos) << dir_->Pieces();
  // Key assignments survive the restart.
  EXPECT_EQ(InputState().assign[0][4][0], 0x2C);
  EndInputDevices();
  InputState().directInputOff = 0;
  ASSERT_EQ(StartInputDevices(), 0);
}

}  // namespace

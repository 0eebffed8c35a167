// Losing and regaining activation on a running engine in window mode: the device stays,
// message processing holds the program while inactive unless it is set to run while
// inactive, and the picture is there when it is active again.
#include <gtest/gtest.h>

#include <thread>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/system/message_pump.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/system/running_engine.h"

namespace {

uint32_t Texel(int x, int y) { return 0xFF000000u | uint32_t(40 + x * 20) << 16 | uint32_t(200 - y * 20) << 8 | 90u; }

// Loads an 8 x 8 graphic of known texels.
int LoadKnownGraphic() {
  Bytes png = MakePng(8, 8, Texel);
  int handle = -1;
  if (LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &handle, 0, 0, nullptr, 0) != 0) return -1;
  return handle;
}

// Draws the graphic at (20, 20) on a black screen and compares every texel read back.
void ExpectGraphicDrawn(int graphic, const char* when) {
  SelectDrawTarget(BackScreen);
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(DrawGraphicAt(20, 20, graphic, 0), 0) << when;
  const auto px = ReadScreenPixels(20, 20, 28, 28);
  ASSERT_EQ(px.size(), 64u) << when;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(px[size_t(y) * 8 + x], Texel(x, y) & 0xFFFFFF) << when << " " << x << "," << y;
}

bool DeviceExists() { return D3DObj().device != nullptr; }

// In window mode the device stays; whether message processing holds the program while
// inactive follows the run-while-inactive setting.
TEST(WindowActivation, InactiveWaitFollowsRunWhileInactive) {
  RunningEngine engine("KvInactiveWait", 1);
  ASSERT_TRUE(engine.Started()) << engine.Log();
  const HWND window = RunningEngine::Window();
  const int graphic = LoadKnownGraphic();
  ASSERT_NE(graphic, -1);

  // Running while inactive: a pass returns at once and drawing does not wait.
  SystemState().runWhileInactive = 1;
  SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(IsMainWindowActive(), 0);
  EXPECT_TRUE(DeviceExists());
  EXPECT_EQ(ShouldWaitWhileInactive(), 0);
  EXPECT_EQ(ProcessEngineMessages(), 0);
  ExpectGraphicDrawn(graphic, "inactive, running");

  // Not running while inactive: the pass holds until the activation arrives.
  SystemState().runWhileInactive = 0;
  EXPECT_EQ(ShouldWaitWhileInactive(), 1);
  const DWORD start = GetTickCount();
  std::thread activator([window] {
    Sleep(400);
    PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
  });
  EXPECT_EQ(ProcessEngineMessages(), 0);
  const DWORD held = GetTickCount() - start;
  activator.join();
  EXPECT_GE(held, 350u);
  EXPECT_EQ(IsMainWindowActive(), 1);
  EXPECT_TRUE(DeviceExists());
  EXPECT_EQ(ShouldWaitWhileInactive(), 0);
  ExpectGraphicDrawn(graphic, "active again");
  SystemState().runWhileInactive = 1;
}

}  // namespace

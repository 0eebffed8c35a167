// Losing and regaining activation on a running engine: in full screen the device goes
// with the activation and a minimised activation does not bring it back; in window mode
// the device stays and message processing holds the program while inactive unless it is
// set to run while inactive, and the picture is there when it is active again.
#include <gtest/gtest.h>

#include <memory>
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

class FullScreenActivation : public ::testing::TestWithParam<int> {
 protected:
  void Start(const char* className) {
    hardware_ = GetParam();
    engine_.reset(new RunningEngine(className, EngineStart{hardware_, 0, GetSystemMetrics(SM_CXSCREEN),
                                                           GetSystemMetrics(SM_CYSCREEN)}));
    ASSERT_TRUE(engine_->Started()) << engine_->Log();
    window_ = RunningEngine::Window();
    graphic_ = LoadKnownGraphic();
    ASSERT_NE(graphic_, -1);
    ExpectGraphicDrawn(graphic_, "before");
    SystemState().runWhileInactive = 0;
  }
  void TearDown() override {
    SystemState().runWhileInactive = 1;
    engine_.reset();
  }
  // Deactivated: the device is released; on Vista and later, or without Direct3D, the
  // desktop mode comes back and the window is minimised. Drawing waits from then on,
  // whatever the run-while-inactive setting says.
  void Deactivate() {
    SendMessageA(window_, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(IsMainWindowActive(), 0);
    EXPECT_FALSE(DeviceExists());
    EXPECT_EQ(IsIconic(window_) != 0, SystemState().osCode >= OsVista || !hardware_);
    EXPECT_EQ(ShouldWaitWhileInactive(), 1);
    SystemState().runWhileInactive = 1;
    EXPECT_EQ(ShouldWaitWhileInactive(), 1) << "full screen always waits";
    SystemState().runWhileInactive = 0;
  }
  std::unique_ptr<RunningEngine> engine_;
  HWND window_ = nullptr;
  int hardware_ = 1;
  int graphic_ = -1;
};

TEST_P(FullScreenActivation, DeactivationReleasesTheDeviceAndMinimises) {
  Start("KvDeactivate");
  Deactivate();
  // Activated while still minimised: nothing is recovered yet.
  SendMessageA(window_, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
  EXPECT_EQ(IsMainWindowActive(), 1);
  EXPECT_FALSE(DeviceExists());
  EXPECT_EQ(GraphicsSystem().direct3DInUse, 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, FullScreenActivation, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param ? std::string("Direct3D") : std::string("Software");
                         });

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

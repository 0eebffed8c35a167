// A suite on the real device: one test window for the suite, the graphics system started
// for each test and stopped after it with the tracked allocator's totals unchanged.
#pragma once
#include <gtest/gtest.h>

#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/device_fixture.h"
#include "tests/support/leak_watch.h"

template <typename Base = ::testing::Test>
class StartedDeviceTest : public Base {
 protected:
  static void SetUpTestSuite() {
    window_ = OpenTestWindow("KorvexStartedDeviceTest", "device");
    UseTestWindow(window_);
  }
  static void TearDownTestSuite() { CloseTestWindow(window_); }
  void StartDevice() {
    leaks_.Restart();
    ASSERT_EQ(0, StartGraphicsSystem());
    ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  }
  void StopDevice() {
    StopGraphicsSystem();
    leaks_.Check();
  }
  static inline HWND window_ = nullptr;
  LeakWatch leaks_;
};

// A suite that draws on both renderers in turn: one test window (opened by the suite's
// own set-up with OpenWindow), the graphics system restarted on the renderer asked for,
// and stopped with the window at the suite's end.
class BothRenderersTest : public ::testing::Test {
 protected:
  static void OpenWindow(const char* className, const char* title) { window_ = OpenTestWindow(className, title); }
  static void TearDownTestSuite() {
    StopGraphicsSystem();
    CloseTestWindow(window_);
  }
  static void StartRenderer(int hardware) {
    StopGraphicsSystem();
    UseTestWindow(window_, hardware);
    SystemState().quit = 0;
    ASSERT_EQ(0, StartGraphicsSystem());
    ASSERT_EQ(hardware, GraphicsSystem().direct3DInUse);
  }
  static inline HWND window_ = nullptr;
};

// Clears the back buffer to black and draws a red 10 x 10 box into the far corner of a
// width x height screen: the pixel beside the box reads black, the corner red.
inline void ExpectCornerBoxDrawn(int width, int height) {
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawRectangle(width - 10, height - 10, width, height, MakeScreenColor(255, 0, 0), 1));
  const auto px = ReadBackBuffer(width - 11, height - 11, width, height);
  ASSERT_EQ(size_t(121), px.size());
  EXPECT_EQ(0u, px[0]);
  EXPECT_EQ(0xFF0000u, px[120]);
}

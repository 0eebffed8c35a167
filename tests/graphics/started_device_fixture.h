// A suite on the real device: one test window for the suite, the graphics system started
// for each test and stopped after it with the tracked allocator's totals unchanged.
#pragma once
#include <gtest/gtest.h>

#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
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

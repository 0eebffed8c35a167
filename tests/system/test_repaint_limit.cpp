// The repaint rate limit under Wine: partial WM_PAINTs of the back screen and the
// inactive wait repaint at most once per 64 ms of the millisecond clock, which the
// tests drive by hand while a recording fake stands in for the screen repaint; a paint
// that follows one of our own frames presents nothing, and one message round lets one
// paint through.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "engine/system/platform.h"
#include "tests/system/engine_test_env.h"

namespace {

std::atomic<uint32_t> g_clock{1000};
uint32_t FakeClock() { return g_clock.load(); }

std::mutex g_repaintsLock;
std::vector<uint32_t> g_repaints;  // clock value at each repaint
int RecordRepaint() {
  std::lock_guard<std::mutex> hold(g_repaintsLock);
  g_repaints.push_back(g_clock.load());
  return 0;
}
std::vector<uint32_t> Repaints() {
  std::lock_guard<std::mutex> hold(g_repaintsLock);
  return g_repaints;
}

class RepaintLimit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new EngineTestDir;
    PrepareWindowedStart("KvRepaint");
    ASSERT_EQ(InitEngine(), 0);
  }
  static void TearDownTestSuite() {
    EndEngine();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    for (int i = 0; i < 20 && ProcessEngineMessages() == 0; ++i) {
    }
    ASSERT_EQ(SystemState().active, 1);
    // Start-up bound the real clock; take it over from here.
    SetPlatformMillisecondClock(FakeClock);
    SetRepaintService(RecordRepaint);
    g_clock = 1000;
    g_repaints.clear();
    SystemState().paintPending = 0;
    SystemState().lastPaintTime = 0;
    SystemState().presentedSincePaint = 0;
    SystemState().heldScreenImage = nullptr;
    savedTarget_ = Settings().drawTarget;
    Settings().drawTarget = BackScreen;
  }
  void TearDown() override {
    Settings().drawTarget = savedTarget_;
    SystemState().heldScreenImage = nullptr;
    SystemState().paintPending = 0;
    SetRepaintService(nullptr);
    SetPlatformMillisecondClock(nullptr);
  }
  static HWND Window() { return static_cast<HWND>(SystemState().window); }
  // Has the window procedure paint exactly `area` (nullptr: the whole client area).
  static void Paint(const RECT* area) {
    ValidateRect(Window(), nullptr);
    InvalidateRect(Window(), area, FALSE);
    UpdateWindow(Window());
  }
  // Deactivates, runs one message-processing call (which waits while inactive) and
  // lets `during` act on the clock from another thread before reactivating.
  template <typename Action>
  static void WaitInactive(Action during) {
    SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(SystemState().active, 0);
    std::thread helper([&] {
      during();
      PostMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    });
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
      for (int waited = 0; waited < 10000 && !returned; waited += 10) Sleep(10);
      if (!returned) PostMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    });
    ProcessEngineMessages();
    returned = true;
    helper.join();
    watchdog.join();
    EXPECT_EQ(SystemState().active, 1);
  }
  static EngineTestDir* dir_;
  int savedTarget_ = 0;
};
EngineTestDir* RepaintLimit::dir_ = nullptr;

const RECT kPart{10, 10, 50, 40};

TEST_F(RepaintLimit, PartialPaintsRepaintOnlyAfterMoreThan64Ms) {
  struct Step {
    uint32_t clock;
    const RECT* area;
    bool repaints;
  };
  const Step steps[] = {
      {1000, &kPart, false},   // the first partial paint only marks the repaint pending
      {1030, &kPart, false},
      {1064, &kPart, false},   // exactly 64 ms: not yet
      {1065, &kPart, true},    // the limit is measured from the first partial paint
      {1100, &kPart, false},   // ... and from then on from the last repaint
      {1101, nullptr, true},   // the whole client area always repaints
      {1129, &kPart, false},   // a whole-area paint does not renew the time
      {1130, &kPart, true},
  };
  std::vector<uint32_t> expected;
  for (const Step& step : steps) {
    g_clock = step.clock;
    Paint(step.area);
    if (step.repaints) expected.push_back(step.clock);
    EXPECT_EQ(Repaints(), expected) << "at clock " << step.clock;
  }
  EXPECT_EQ(SystemState().paintPending, 1);
  EXPECT_EQ(SystemState().lastPaintTime, 1130);
}

TEST_F(RepaintLimit, PartialPaintOfAnotherTargetDoesNothing) {
  Settings().drawTarget = FrontScreen;
  Paint(&kPart);
  Paint(nullptr);
  EXPECT_TRUE(Repaints().empty());
  EXPECT_EQ(SystemState().paintPending, 0);
}

TEST_F(RepaintLimit, InactiveWaitRepaintsOncePendingAndDue) {
  Paint(&kPart);  // pending from clock 1000
  ASSERT_EQ(SystemState().paintPending, 1);
  ASSERT_TRUE(Repaints().empty());
  WaitInactive([] {
    g_clock = 1064;
    Sleep(150);  // several wait rounds at exactly 64 ms: not due
    g_clock = 1065;
    Sleep(150);  // due once; the flag is cleared after it
    g_clock = 2000;
    Sleep(150);
  });
  EXPECT_EQ(Repaints(), std::vector<uint32_t>{1065});
  EXPECT_EQ(SystemState().paintPending, 0);
  EXPECT_EQ(SystemState().lastPaintTime, 1065);
}

TEST_F(RepaintLimit, InactiveWaitWithoutPendingPaintNeverRepaints) {
  WaitInactive([] {
    g_clock = 5000;
    Sleep(150);
  });
  EXPECT_TRUE(Repaints().empty());
}

TEST_F(RepaintLimit, HeldScreenImageTakesThePlaceOfTheRepaint) {
  static int held;
  Paint(&kPart);
  ASSERT_EQ(SystemState().paintPending, 1);
  SystemState().heldScreenImage = &held;
  WaitInactive([] {
    g_clock = 1200;
    Sleep(150);
  });
  EXPECT_TRUE(Repaints().empty());
  EXPECT_EQ(SystemState().paintPending, 0);
  EXPECT_EQ(SystemState().lastPaintTime, 1200);
}

// The paint that follows a presented frame (under Wine each Present exposes the
// window) asks for nothing the frames do not show: no second present, only a pending
// repaint for the inactive wait. The paint after it repaints again.
TEST_F(RepaintLimit, PaintAfterOurOwnPresentDoesNotPresentAgain) {
  struct Step {
    bool framePresented;  // a frame reached the window before this paint
    const RECT* area;
    bool repaints;
  };
  const Step steps[] = {
      {true, nullptr, false}, {false, nullptr, true}, {true, &kPart, false}, {true, nullptr, false}, {false, nullptr, true},
  };
  std::vector<uint32_t> expected;
  for (const Step& step : steps) {
    g_clock += 100;  // well past the partial-paint limit
    if (step.framePresented) NoteFramePresented();
    Paint(step.area);
    if (step.repaints) expected.push_back(g_clock);
    EXPECT_EQ(Repaints(), expected) << "at clock " << g_clock;
    EXPECT_EQ(SystemState().presentedSincePaint, 0);
  }
  EXPECT_EQ(SystemState().paintPending, 1);
}

// A repaint after which the window is invalidated again, as a Present that exposes it
// does: the repaint posts a message to a helper window, which invalidates the engine's
// window when the pump dispatches it, after the paint has ended.
HWND g_echoWindow = nullptr;
LRESULT CALLBACK EchoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) InvalidateRect(static_cast<HWND>(SystemState().window), nullptr, FALSE);
  return DefWindowProcA(window, message, wParam, lParam);
}
int RepaintAndEcho() {
  RecordRepaint();
  PostMessageA(g_echoWindow, WM_APP, 0, 0);
  return 0;
}

// One message round lets one paint of the window through, however often it is
// invalidated again during the round; the next paint waits for the next round.
TEST_F(RepaintLimit, OneMessageRoundLetsOnePaintThrough) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EchoProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KvRepaintEcho";
  RegisterClassA(&wc);
  g_echoWindow = CreateWindowA("KvRepaintEcho", "", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(g_echoWindow, nullptr);
  SetRepaintService(RepaintAndEcho);
  InvalidateRect(Window(), nullptr, FALSE);
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(ProcessEngineMessages(), 0);
    EXPECT_EQ(Repaints().size(), round);
  }
  SetRepaintService(RecordRepaint);
  DestroyWindow(g_echoWindow);
  ValidateRect(Window(), nullptr);
}

}  // namespace

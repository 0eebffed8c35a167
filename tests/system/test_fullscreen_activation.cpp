// Losing and regaining activation on a running full-screen engine (both renderers):
// deactivation releases the device and minimises the window; message processing then
// holds the program until activation comes back unless it is set to run while
// inactive, while drawing waits in full screen either way; an activation that arrives
// while minimised recovers nothing; restoring the window recovers the device, clears
// and presents the screen, runs the registered restore function, and graphics draw
// their exact pixels again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <memory>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/message_pump.h"
#include "tests/system/fullscreen_support.h"
#include "tests/system/screen_pattern.h"

namespace {

constexpr int kPatternX = 100, kPatternY = 100;

// What the window was told about activation, focus and size, and what the system said
// of it then, shown when a recovery check fails (a slow machine's late notice among them).
std::string g_activationTrace;
DWORD g_traceStart = 0;
void NoteInTrace(const char* what) {
  char line[96];
  snprintf(line, sizeof line, "\n  +%lu ms %s", static_cast<unsigned long>(GetTickCount() - g_traceStart), what);
  g_activationTrace += line;
}

// The recovery's steps in the trace; a test may make the recovery slow after its restore.
int g_slowRecoveryMs = 0;
void TraceRecoveryBegins(int) { NoteInTrace("device recovery begins"); }
void TraceRecoveryRestored(int) {
  NoteInTrace("device recovery has run the restore");
  Sleep(static_cast<DWORD>(g_slowRecoveryMs));
}
constexpr DeviceRestoreHooks kTracedRecovery{TraceRecoveryBegins, 0, TraceRecoveryRestored, 0};

intptr_t TraceActivation(void* window, unsigned message, uintptr_t wParam, intptr_t) {
  const unsigned traced[] = {WM_ACTIVATE, WM_ACTIVATEAPP, WM_SETFOCUS, WM_KILLFOCUS, WM_SIZE, WM_SHOWWINDOW};
  if (std::find(std::begin(traced), std::end(traced), message) == std::end(traced)) return 0;
  const HWND w = static_cast<HWND>(window);
  char line[200];
  snprintf(line, sizeof line,
           "\n  +%lu ms message %#x wParam %#lx foreground %d iconic %d engine active %d, %d activations queued",
           static_cast<unsigned long>(GetTickCount() - g_traceStart), message, static_cast<unsigned long>(wParam),
           GetForegroundWindow() == w, IsIconic(w) != 0, IsMainWindowActive(), SystemState().activation.count);
  g_activationTrace += line;
  return 0;
}

class FullScreenActivation : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    hardware_ = GetParam();
    int width = 0, height = 0;
    if (!DesktopFullScreenMode(&width, &height)) GTEST_SKIP() << "the display lists no 32-bit mode of its own size";
    width_ = width, height_ = height;
    engine_ = std::make_unique<RunningEngine>("KvFullActivation", EngineStart{hardware_, 0, width, height});
    ASSERT_TRUE(engine_->Started()) << engine_->Log();
    window_ = RunningEngine::Window();
    // Only against a wait that never ends: two full-screen recoveries take about 20 s
    // on an emulated 32-bit machine (each makes DirectDraw, Direct3D and input anew).
    bound_ = std::make_unique<ActivationWaitBound>(90000);
    RegisterCountingRestore();
    graphic_ = LoadPatternGraphic();
    ASSERT_NE(graphic_, -1);
    ExpectPatternOnScreen(graphic_, kPatternX, kPatternY, "before");
  }
  void TearDown() override {
    if (bound_) {
      EXPECT_FALSE(bound_->Fired()) << "the engine waited for an activation that never came";
    }
    bound_.reset();
    SystemState().messageHook = nullptr;
    G_D3D_SetDeviceRestoreHooks(nullptr);
    g_slowRecoveryMs = 0;
    RegisterRestoreFunction(nullptr);
    SystemState().runWhileInactive = 1;
    engine_.reset();
  }

  // Deactivation: the device goes (software drawing keeps its screen), the window is
  // minimised on this system, and drawing waits whatever run-while-inactive says.
  void Deactivate(int runWhileInactive) {
    g_activationTrace.clear();
    g_traceStart = GetTickCount();
    SystemState().messageHook = TraceActivation;
    logMark_ = engine_->Log().size();
    G_D3D_SetDeviceRestoreHooks(&kTracedRecovery);
    SendMessageA(window_, WM_ACTIVATE, WA_INACTIVE, 0);
    SettleMessages();
    SystemState().runWhileInactive = runWhileInactive;
    EXPECT_EQ(IsMainWindowActive(), 0);
    EXPECT_EQ(D3DObj().device, nullptr);
    EXPECT_EQ(D3DObj().directDraw, nullptr);
    const bool minimises = SystemState().osCode >= OsVista || !hardware_;
    EXPECT_EQ(IsIconic(window_) != 0, minimises);
    EXPECT_EQ(SystemState().minimised, minimises ? 1 : 0);
    EXPECT_EQ(ShouldWaitWhileInactive(), 1) << "full screen always waits";
  }

  // Message passes for half a second without waiting: what the display reports of
  // the minimise or the restore (focus leaving or coming back) arrives a little later
  // than the call that caused it, and is handled here, before the checks.
  static void SettleMessages() {
    const int before = SystemState().runWhileInactive;
    SystemState().runWhileInactive = 1;
    for (const DWORD start = GetTickCount(); GetTickCount() - start < 500;) {
      ProcessEngineMessages();
      Sleep(10);
    }
    SystemState().runWhileInactive = before;
  }

  // Runs `wait` while, 300 ms on, another thread brings the window back from the
  // taskbar (restoring it activates it) and, when asked, posts one more activation;
  // the wait must not end before that has begun.
  void WaitEndedByRestore(const std::function<int()>& wait, const char* what, bool secondActivation = false) {
    UseBackground();
    const LaterOnWindow restore(300, [w = window_, secondActivation] {
      ShowWindow(w, SW_RESTORE);
      if (secondActivation) PostMessageA(w, WM_ACTIVATE, WA_ACTIVE, 0);
    });
    EXPECT_EQ(wait(), 0) << what;
    NoteInTrace("the wait has ended");
    EXPECT_TRUE(restore.Started()) << what << " ended while the window was still away";
    SettleMessages();
  }

  // Back from a deactivation: active, not minimised, the device made again, the
  // restore function run once per Direct3D recovery, the window over the whole
  // display, the screen as the recovery left it, and the graphic drawing its pixels.
  void ExpectRecovered(const char* when, int direct3DRecoveries) {
    EXPECT_EQ(RestoreCalls(), hardware_ ? direct3DRecoveries : 0) << when << ": the restore reloads Direct3D graphics only";
    EXPECT_EQ(IsMainWindowActive(), 1) << when << "; what the window was told:" << g_activationTrace
                                     << "\nthe engine's log since:\n" << engine_->Log().substr(logMark_);
    EXPECT_EQ(SystemState().minimised, 0) << when;
    EXPECT_FALSE(IsIconic(window_)) << when;
    EXPECT_EQ(ShouldWaitWhileInactive(), 0) << when;
    EXPECT_EQ(GraphicsSystem().direct3DInUse, hardware_) << when;
    EXPECT_EQ(D3DObj().device != nullptr, hardware_ != 0) << when;
    EXPECT_NE(D3DObj().directDraw, nullptr) << when;
    ExpectClientSize(width_, height_, when);
    ExpectScreenAfterRecovery(when);
    ExpectPatternOnScreen(graphic_, kPatternX, kPatternY, when);
  }

  // The screen after recovery: Direct3D clears it to the background colour; the
  // software screen is never released and still holds the pattern.
  void ExpectScreenAfterRecovery(const char* when) {
    const auto px = ReadScreenPixels(kPatternX, kPatternY, kPatternX + 8, kPatternY + 8);
    ASSERT_EQ(px.size(), 64u) << when;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        const uint32_t expected = hardware_ ? kBackground : (PatternTexel(i, j) & 0xFFFFFF);
        ASSERT_EQ(px[size_t(j) * 8 + i], expected) << when << " " << i << "," << j;
      }
  }
  void UseBackground() {
    SystemState().backgroundR = kBackground >> 16;
    SystemState().backgroundG = kBackground >> 8 & 255;
    SystemState().backgroundB = kBackground & 255;
  }

  static constexpr uint32_t kBackground = 0x203050;
  std::unique_ptr<RunningEngine> engine_;
  std::unique_ptr<ActivationWaitBound> bound_;
  HWND window_ = nullptr;
  int hardware_ = 1;
  int width_ = 0, height_ = 0;
  int graphic_ = -1;
  size_t logMark_ = 0;
};

// Not running while inactive: a message pass holds the program until the window is
// restored and activated, then the device and the graphics' pixels are back.
TEST_P(FullScreenActivation, MessagePassWaitsUntilRestored) {
  Deactivate(0);
  WaitEndedByRestore(ProcessEngineMessages, "the message pass");
  ExpectRecovered("restored", 1);
}

// Running while inactive: a message pass returns at once, but drawing still waits in
// full screen until the window is back.
TEST_P(FullScreenActivation, RunningWhileInactiveDrawingStillWaits) {
  Deactivate(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ProcessEngineMessages(), 0);
  EXPECT_EQ(IsMainWindowActive(), 0) << "nothing activated the window";
  WaitEndedByRestore([] { return SelectDrawTarget(BackScreen); }, "selecting the draw target");
  ExpectRecovered("restored while running", 1);
}

// An activation that arrives while the window is still minimised brings nothing back
// and a message pass still holds the program; restoring the window recovers.
TEST_P(FullScreenActivation, ActivationWhileMinimisedRecoversNothing) {
  Deactivate(0);
  SendMessageA(window_, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
  EXPECT_EQ(IsMainWindowActive(), 1);
  EXPECT_EQ(D3DObj().device, nullptr);
  EXPECT_EQ(D3DObj().directDraw, nullptr);
  EXPECT_EQ(RestoreCalls(), 0);
  WaitEndedByRestore(ProcessEngineMessages, "the message pass while minimised");
  ExpectRecovered("restored after a minimised activation", 1);
}

// The restore activates the window, and a second activation follows at once: the
// device recovery pumps messages, so the second arrives while the first is being
// handled; it waits its turn, and each recovery runs whole.
TEST_P(FullScreenActivation, SecondActivationDuringRecoveryWaitsItsTurn) {
  Deactivate(0);
  WaitEndedByRestore(ProcessEngineMessages, "the message pass", true);
  ExpectRecovered("after two activations", 2);
}

// The same two activations on a machine where the recovery is slow: the second waits
// while the first one's device, restore and presents take their time.
TEST_P(FullScreenActivation, SecondActivationDuringASlowRecoveryWaitsItsTurn) {
  Deactivate(0);
  g_slowRecoveryMs = 1500;
  WaitEndedByRestore(ProcessEngineMessages, "the message pass", true);
  ExpectRecovered("after two slow activations", 2);
}

// Set to run while inactive, drawing still waits in full screen; the wait sleeps
// between message passes instead of running them back to back until the window is
// back (a whole core burnt while the player is elsewhere). 300 ms of waiting at one
// pass per 24 ms at most is about a dozen passes; a spinning wait runs thousands.
std::atomic<int> g_passes{0};
int CountPass() {
  ++g_passes;
  return 0;
}

std::map<unsigned, int> g_messagesSeen;
intptr_t RecordMessage(void*, unsigned message, uintptr_t, intptr_t) {
  ++g_messagesSeen[message];
  return 0;
}

TEST_P(FullScreenActivation, RunningWhileInactiveDrawingWaitsWithoutSpinning) {
  Deactivate(1);
  g_passes = 0;
  g_messagesSeen.clear();
  SystemState().messageHook = RecordMessage;
  FrameServices().pollDirectMusic = CountPass;
  int passes = -1;
  WaitEndedByRestore(
      [&passes] {
        const int result = SelectDrawTarget(BackScreen);
        passes = g_passes;
        SystemState().messageHook = nullptr;
        return result;
      },
      "selecting the draw target");
  ResetFrameServices();
  EXPECT_GT(passes, 0) << "the wait ran message passes";
  std::string seen;
  for (const auto& m : g_messagesSeen) seen += " " + std::to_string(m.first) + "x" + std::to_string(m.second);
  EXPECT_LT(passes, 50) << "message passes while waiting about 300 ms; messages:" << seen;
  ExpectRecovered("restored while running", 1);
}

// A graphic made while the full-screen device is released (here at the start of the
// recovery, by the hook that runs before the release) has the renderer's storage:
// Direct3D stays in use while the device is away, and the recovery makes the graphic's
// textures, which then hold what is filled into them.
int g_madeWhileAway = -1;
void MakeGraphicWhileAway(int) {
  if (g_madeWhileAway != -1) return;
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.drawable = 1;  // so that a fill can show what its texture holds
  g_madeWhileAway = MakeEmptyGraphic(&settings, 8, 8, 0, 0);
}

// Direct3D only: the software renderer has no device to release.
class FullScreenDirect3D : public FullScreenActivation {};

TEST_P(FullScreenDirect3D, AGraphicMadeWhileAwayKeepsTheRenderersStorage) {
  Deactivate(0);
  EXPECT_EQ(GraphicsSystem().direct3DInUse, 1) << "the renderer stays chosen while the device is away";
  g_madeWhileAway = -1;
  const DeviceRestoreHooks make{MakeGraphicWhileAway, 0, nullptr, 0};
  G_D3D_SetDeviceRestoreHooks(&make);
  WaitEndedByRestore(ProcessEngineMessages, "the message pass");
  G_D3D_SetDeviceRestoreHooks(nullptr);
  ExpectRecovered("back after a graphic was made", 1);
  ASSERT_NE(g_madeWhileAway, -1) << "made while the device was released";
  const GraphicRecord* made = LookupGraphic(g_madeWhileAway, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->storage->desc.direct3D, 1);
  ASSERT_GT(made->storage->tileCount, 0);
  for (int i = 0; i < made->storage->tileCount; ++i)
    EXPECT_NE(made->storage->tiles[i].texture, nullptr) << "tile " << i << " made by the recovery";

  ASSERT_EQ(FillGraphicColor(g_madeWhileAway, 40, 160, 90, 255), 0);
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  ClearDrawTarget(nullptr);
  ASSERT_EQ(DrawGraphicAt(kPatternX, kPatternY, g_madeWhileAway, 0), 0);
  PresentScreen();
  const auto px = ReadScreenPixels(kPatternX, kPatternY, kPatternX + 8, kPatternY + 8);
  ASSERT_EQ(px.size(), 64u);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 0x28A05Au) << i;
}

// An activation that arrives before the engine is initialised (start-up is still making
// its device) is handled as in window mode without the device test: the device is not
// asked whether it is lost, so the scene that drawing opened stays open.
TEST_P(FullScreenDirect3D, ActivationBeforeInitialisationLeavesTheDeviceAlone) {
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0);
  ASSERT_EQ(DrawGraphicAt(kPatternX, kPatternY, graphic_, 0), 0);
  ASSERT_EQ(D3DLayer().inScene, 1) << "drawing opens a scene";
  SystemState().initialised = 0;
  SendMessageA(window_, WM_ACTIVATE, WA_ACTIVE, 0);
  SystemState().initialised = 1;
  EXPECT_EQ(D3DLayer().inScene, 1) << "the device test closes an open scene";
  EXPECT_EQ(IsMainWindowActive(), 1);
  EXPECT_EQ(RestoreCalls(), 0);
  ExpectPatternOnScreen(graphic_, kPatternX, kPatternY, "after the early activation");
}

INSTANTIATE_TEST_SUITE_P(Renderers, FullScreenActivation, ::testing::Values(1, 0), RendererName);
INSTANTIATE_TEST_SUITE_P(Renderers, FullScreenDirect3D, ::testing::Values(1), RendererName);

}  // namespace

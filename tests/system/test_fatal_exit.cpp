// Ways out of the engine through a fatal error: on a loader thread while the main
// thread goes on with its frames, and during start-up after the window was made. Each
// runs in a child copy of this program, since a fatal error ends the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/forwarded_calls.h"
#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/startup.h"
#include "tests/system/engine_test_env.h"

namespace {

constexpr DWORD kFatalCode = 0xFFFFFFFFu;

// The child notes the clock just before it sets off the fatal error...
void NoteFatalStart() { std::ofstream("fatal_tick.txt") << GetTickCount(); }

// ...and the parent runs it, expects the fatal exit code and measures from there to the
// end of the child's process; the child's log comes back.
std::string ExpectFatalEndWithin(const char* filter, const char* childFlag, DWORD limitMs) {
  EngineTestDir dir;
  const ChildRun run = RunChildCopyWithin(filter, childFlag, dir.Folder().string(), 90000);
  const std::string log = dir.LogFile();
  EXPECT_EQ(run.code, kFatalCode) << log;
  const std::string tick = ReadText(dir.Folder() / "fatal_tick.txt");
  EXPECT_FALSE(tick.empty()) << "the child did not reach the fatal error";
  EXPECT_NE(run.endTick, 0u) << "the child still ran after 90 s";
  if (tick.empty() || run.endTick == 0) return log;
  const DWORD elapsed = run.endTick - static_cast<DWORD>(std::stoul(tick));
  std::printf("fatal error to process end: %lu ms\n", static_cast<unsigned long>(elapsed));
  EXPECT_LT(elapsed, limitMs) << "from the fatal error to the end of the process, ms";
  return log;
}

int FailInTheJob(AsyncLoadJob*) { ExitOnFatalError("テスト用の読み込みジョブの致命的なエラーです"); }

// A load job that meets a fatal error while the main thread goes on with its frames.
TEST(FatalExit, AFatalErrorInALoadJobEndsTheProcessPromptly) {
  if (std::getenv("KORVEX_LOAD_FATAL_CHILD")) {
    PrepareWindowedStart("KvLoadFatal");
    if (InitEngine() != 0) ExitProcess(3);
    NoteFatalStart();
    QueueTestLoadJob(FailInTheJob);
    // The application goes on with its frames; the load job's fatal error must end the
    // process meanwhile, and this loop must not see a quit and end the engine a second time.
    for (int frame = 0; frame < 3000; ++frame) {
      if (ProcessEngineMessages() != 0) break;
      Sleep(10);
    }
    EndEngine();
    ExitProcess(4);
  }
  const std::string log = ExpectFatalEndWithin("FatalExit.AFatalErrorInALoadJob*", "KORVEX_LOAD_FATAL_CHILD", 8000);
  EXPECT_NE(log.find("テスト用の読み込みジョブの致命的なエラーです\r\n"), std::string::npos) << log;
}

std::atomic<bool> g_mainThreadFailed{false};

// A load job that meets its own fatal error while the main thread's fatal exit is
// already shutting the engine down (and waiting for this very thread to end).
int FailAfterTheMainThread(AsyncLoadJob*) {
  for (int waited = 0; !g_mainThreadFailed.load() && waited < 30000; ++waited) Sleep(1);
  Sleep(50);
  ExitOnFatalError("テスト用の読み込み中の致命的なエラーです");
}

// Two fatal errors at once: only the first runs the shut-down; that shut-down cannot
// finish (it waits for the loader thread the second one stopped), so the time limit
// ends the process.
TEST(FatalExit, ASecondFatalErrorStartsNoSecondShutDownAndTheFirstEndsInTime) {
  if (std::getenv("KORVEX_TWO_FATAL_CHILD")) {
    PrepareWindowedStart("KvTwoFatal");
    if (InitEngine() != 0) ExitProcess(3);
    AsyncLoadJob* job = QueueTestLoadJob(FailAfterTheMainThread);
    for (int waited = 0; !job->started && waited < 10000; ++waited) Sleep(1);
    if (!job->started) ExitProcess(6);
    NoteFatalStart();
    g_mainThreadFailed = true;
    ExitOnFatalError("テスト用のメインスレッドの致命的なエラーです");
  }
  const std::string log = ExpectFatalEndWithin("FatalExit.ASecondFatalError*", "KORVEX_TWO_FATAL_CHILD", 15000);
  EXPECT_EQ(FindInOrder(log, {"テスト用のメインスレッドの致命的なエラーです\r\n", "テスト用の読み込み中の致命的なエラーです\r\n",
                              "終了処理が時間内に終わらなかったため強制終了します\r\n"}),
            -1)
      << log;
  // One shut-down: the window's end is logged once.
  const std::string windowEnd = "ウインドウが破棄されようとしています";
  const size_t first = log.find(windowEnd);
  EXPECT_EQ(first == std::string::npos ? first : log.find(windowEnd, first + 1), std::string::npos) << log;
}

// A load job that meets a fatal error while it holds the device (a transfer under way):
// the thread leaves with its hold never given back. The handed-over shut-down's stop of
// the graphics, and a loss the main thread begins meanwhile, wait for the holds of jobs
// that can still end, not for that one: the shut-down runs whole (the memory dump) and
// well before the time limit.
std::atomic<bool> g_deviceHeld{false};
int FailHoldingTheDevice(AsyncLoadJob*) {
  const LoaderDeviceHold hold;
  g_deviceHeld = true;
  Sleep(200);  // a loss the main thread begins now meets the hold
  ExitOnFatalError("テスト用の描画デバイス使用中の致命的なエラーです");
}

struct HeldDeviceCase {
  const char* flag;
  bool lossOnMainThread;  // the main thread releases the device while the job holds it
};
constexpr HeldDeviceCase kHeldDeviceCases[] = {{"KORVEX_HELD_FATAL_FRAMES", false},
                                               {"KORVEX_HELD_FATAL_LOSS", true}};

TEST(FatalExit, AFatalErrorInAJobHoldingTheDeviceShutsDownWhole) {
  for (const HeldDeviceCase& c : kHeldDeviceCases) {
    if (!std::getenv(c.flag)) continue;
    PrepareWindowedStart("KvHeldFatal");
    SystemState().noGraphics = 0;
    SystemState().runWhileInactive = 1;
    SetUseHardwareRendering(1);
    SetScreenMode(640, 480, 32, 60);
    if (InitEngine() != 0) ExitProcess(3);
    NoteFatalStart();
    QueueTestLoadJob(FailHoldingTheDevice);
    for (int waited = 0; !g_deviceHeld.load() && waited < 10000; ++waited) Sleep(1);
    if (!g_deviceHeld.load()) ExitProcess(6);
    if (c.lossOnMainThread) ReleaseGraphicsDevice();
    for (int frame = 0; frame < 3000; ++frame) {
      if (ProcessEngineMessages() != 0) break;
      Sleep(10);
    }
    ExitProcess(4);
  }
  for (const HeldDeviceCase& c : kHeldDeviceCases) {
    SCOPED_TRACE(c.flag);
    const std::string log = ExpectFatalEndWithin("FatalExit.AFatalErrorInAJobHoldingTheDevice*", c.flag, 8000);
    EXPECT_EQ(FindInOrder(log, {"テスト用の描画デバイス使用中の致命的なエラーです\r\n", "Alloc memory dump\r\n"}), -1) << log;
    EXPECT_EQ(log.find("終了処理が時間内に終わらなかったため強制終了します"), std::string::npos) << log;
  }
}

// A fatal error met while EndEngine's own close is handled (the window's WM_CLOSE or
// WM_DESTROY): the shut-down under way is ended by the fatal exit's, which cannot wait
// for the destroy (it ends only after that handling returns). The process ends with the
// fatal code, the memory dump in its log, well before the time limit.
struct CloseFatalCase {
  const char* flag;
  unsigned message;
};
constexpr CloseFatalCase kCloseFatalCases[] = {{"KORVEX_CLOSE_FATAL_CLOSE", WM_CLOSE},
                                               {"KORVEX_CLOSE_FATAL_DESTROY", WM_DESTROY}};
unsigned g_failingMessage = 0;

intptr_t FailOnTheClose(void*, unsigned message, uintptr_t, intptr_t) {
  if (message != g_failingMessage) return 0;
  g_failingMessage = 0;  // once: the fatal exit's own shut-down passes here again
  NoteFatalStart();
  ExitOnFatalError("テスト用の終了中の致命的なエラーです");
}

TEST(FatalExit, AFatalErrorInEndEnginesOwnCloseEndsWithTheDump) {
  for (const CloseFatalCase& c : kCloseFatalCases) {
    if (!std::getenv(c.flag)) continue;
    PrepareWindowedStart("KvCloseFatal");
    if (InitEngine() != 0) ExitProcess(3);
    g_failingMessage = c.message;
    SystemState().messageHook = FailOnTheClose;
    EndEngine();
    ExitProcess(4);
  }
  for (const CloseFatalCase& c : kCloseFatalCases) {
    SCOPED_TRACE(c.flag);
    const std::string log = ExpectFatalEndWithin("FatalExit.AFatalErrorInEndEnginesOwnClose*", c.flag, 8000);
    EXPECT_EQ(FindInOrder(log, {"テスト用の終了中の致命的なエラーです\r\n", "Alloc memory dump\r\n"}), -1) << log;
    EXPECT_EQ(log.find("終了処理が時間内に終わらなかったため強制終了します"), std::string::npos) << log;
  }
}

int ScreenSaverActiveInANewProcess(const EngineTestDir& dir) {
  return ScreenSaverInANewProcess("FatalExit.TheScreenSaver*", dir.Folder().string());
}

intptr_t FailOnShow(void*, unsigned message, uintptr_t, intptr_t) {
  if (message == WM_SHOWWINDOW) ExitOnFatalError("テスト用の起動中の致命的なエラーです");
  return 0;
}

// A fatal error while the engine starts, after window creation switched the screen
// saver off (a keyboard that cannot be set up, a software screen that cannot be made):
// the screen saver is on again once the process has ended.
TEST(FatalExit, TheScreenSaverIsOnAgainAfterAFatalErrorDuringStartUp) {
  ExitWithScreenSaverSettingWhenAsked();
  if (std::getenv("KORVEX_START_FATAL_CHILD")) {
    PrepareWindowedStart("KvStartFatal");
    SystemState().messageHook = FailOnShow;
    InitEngine();
    ExitProcess(4);
  }
  EngineTestDir dir;
  const int original = ScreenSaverActiveInANewProcess(dir);
  ASSERT_NE(original, -1);
  ASSERT_TRUE(SetScreenSaverSetting(1));
  ASSERT_EQ(ScreenSaverActiveInANewProcess(dir), 1);

  const DWORD code = RunChildCopy("FatalExit.TheScreenSaver*", "KORVEX_START_FATAL_CHILD", dir.Folder().string());
  const int after = ScreenSaverActiveInANewProcess(dir);
  SetScreenSaverSetting(original);

  const std::string log = dir.LogFile();
  EXPECT_EQ(code, kFatalCode) << log;
  EXPECT_EQ(FindInOrder(log, {"ウインドウの作成に成功しました\r\n", "テスト用の起動中の致命的なエラーです\r\n"}), -1) << log;
  EXPECT_EQ(after, 1);
}

}  // namespace

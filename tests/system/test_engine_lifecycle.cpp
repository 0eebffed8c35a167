// InitEngine / EndEngine under Wine: one window, the start-up order in the log, the
// refusals (second copy, 24-bit colour), the full-screen fall-back, the log switch,
// surviving settings, the loader threads, and the fatal exit's code.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/api_lock.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"
#include "engine/system/screen_settings.h"
#include "engine/system/startup.h"
#include "engine/system/win32/libraries.h"
#include "tests/system/engine_test_env.h"

namespace {

struct ClassSearch {
  const char* name;
  int count;
};

BOOL CALLBACK CountIfClass(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<ClassSearch*>(data);
  char name[260];
  if (GetClassNameA(window, name, sizeof(name)) && std::string(name) == s->name) ++s->count;
  return TRUE;
}

int CountWindowsOfClass(const char* className) {
  ClassSearch search{className, 0};
  EnumWindows(CountIfClass, reinterpret_cast<LPARAM>(&search));
  return search.count;
}

TEST(EngineLifecycle, EndEngineBeforeStartTouchesNothing) {
  uint32_t owner = GetApiLockOwnerThreadId();
  int locked = IsApiLockLocked();
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(GetApiLockOwnerThreadId(), owner);
  EXPECT_EQ(IsApiLockLocked(), locked);
}

TEST(EngineLifecycle, NamesFallBackToDefaultClassAndTitle) {
  EngineTestDir dir;
  EngineSystemState& s = SystemState();
  ChangeWindowMode(1);
  s.className[0] = '\0';
  s.title[0] = '\0';
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_STREQ(s.className, "D123987X");
  EXPECT_STREQ(s.title, "Korvex");
  char text[64] = {};
  GetWindowTextA(static_cast<HWND>(s.window), text, sizeof(text));
  EXPECT_STREQ(text, "Korvex");
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(s.quit, 1);  // left over from this run; the next window creation clears it
}

TEST(EngineLifecycle, StartsOnceInOrderAndShutsDown) {
  EngineTestDir dir;
  EngineSystemState& s = SystemState();
  ChangeWindowMode(1);
  char title[64];
  std::snprintf(title, sizeof(title), "KvLifecycle-%lu", GetCurrentProcessId());
  s.className[0] = '\0';
  SetMainWindowTitle(title);
  s.runWhileInactive = 1;  // a pre-start setting: survives window creation's reset
  void* earlyBlock = AllocMem(24, "lifecycle", 1);
  ASSERT_NE(earlyBlock, nullptr);

  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(InitEngine(), 0);  // a second start changes nothing
  EXPECT_STREQ(s.className, title);  // the class name falls back to the title
  EXPECT_EQ(CountWindowsOfClass(title), 1);
  EXPECT_EQ(s.runWhileInactive, 1);
  EXPECT_EQ(s.windowed, 1);
  EXPECT_EQ(s.quit, 0);  // the previous run's quit flag is gone
  EXPECT_EQ(s.initialised, 1);
  EXPECT_EQ(s.initialising, 0);

  // 640 x 480 at scale 1.0: the client is exactly that, and the window is centred.
  HWND window = static_cast<HWND>(s.window);
  RECT client{}, outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  EXPECT_EQ(client.right - client.left, 640);
  EXPECT_EQ(client.bottom - client.top, 480);
  // Centred: the frame rectangle of a 640 x 480 client, moved by half of what the
  // desktop has more than that rectangle.
  RECT adjusted{0, 0, 640, 480};
  AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & ~WS_VISIBLE, FALSE,
                     static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)));
  int adjW = adjusted.right - adjusted.left, adjH = adjusted.bottom - adjusted.top;
  EXPECT_EQ(outer.left, adjusted.left + (GetSystemMetrics(SM_CXSCREEN) - adjW) / 2);
  EXPECT_EQ(outer.top, adjusted.top + (GetSystemMetrics(SM_CYSCREEN) - adjH) / 2);

  // 32 loader threads, created suspended and still idle.
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    LoaderThreadSlot& slot = s.loaders[i];
    ASSERT_NE(slot.thread, nullptr) << i;
    EXPECT_EQ(slot.suspended, 1) << i;
    EXPECT_EQ(SuspendThread(static_cast<HANDLE>(slot.thread)), 1u) << i;
    ResumeThread(static_cast<HANDLE>(slot.thread));
    EXPECT_EQ(GetThreadPriority(static_cast<HANDLE>(slot.thread)), THREAD_PRIORITY_BELOW_NORMAL) << i;
  }
  EXPECT_EQ(s.loaderRunning, 0);

  EXPECT_EQ(EndEngine(), 0);
  for (int i = 0; i < kLoaderThreadCount; ++i) {
    EXPECT_EQ(s.loaders[i].thread, nullptr) << i;
    EXPECT_EQ(s.loaders[i].exited, 1) << i;
  }
  EXPECT_EQ(FindWindowA(title, nullptr), nullptr);
  EXPECT_EQ(s.initialised, 0);

  const std::string log = dir.LogFile();
  EXPECT_EQ(FindInOrder(log, {"システムの情報を出力します\r\n", ":\tKorvex Ver", ":\t論理プロセッサの数 : ", ":\tＯＳ  Windows",
                              "ＣＯＭの初期化... 成功しました\r\n", "メモリ総量:",
                              "ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
                              "ウインドウクラスを登録します... 登録に成功しました\r\n",
                              "ウインドウモード起動用のウインドウを作成します\r\n", "ウインドウの作成に成功しました\r\n",
                              "ＩＭＥを無効にしました\r\n", "DirectInput関係初期化処理\r\n",
                              // shut-down
                              "終了処理... 完了\r\n", "ウインドウを閉じようとしています\r\n",
                              "ウインドウが破棄されようとしています\r\n", "ソフトを終了する準備が整いました\r\n",
                              "ＣＯＭを終了... 完了\r\n"}),
            -1)
      << log;
  // The allocator kept its list through the state reset.
  EXPECT_EQ(CheckMemBlocks(), 0);
  FreeMem(earlyBlock);
  s.runWhileInactive = 0;
}

// A window of the engine's class, as a copy of the program that already runs has.
class FirstCopyWindow {
 public:
  explicit FirstCopyWindow(const char* className) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    registered_ = RegisterClassExA(&wc) != 0;
    name_ = className;
    window_ = CreateWindowExA(0, className, "first copy", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~FirstCopyWindow() {
    if (window_) DestroyWindow(window_);
    if (registered_) UnregisterClassA(name_.c_str(), GetModuleHandleA(nullptr));
  }
  bool Runs() const { return window_ != nullptr; }

 private:
  bool registered_ = false;
  std::string name_;
  HWND window_ = nullptr;
};

TEST(EngineLifecycle, SecondCopyIsRefused) {
  EngineTestDir dir;
  PrepareWindowedStart("KvSecond");
  EngineSystemState& s = SystemState();
  FirstCopyWindow first(s.className);
  ASSERT_TRUE(first.Runs());
  // The running copy's log: the refused copy leaves it as it is and writes its own.
  const std::string runningLog = "12:running copy's line\r\n";
  std::ofstream(dir.Folder() / "Log.txt", std::ios::binary) << runningLog;

  EXPECT_EQ(InitEngine(), -1);
  EXPECT_EQ(s.quit, 1);
  EXPECT_EQ(s.initialised, 0);
  EXPECT_EQ(s.initialising, 0);
  EXPECT_EQ(dir.LogFile(), runningLog);
  const std::string ownLog = ReadText(dir.Folder() / kSecondCopyLogName);
  EXPECT_EQ(FindInOrder(ownLog, {"システムの情報を出力します\r\n",
                                 "ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"}),
            -1)
      << ownLog;
  EXPECT_EQ(EndEngine(), 0);
}

// A class name as long as the title's buffer allows (the title names the class when no
// class name is set) is no second copy: the one-copy mark's name has room for it.
TEST(EngineLifecycle, AClassNameAsLongAsTheTitleStarts) {
  EngineTestDir dir;
  PrepareWindowedStart("unused");
  EngineSystemState& s = SystemState();
  s.className[0] = '\0';
  std::string title = "KvLongClass-" + std::to_string(GetCurrentProcessId()) + "-";
  title.resize(sizeof(s.title) - 1, 'L');
  SetMainWindowTitle(title.c_str());
  ASSERT_EQ(std::string(s.title), title);
  EXPECT_EQ(InitEngine(), 0) << dir.LogFile();
  EXPECT_EQ(std::string(s.className), title);
  EXPECT_EQ(dir.LogFile().find("二重起動されています"), std::string::npos) << dir.LogFile();
  EXPECT_EQ(EndEngine(), 0);
  SetMainWindowTitle("");
  s.className[0] = '\0';
}

TEST(EngineLifecycle, TwentyFourBitScreenIsRefused) {
  EngineTestDir dir;
  PrepareWindowedStart("Kv24");
  ScreenSettingsState().colorBits = 24;
  EXPECT_EQ(InitEngine(), -1);
  ScreenSettingsState().colorBits = 0;
  EXPECT_EQ(SystemState().initialising, 0);
  EXPECT_EQ(FindWindowA(SystemState().className, nullptr), nullptr);
  const std::string log = dir.LogFile();
  EXPECT_NE(log.find(":Korvexは２４ビットカラーモードに対応していません\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("ウインドウクラスを登録します"), std::string::npos);
}

TEST(EngineLifecycle, FullScreenSizeThatIsNoDisplayModeStartsWindowed) {
  EngineTestDir dir;
  PrepareWindowedStart("KvFull");
  const DisplayModeInfo modes[] = {{1024, 768, 32, 60}, {640, 480, 32, 60}, {800, 600, 16, 60}};
  SetDisplayModeListOverride(modes, 3);
  ASSERT_EQ(SetScreenMode(800, 592, 32, 0), 0);
  ChangeWindowMode(0);
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(IsWindowedMode(), 1);
  RECT client{};
  GetClientRect(static_cast<HWND>(SystemState().window), &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 592);
  EXPECT_EQ(EndEngine(), 0);
  SetDisplayModeListOverride(nullptr, -1);
  ScreenSettingsState() = ScreenSettings{};
  const std::string log = dir.LogFile();
  EXPECT_NE(log.find("ウインドウモード起動用のウインドウを作成します\r\n"), std::string::npos) << log;
}

TEST(EngineLifecycle, PreStartWindowModeOnlyStoresTheFlag) {
  EngineTestDir dir;
  SetLogFolder(dir.Folder().string().c_str());
  StartLogFile();
  ChangeWindowMode(0);
  EXPECT_EQ(IsWindowedMode(), 0);
  EXPECT_EQ(ChangeWindowMode(0), 0);  // same mode: only the first line
  EXPECT_EQ(ChangeWindowMode(1), 0);
  EXPECT_EQ(IsWindowedMode(), 1);
  const std::string log = dir.LogFile();
  EXPECT_EQ(FindInOrder(log, {"ChangeWindowMode実行 \r\n", "ウインドウモードフラグが倒されました\r\n",
                              "ChangeWindowMode実行 \r\n", "ChangeWindowMode実行 \r\n",
                              "ウインドウモードフラグが立てられました\r\n"}),
            -1)
      << log;
}

TEST(EngineLifecycle, LogOffWritesNothing) {
  EngineTestDir dir;
  PrepareWindowedStart("KvLogOff");
  SetLogOutputEnabled(0);
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(EndEngine(), 0);
  SetLogOutputEnabled(1);
  EXPECT_FALSE(dir.LogFileExists());
  EXPECT_EQ(dir.Pieces(), "");
}

// The free-memory figure of the memory line goes to the debugger output alone, as a
// piece of its own, and only while the log writes.
TEST(EngineLifecycle, MemoryFigureCopyFollowsTheLogSwitch) {
  EngineTestDir dir;
  PrepareWindowedStart("KvMemCopy");
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(EndEngine(), 0);
  const std::string pieces = dir.Pieces();
  const size_t line = pieces.find("空きメモリ領域:");
  ASSERT_NE(line, std::string::npos) << pieces;
  const size_t copy = pieces.find("MB\n", line);
  ASSERT_NE(copy, std::string::npos);
  EXPECT_EQ(dir.LogFile().find("MB\n"), std::string::npos) << "the copy is not written to the file";
}

// ---- screen saver and failed start-ups ------------------------------------------------

struct SystemParametersCall {
  unsigned action, parameter, flags;
  bool operator==(const SystemParametersCall& o) const {
    return action == o.action && parameter == o.parameter && flags == o.flags;
  }
};
std::vector<SystemParametersCall> g_parameterCalls;
BOOL g_userScreenSaver = TRUE;  // what the stand-in answers when asked for the setting

int RecordSystemParameters(unsigned action, unsigned parameter, void* value, unsigned flags) {
  g_parameterCalls.push_back({action, parameter, flags});
  if (action == SPI_GETSCREENSAVEACTIVE) *static_cast<BOOL*>(value) = g_userScreenSaver;
  return 1;
}

// A second window of the engine's class, so that start-up finds "a second copy".
struct SecondCopy {
  WNDCLASSEXA wc{};
  HWND first = nullptr;
  SecondCopy() {
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = SystemState().className;
    RegisterClassExA(&wc);
    first = CreateWindowExA(0, wc.lpszClassName, "first copy", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                            nullptr);
  }
  ~SecondCopy() {
    DestroyWindow(first);
    UnregisterClassA(wc.lpszClassName, wc.hInstance);
  }
};

// The user's own setting, off or on, is read before the engine switches the screen
// saver off and is what every end leaves behind; each change is read back, which is
// what makes it leave the process under Wine.
TEST(EngineLifecycle, ScreenSaverGetsTheUsersSettingBackAfterEveryEnd) {
  const SystemParametersCall read{SPI_GETSCREENSAVEACTIVE, 0, 0};
  const SystemParametersCall off{SPI_SETSCREENSAVEACTIVE, 0, SPIF_SENDCHANGE};
  const SystemParametersCall on{SPI_SETSCREENSAVEACTIVE, 1, SPIF_SENDCHANGE};
  struct Case {
    const char* name;
    BOOL user;          // the user's setting
    int colorBits;      // requested screen depth (24 is refused before the window)
    bool secondCopy;    // a window of the class exists (refused after the screen saver)
    int started;        // InitEngine's result
    std::vector<SystemParametersCall> calls;
  };
  const Case cases[] = {
      {"refused before window creation", TRUE, 24, false, -1, {}},
      {"second copy refused, user's saver on", TRUE, 0, true, -1, {read, off, read, on, read}},
      {"second copy refused, user's saver off", FALSE, 0, true, -1, {read}},
      {"started and ended, user's saver on", TRUE, 0, false, 0, {read, off, read, on, read}},
      {"started and ended, user's saver off", FALSE, 0, false, 0, {read}},
  };
  SetSystemParametersFunction(RecordSystemParameters);
  for (const Case& c : cases) {
    EngineTestDir dir;
    PrepareWindowedStart("KvSaver");
    ScreenSettingsState().colorBits = c.colorBits;
    g_userScreenSaver = c.user;
    g_parameterCalls.clear();
    {
      std::unique_ptr<SecondCopy> other(c.secondCopy ? new SecondCopy : nullptr);
      EXPECT_EQ(InitEngine(), c.started) << c.name;
      EXPECT_EQ(EndEngine(), 0) << c.name;
    }
    ScreenSettingsState().colorBits = 0;
    EXPECT_EQ(g_parameterCalls, c.calls) << c.name;
    EXPECT_EQ(IsScreenSaverSwitchedOff(), 0) << c.name;
  }
  SetSystemParametersFunction(nullptr);
}

// A caller that read the engine's clock pointer just before shut-down switched the
// clock back (a thread stamping a log line) calls it after the binding is gone.
TEST(EngineLifecycle, TheBoundClockStillAnswersOnceTheLibrariesAreUnloaded) {
  BindRunTimeLibraries();
  uint32_t (*const clock)() = BoundMillisecondClock;
  const uint32_t bound = clock();
  UnloadRunTimeLibraries();
  const uint32_t after = clock();
  EXPECT_LE(after - bound, 10000u);
  EXPECT_LE(timeGetTime() - after, 1000u);
}

// ---- system timer period ----------------------------------------------------------------

// The timer-period calls as the system counts them: periods raised and not yet lowered.
int g_outstandingPeriods = 0;
MMRESULT WINAPI CountBeginPeriod(UINT) {
  ++g_outstandingPeriods;
  return TIMERR_NOERROR;
}
MMRESULT WINAPI CountEndPeriod(UINT) {
  --g_outstandingPeriods;
  return TIMERR_NOERROR;
}

// Each start raises the system timer's period once and each end lowers it once; a start
// that is refused lowers what it raised.
TEST(EngineLifecycle, EachStartAndEndLeaveTheTimerPeriodAsTheyFoundIt) {
  EngineTestDir dir;
  PrepareWindowedStart("KvPeriod");
  g_outstandingPeriods = 0;
  SetTimerPeriodCalls(CountBeginPeriod, CountEndPeriod);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    ASSERT_EQ(InitEngine(), 0) << cycle;
    EXPECT_EQ(g_outstandingPeriods, 1) << "running, cycle " << cycle;
    EXPECT_EQ(EndEngine(), 0) << cycle;
    EXPECT_EQ(g_outstandingPeriods, 0) << "ended, cycle " << cycle;
  }
  {
    FirstCopyWindow first(SystemState().className);
    ASSERT_TRUE(first.Runs());
    EXPECT_EQ(InitEngine(), -1);  // refused at window creation
  }
  EXPECT_EQ(g_outstandingPeriods, 0) << "after a refused start";
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_EQ(g_outstandingPeriods, 1) << "running after a refused start";
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(g_outstandingPeriods, 0) << "ended after a refused start";
  SetTimerPeriodCalls(nullptr, nullptr);
}

// ---- time-stamp counter -----------------------------------------------------------------

// A millisecond clock that moves in 16 ms steps, as the multimedia clock does without a
// raised timer resolution, and is just about to step when first read.
LARGE_INTEGER g_clockBase;
uint32_t SixteenMillisecondClock() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const double ms = double(now.QuadPart - g_clockBase.QuadPart) * 1000.0 / double(frequency.QuadPart);
  return static_cast<uint32_t>((ms + 15.9) / 16.0) * 16u;
}

TEST(EngineLifecycle, TimeStampFrequencyMatchesThePerformanceCounter) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&g_clockBase);
  SetPlatformMillisecondClock(SixteenMillisecondClock);
  // A thread put aside between its clock and counter reads skews one measurement on a
  // loaded machine, so the closest of three counts. Dividing by an assumed interval
  // instead of the measured one is off by 4% or more on every try (the clock steps
  // 16 ms), so a wrong formula still fails.
  double worst = 1.0, best = 1.0;
  for (int attempt = 0; attempt < 3 && best > 0.01; ++attempt) {
    LARGE_INTEGER q0, q1;
    const uint64_t tsc0 = PlatformReadTimeStampCounter();
    QueryPerformanceCounter(&q0);
    const int64_t measured = MeasureTimeStampFrequency();
    const uint64_t tsc1 = PlatformReadTimeStampCounter();
    QueryPerformanceCounter(&q1);
    const double seconds = double(q1.QuadPart - q0.QuadPart) / double(frequency.QuadPart);
    const double reference = double(tsc1 - tsc0) / seconds;
    const double error = std::fabs(double(measured) - reference) / reference;
    best = std::min(best, error);
    worst = attempt == 0 ? error : std::max(worst, error);
  }
  SetPlatformMillisecondClock(nullptr);
  EXPECT_LE(best, 0.01) << "closest of the tries off by " << best * 100 << "%, furthest " << worst * 100 << "%";
}

TEST(EngineLifecycle, LongTitleIsCutAtItsBuffer) {
  EngineSystemState& s = SystemState();
  std::string longTitle(600, 'T');
  s.className[0] = 'Q';
  s.className[1] = '\0';
  SetMainWindowTitle(longTitle.c_str());
  EXPECT_EQ(std::string(s.title), std::string(255, 'T'));
  EXPECT_STREQ(s.className, "Q");  // the member after the title is untouched
  // A double-byte character that does not fit whole is left out.
  std::string mixed(254, 'a');
  mixed += "\x82\xA0";  // one CP932 character on bytes 254 and 255
  SetMainWindowTitle(mixed.c_str());
  EXPECT_EQ(std::string(s.title), std::string(254, 'a'));
  SetMainWindowTitle("");
  s.className[0] = '\0';
}

// The fatal exit ends the process with code -1 after writing its message: run in a
// child copy of this program.
TEST(EngineLifecycle, FatalExitEndsWithMinusOneAndLogsItsMessage) {
  if (std::getenv("KORVEX_FATAL_CHILD")) {
    PrepareWindowedStart("KvFatal");
    if (InitEngine() != 0) ExitProcess(3);
    ExitOnFatalError("テスト用の致命的なエラーです");
  }
  EngineTestDir dir;
  const DWORD code = RunChildCopy("EngineLifecycle.FatalExit*", "KORVEX_FATAL_CHILD", dir.Folder().string());
  EXPECT_EQ(code, 0xFFFFFFFFu);
  const std::string log = dir.LogFile();
  EXPECT_EQ(FindInOrder(log, {"テスト用の致命的なエラーです\r\n", "ウインドウが破棄されようとしています\r\n",
                              "ＣＯＭを終了... 完了\r\n"}),
            -1)
      << log;
}

// A close that arrives while the engine starts (posted as the window is created, so the
// first message pass of start-up takes it) ends the start without a fatal exit: InitEngine
// says so, what had started is ended, and the engine starts again afterwards. Run in a
// child copy, since a fatal exit would end this program.
intptr_t PostCloseOnCreate(void* window, unsigned message, uintptr_t, intptr_t) {
  if (message == WM_CREATE) PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
  return 0;
}

TEST(EngineLifecycle, ACloseDuringStartUpEndsTheStartCleanly) {
  if (std::getenv("KORVEX_CLOSE_CHILD")) {
    PrepareWindowedStart("KvCloseAtStart");
    SystemState().messageHook = PostCloseOnCreate;
    const int started = InitEngine();
    SystemState().messageHook = nullptr;
    if (started != -1) ExitProcess(3);
    if (WasWindowClosedDuringStartUp() != 1) ExitProcess(4);
    if (SystemState().initialised || SystemState().window) ExitProcess(5);
    EndEngine();
    CopyFileA("Log.txt", "FirstLog.txt", FALSE);  // the next start begins a new log
    if (InitEngine() != 0 || WasWindowClosedDuringStartUp() != 0) ExitProcess(6);
    EndEngine();
    ExitProcess(0);
  }
  EngineTestDir dir;
  const DWORD code = RunChildCopy("EngineLifecycle.ACloseDuringStartUp*", "KORVEX_CLOSE_CHILD", dir.Folder().string());
  std::ifstream first(dir.Folder() / "FirstLog.txt", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  EXPECT_EQ(code, 0u) << log;
  EXPECT_EQ(FindInOrder(log, {"ウインドウの作成に成功しました\r\n", "ウインドウを閉じようとしています\r\n",
                              "ウインドウが破棄されようとしています\r\n", "起動中にウインドウが閉じられたため起動を中止します\r\n",
                              "ＣＯＭを終了... 完了\r\n"}),
            -1)
      << log;
  EXPECT_NE(dir.LogFile().find("ウインドウの作成に成功しました\r\n"), std::string::npos) << "started again";
  EXPECT_EQ(log.find("協調レベルの設定に失敗しました"), std::string::npos) << log;
}

}  // namespace

// InitEngine / ProcessEngineMessages / EndEngine and the start-up and shut-down
// sequences behind them, the fatal exit and the system-information block of the log.
#include <windows.h>
#include <cpuid.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/screen_targets.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/sound/movie/theora_decoder.h"
#include "engine/sound/music.h"
#include "engine/sound/sound_system.h"
#include "engine/system/api_lock.h"
#include "engine/system/archive_files.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/memory.h"
#include "engine/system/message_pump.h"
#include "engine/system/network.h"
#include "engine/system/os_version.h"
#include "engine/system/platform.h"
#include "engine/system/screen_settings.h"
#include "engine/system/startup.h"
#include "engine/system/stream.h"
#include "engine/system/text_input.h"
#include "engine/system/time.h"
#include "engine/system/win32/libraries.h"
#include "engine/system/win32/window_proc.h"

namespace {
const char kEngineVersion[] = "1.00";

EngineSystemState& S() { return SystemState(); }

// Start-up step 3: a full-screen size that is not a display mode starts windowed;
// 320 x 240 runs through 640 x 480.
void SettleFullScreenSize() {
  if (S().windowed) return;
  int w, h;
  GetScreenSize(&w, &h);
  int count = CountDisplayModes();
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    DisplayModeInfo mode;
    ReadDisplayModeAt(&mode, i);
    found = mode.width == w && mode.height == h;
  }
  bool emulated320 = w == 320 && h == 240 && GetUseHardwareRendering();
  if (!found && !emulated320) ChangeWindowMode(1);
  if (w == 320 && h == 240 && !S().windowed) {
    SetScreen320Emulation(1);
    ScreenSettings& screen = ScreenSettingsState();
    screen.width = 640;
    screen.height = 480;
  }
}

int DesktopColorBits() {
  HDC dc = GetDC(nullptr);
  int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
  return bits;
}

void InitialiseCom() {
  if (S().comInitialised) return;
  WriteLog("ＣＯＭの初期化... ");
  CoInitializeFn init = BoundCoInitialize();
  HRESULT hr = init ? init(nullptr) : E_FAIL;
  if (FAILED(hr)) {
    WriteLog("ＣＯＭの初期化に失敗しました\n");
    return;
  }
  WriteLog("成功しました\n");
  S().comInitialised = 1;
}

// What the engine changed in the system's settings goes back on every way out: a normal
// end (the window's shut-down), a failed or closed start, and a fatal error at any time.
void RestoreSystemSettings() { RestoreScreenSaver(); }

// The window went while start-up ran (the player closed it): what needs the window is
// not set up on a destroyed one.
bool WindowClosed() { return !S().noWindow && S().windowDestroyed; }

// A close during start-up ends the program as a close at any other time does: what has
// started is ended in the usual order, and the application is told that the player,
// not a failure, stopped the start (-1 with WasWindowClosedDuringStartUp () 1).
int EndClosedStartUp() {
  EngineSystemState& s = S();
  WriteLog("起動中にウインドウが閉じられたため起動を中止します\n");
  s.initialised = 1;
  StopEngineSystems();
  RestoreSystemSettings();
  s.initialising = 0;
  s.closedDuringStartUp = 1;
  return -1;
}
}  // namespace

// ---- public calls ------------------------------------------------------------------

int InitEngine() {
  if (S().initialised) return 0;
  EnterApiLock();
  int result = StartEngineSystems();
  LeaveApiLock();
  return result;
}

int ProcessEngineMessages() {
  EnterApiLock();
  int result = ProcessOutermostWindowMessages();
  LeaveApiLock();
  return result;
}

int WasWindowClosedDuringStartUp() { return S().closedDuringStartUp; }

int EndEngine() {
  if (!S().initialised) return 0;
  // The shut-down destroys the window and waits for its messages, which only the thread
  // that created it receives: from any other thread it would wait for ever.
  if (GetCurrentThreadId() != S().mainThreadId) {
    WriteLog("EndEngine が InitEngine を呼んだスレッド以外から呼ばれたため終了処理を行いません\n");
    return -1;
  }
  EnterApiLock();
  StopEngineSystems();
  // A loader thread's fatal error met this shut-down: the process ends now.
  RunHandedOverFatalExit();
  // The lock stays: a thread waiting for it takes it now, and the next InitEngine waits
  // its turn.
  LeaveApiLock();
  return 0;
}

// ---- start-up ----------------------------------------------------------------------

int StartEngineSystems() {
  EngineSystemState& s = S();
  if (s.initialised) return 0;
  s.initialising = 1;
  s.closedDuringStartUp = 0;

  BindRunTimeLibraries();
  SettleFullScreenSize();
  InitYuvToRgbTables();
  InitArchiveLayer();
  InstallDefaultFileAccess();

  ReadCurrentDirectory(s.startDirectory);
  // The ANSI name above may be a look-alike of the real folder's (a character the code
  // page lacks): the folder itself is kept whole for the log and for the end.
  PlatformKeepStartFolder();
  if (GetLogFolder()[0] == '\0') SetLogFolderToStartFolder(s.startDirectory);
  // A copy that will be refused must not wipe the running copy's log.
  if (IsSecondCopyToRefuse()) {
    StartSecondCopyLogFile();
  } else {
    StartLogFile();
  }

  if (!s.noWindow) {
    if ((DesktopColorBits() == 24 && s.windowed) || GetScreenColorBits() == 24) {
      WriteLog("Korvexは２４ビットカラーモードに対応していません\n");
      ReleaseOneCopyMark();
      s.initialising = 0;
      return -1;
    }
  }

  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.perfFrequency = frequency.QuadPart;
  s.perfCounterAvailable = frequency.QuadPart != 0;

  LogSystemInfo();
  FillStreamFunctionSets();
  BindCompositionAndImeSwitch();
  RegisterRestoreFunction(nullptr);
  InitialiseCom();

  bool failed = CreateMainWindow() == -1;
  if (!failed && !WindowClosed() && !s.noInput) failed = StartInputDevices() == -1;
  if (!failed && !WindowClosed() && !s.noSound) InitSoundSystem();  // a silent engine still runs
  if (!failed && !WindowClosed() && !s.noGraphics) failed = StartGraphicsSystem() < 0;
  if (WindowClosed()) return EndClosedStartUp();
  if (failed) {
    // Nothing else is undone, but the system's settings (the screen saver, the timer's
    // period) must not stay changed after the program ends.
    RestoreSystemSettings();
    EndMinimumTimerPeriod();
    ReleaseOneCopyMark();
    s.initialising = 0;
    return -1;
  }

  InitKeyInputSystem();
  s.initialised = 1;
  if (!s.windowed && !s.userWindow) ForceForegroundWindow(static_cast<HWND>(s.window), 1);
  InitScreenLog();
  SelectDrawTarget(-2);  // BackScreen
  SelectDrawTarget(-4);  // FrontScreen: drawing starts there
  if (!s.noGraphics) InitModelSystem();
  if (s.clientSizeDeferredClear) {
    s.clientSizeSet = 0;
    s.clientSizeDeferredClear = 0;
  }
  s.initialising = 0;
  return 0;
}

// ---- shut-down ---------------------------------------------------------------------

namespace {
// Not 0 while StopEngineSystems runs: a fatal error handed over meanwhile waits for its
// end.
std::atomic<int> g_stopping{0};
struct StoppingMark {
  StoppingMark() { ++g_stopping; }
  ~StoppingMark() { --g_stopping; }
};
}  // namespace

int StopEngineSystems() {
  EngineSystemState& s = S();
  if (!s.initialised) return 0;
  s.engineEnding = 1;
  const StoppingMark stopping;

  EndScreenLog();
  EndNetWork();
  StopCurrentMusic();
  EndModelSystem();
  StopGraphicsSystem();
  EndInputDevices();
  TerminateSoundSystem();
  EndMainWindow();
  if (s.comInitialised) {
    if (BoundCoUninitialize()) BoundCoUninitialize()();
    WriteLog("ＣＯＭを終了... 完了\n");
    s.comInitialised = 0;
  }
  EndPixelImageHandles();
  s.initialised = 0;

  // Inside the window's own WM_CLOSE / WM_DESTROY (a fatal error met there) its destroy
  // cannot finish before this returns, and this never returns: the process's end takes
  // the window.
  const bool closeUnderWay = IsWindowCloseUnderWay() != 0;
  if (!s.noWindow && !closeUnderWay) {
    while (ProcessWindowMessages() == 0 && !s.quit && !s.windowDestroyed) {
    }
  }
  HINSTANCE instance = static_cast<HINSTANCE>(s.instance);
  UnregisterClassA(s.className, instance);
  if (!s.noWindow && !closeUnderWay) {
    while (s.window && FindWindowA(s.className, nullptr) == static_cast<HWND>(s.window)) {
      DestroyWindow(static_cast<HWND>(s.window));
      Sleep(100);
    }
  }
  // The handle is stale from here on; pre-start calls must not treat it as a window.
  s.window = nullptr;
  WriteCurrentDirectory(s.startDirectory);
  PlatformReturnToStartFolder();  // the folder itself, where the ANSI name may be another's
  EndArchiveLayer();
  ReleaseSpareMemBlocks();
  DumpMemBlocks();
  UnloadRunTimeLibraries();
  // Last: the next copy may start (and begin its log anew) only once this one is done.
  ReleaseOneCopyMark();
  return 0;
}

// ---- fatal exit --------------------------------------------------------------------

namespace {

constexpr UINT kFatalExitCode = static_cast<UINT>(-1);
// How long the shut-down of a fatal exit may take before the process ends without it
// (a lock held by a thread that the error stopped, a device that no longer answers).
constexpr DWORD kFatalShutDownLimitMs = 10000;

// The thread that runs the fatal exit's shut-down (the main thread when a loader thread
// handed it over); 0 while no fatal error has been raised.
std::atomic<DWORD> g_fatalExitThread{0};
// Set once that shut-down has begun: a handed-over one is not begun twice.
std::atomic<bool> g_fatalShutDownBegun{false};
// Set by a loader thread once it has left its slot: the main thread begins the handed-
// over shut-down only then, so it never waits for that thread (a thread of lower
// priority, which its waits would keep from the job lock).
std::atomic<bool> g_handOverReady{false};

// Ends the process now: no other thread runs on, no library's clean-up can wait on a
// lock that a stopped thread holds.
[[noreturn]] void EndProcessNow() {
  TerminateProcess(GetCurrentProcess(), kFatalExitCode);
  for (;;) Sleep(INFINITE);  // not reached: the call above ends this thread too
}

DWORD WINAPI EndProcessAfterLimit(LPVOID) {
  Sleep(kFatalShutDownLimitMs);
  WriteLog("終了処理が時間内に終わらなかったため強制終了します\n");
  RestoreSystemSettings();
  EndProcessNow();
}

void StartShutDownTimeLimit() {
  HANDLE limit = CreateThread(nullptr, 0, EndProcessAfterLimit, nullptr, 0, nullptr);
  if (limit) CloseHandle(limit);
}

// The engine's shut-down after a fatal error, on the main thread, bounded in time.
[[noreturn]] void ShutDownAndExit() {
  g_fatalShutDownBegun.store(true);
  StartShutDownTimeLimit();
  StopEngineSystems();
  RestoreSystemSettings();
  ExitProcess(kFatalExitCode);
}

// A loader thread's fatal error: the shut-down needs the main thread (it destroys the
// window, releases the devices and waits for every loader thread), so this thread
// leaves its slot for good, wakes the main thread, whose next message pass runs the
// shut-down, and waits to be ended with the process. The time limit runs from here, for
// a main thread that never comes back to its messages.
[[noreturn]] void HandShutDownToMainThread() {
  StartShutDownTimeLimit();
  LeaveLoaderThreadForGood();
  g_handOverReady.store(true);
  if (S().window) PostMessageA(static_cast<HWND>(S().window), WM_NULL, 0, 0);
  for (;;) Sleep(INFINITE);
}

// A loader thread hands its fatal error to a main thread that runs the engine; any other
// thread (the sound or movie thread, which the shut-down waits for) ends the process at
// once after its log line and the system settings.
bool HandsShutDownToMainThread(DWORD self) {
  return self != S().mainThreadId && S().initialised && IsOnLoaderThread();
}

}  // namespace

// A fatal error that meets another one already ending the process waits for that end
// instead of starting a second shut-down; on the thread that was to run it, it runs it.
void ExitOnFatalError(const char* message) {
  WriteLog(message);
  WriteLog("\n");
  const DWORD self = GetCurrentThreadId();
  const bool handOver = HandsShutDownToMainThread(self);
  const DWORD runner = handOver ? S().mainThreadId : self;
  DWORD ending = 0;
  if (!g_fatalExitThread.compare_exchange_strong(ending, runner)) {
    if (ending == self && !g_fatalShutDownBegun.load()) ShutDownAndExit();  // handed to this thread
    if (ending != self) Sleep(kFatalShutDownLimitMs + 1000);  // that thread ends the process first
    RestoreSystemSettings();
    EndProcessNow();
  }
  if (runner == S().mainThreadId && self == runner) ShutDownAndExit();
  if (handOver) HandShutDownToMainThread();
  RestoreSystemSettings();
  EndProcessNow();
}

void RunHandedOverFatalExit() {
  EngineSystemState& s = S();
  if (g_fatalExitThread.load() != GetCurrentThreadId() || g_fatalShutDownBegun.load()) return;
  // A shut-down under way (EndEngine) runs to its end (the memory dump, the libraries);
  // EndEngine then ends the process.
  if (g_stopping.load()) return;
  // The loader thread is still leaving its slot; once a shut-down has ended every loader
  // thread, none is.
  if (!g_handOverReady.load() && s.initialised) return;
  ShutDownAndExit();
}

void ExitOnFatalErrorFormat(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);  // cut safely at the buffer's end
  va_end(args);
  ExitOnFatalError(buffer);
}

// ---- system information --------------------------------------------------------------

int64_t MeasureTimeStampFrequency() {
  // The millisecond clock moves in steps (often 16 ms): both ends of the interval sit
  // on a step, and the counter is divided by the interval the clock really covered.
  uint32_t before = PlatformMillisecondClock();
  uint32_t t0 = before;
  while (t0 == before) t0 = PlatformMillisecondClock();
  uint64_t start = PlatformReadTimeStampCounter();
  uint32_t t1 = t0;
  while (t1 - t0 < 100) t1 = PlatformMillisecondClock();
  uint64_t ticks = PlatformReadTimeStampCounter() - start;
  return static_cast<int64_t>(ticks * 1000 / (t1 - t0));
}

namespace {
struct ProcessorFacts {
  int level;  // 0 no CPUID, 1 no MMX, 3 MMX, 4 SSE, 5 SSE2
  int tsc;
  char vendor[13];
  char brand[49];
};

ProcessorFacts ReadProcessorFacts() {
  ProcessorFacts f{};
  unsigned a, b, c, d;
  // __get_cpuid_max performs the flags-register bit-21 test on 32-bit targets.
  if (__get_cpuid_max(0, nullptr) == 0) return f;
  f.level = 1;
  __cpuid(0, a, b, c, d);
  std::memcpy(f.vendor + 0, &b, 4);
  std::memcpy(f.vendor + 4, &d, 4);
  std::memcpy(f.vendor + 8, &c, 4);
  __cpuid(1, a, b, c, d);
  f.tsc = (d >> 4) & 1;
  if ((d >> 23) & 1) {
    f.level = 3;
    if ((d >> 25) & 1) {
      f.level = 4;
      if ((d >> 26) & 1) f.level = 5;
    }
  }
  unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
  if (maxExtended >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __cpuid(0x80000002u + leaf, regs[leaf * 4], regs[leaf * 4 + 1], regs[leaf * 4 + 2], regs[leaf * 4 + 3]);
    }
    std::memcpy(f.brand, regs, 48);
  }
  return f;
}

void LogOsLine() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof(info);  // 148
  GetVersionExA(&info);
  OsVersionName os = ClassifyOsVersion(static_cast<int>(info.dwPlatformId), static_cast<int>(info.dwMajorVersion),
                                       static_cast<int>(info.dwMinorVersion), info.szCSDVersion);
  if (os.code >= 0) S().osCode = os.code;
  snprintf(S().osDescription, sizeof(S().osDescription), "%s ( Build %d %s )", os.name,
           static_cast<int>(info.dwBuildNumber), info.szCSDVersion);
  WriteLog("ＯＳ  ");
  WriteLogFormat("%s", S().osDescription);
}

void MeasureProcessorClock() {
  int64_t frequency = MeasureTimeStampFrequency();
  S().tscFrequency = frequency;
  S().processorClockMhz = static_cast<int>(frequency / 1000000);
  WriteLogFormat("ＣＰＵ動作速度：大体%.2fGHz", S().processorClockMhz / 1000.0);
}
}  // namespace

int LogSystemInfo() {
  EngineSystemState& s = S();
  WriteLog("システムの情報を出力します\n");
  IncreaseLogIndent();
  WriteLogFormat("Korvex Ver%s", kEngineVersion);

  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  s.processorCount = static_cast<int>(info.dwNumberOfProcessors);
  WriteLogFormat("論理プロセッサの数 : %d", s.processorCount);

  LogOsLine();
  BeginMinimumTimerPeriod();

  ProcessorFacts cpu = ReadProcessorFacts();
  s.tscPresent = cpu.tsc;
  if (cpu.tsc) MeasureProcessorClock();
  switch (cpu.level) {
    case 0:
      WriteLog("ＣＰＵＩＤ命令は使えません\n");
      break;
    case 1:
      WriteLog("ＭＭＸは使えません\n");
      break;
    default:
      WriteLog("ＭＭＸ命令を使用します\n");
      s.mmx = 1;
      if (cpu.level >= 4) {
        WriteLog("ＳＳＥ命令が使用可能です\n");
        s.sse = 1;
      }
      if (cpu.level >= 5) {
        WriteLog("ＳＳＥ２命令が使用可能です\n");
        s.sse2 = 1;
      }
      break;
  }
  if (cpu.level > 0) {
    WriteLog("ＣＰＵベンダ：");
    WriteLog(cpu.vendor);
    WriteLog("\n");
    if (cpu.brand[0]) {
      WriteLogFormat("ＣＰＵ名：%s", cpu.brand);
      std::strncpy(s.processorName, cpu.brand, sizeof(s.processorName) - 1);
    }
  }
  DecreaseLogIndent();
  return 0;
}

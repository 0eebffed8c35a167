#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/memory.h"
#include "engine/system/message_pump.h"
#include "engine/system/platform.h"
#include "engine/system/screen_settings.h"
#include "engine/system/strings.h"
#include "engine/system/text_input.h"
#include "engine/system/time.h"
#include "engine/system/win32/libraries.h"
#include "engine/system/win32/window_proc.h"
#include "engine/system/window_extras.h"

namespace {
const char kDefaultClassName[] = "D123987X";

EngineSystemState& S() { return SystemState(); }

// The screen saver stays off from window creation until shut-down, a failed start or a
// fatal error, and then gets the user's own setting back.
int SystemParametersThroughUser32(unsigned action, unsigned parameter, void* value, unsigned flags) {
  return SystemParametersInfoA(action, parameter, value, flags);
}
SystemParametersFn g_systemParameters = SystemParametersThroughUser32;
// 1 while the engine holds the screen saver off. Atomic: a fatal error on another
// thread and the fatal exit's time limit put the setting back too.
std::atomic<int> g_screenSaverOff{0};

// Sets the screen saver on or off and reads the setting back. Under Wine the setting is
// the X server's, and the change waits in this process's queue to the server until a
// request that needs an answer sends it: a fatal exit right after the set would end the
// process with the change still queued, and the user's setting would stay switched.
void SetScreenSaverActive(int active) {
  g_systemParameters(SPI_SETSCREENSAVEACTIVE, static_cast<unsigned>(active), nullptr, SPIF_SENDCHANGE);
  BOOL now = FALSE;
  g_systemParameters(SPI_GETSCREENSAVEACTIVE, 0, &now, 0);
}

// Switches the screen saver off when the user has it on. A setting that cannot be read
// is left alone: the engine could not put it back.
void SwitchScreenSaverOff() {
  if (g_screenSaverOff.load()) return;
  BOOL active = FALSE;
  if (!g_systemParameters(SPI_GETSCREENSAVEACTIVE, 0, &active, 0) || !active) return;
  SetScreenSaverActive(0);
  g_screenSaverOff.store(1);
}

// Copies at most size - 1 bytes and terminates; a double-byte character that does not
// fit whole is left out.
void CopyTextBounded(char* out, size_t size, const char* text) {
  size_t i = 0;
  int charset = GetCurrentCharsetIndex();
  while (text[i] != '\0') {
    size_t step = (IsLeadByteInCharset(text + i, charset) && text[i + 1] != '\0') ? 2 : 1;
    if (i + step > size - 1) break;
    for (size_t k = 0; k < step; ++k) out[i + k] = text[i + k];
    i += step;
  }
  out[i] = '\0';
}

HWND Window() { return static_cast<HWND>(S().window); }

int ScreenDepthOfDc() {
  HDC dc = GetDC(nullptr);
  int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
  return bits;
}

void LogMemoryLine() {
  double total = 0, available = 0;
  using GlobalMemoryStatusExFn = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
  GlobalMemoryStatusExFn statusEx = nullptr;
  if (S().osCode >= OsWin2000) {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    if (kernel) statusEx = reinterpret_cast<GlobalMemoryStatusExFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")));
  }
  if (statusEx) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);  // 64
    statusEx(&status);
    total = status.ullTotalPhys / 1048576.0;
    available = status.ullAvailPhys / 1048576.0;
  } else {
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    GlobalMemoryStatus(&status);
    total = static_cast<uint32_t>(status.dwTotalPhys) / 1048576.0;
    available = static_cast<uint32_t>(status.dwAvailPhys) / 1048576.0;
  }
  char line[128];
  snprintf(line, sizeof(line), "メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", total, available);
  WriteLog(line);
  snprintf(line, sizeof(line), "%.2fMB\n", available);
  WriteDebugOutputCopy(line);
}

// Which of the two fine clocks changes more often: the millisecond clock or the
// performance counter.
void TestTimerPrecision() {
  EngineSystemState& s = S();
  if (!s.usePerformanceCounter) return;
  WriteLog("タイマーの精度を検査します\n");
  uint32_t start = PlatformMillisecondClock();
  uint32_t lastMs = start;
  LARGE_INTEGER last;
  QueryPerformanceCounter(&last);
  int msChanges = 0, perfChanges = 0;
  while (perfChanges < 60 && PlatformMillisecondClock() - start < 1000) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (now.QuadPart != last.QuadPart) {
      ++perfChanges;
      last = now;
    }
    uint32_t ms = PlatformMillisecondClock();
    if (ms != lastMs) {
      ++msChanges;
      lastMs = ms;
    }
    if (msChanges >= 60) break;
  }
  char line[256];
  snprintf(line, sizeof(line), "精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", msChanges,
           perfChanges);
  WriteLog(line);
  WriteLog(" ");
  if (msChanges > perfChanges) {
    TIMECAPS caps{};
    if (BoundTimeGetDevCaps()) BoundTimeGetDevCaps()(&caps, sizeof(caps));
    snprintf(line, sizeof(line), "Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(caps.wPeriodMin));
    s.usePerformanceCounter = 0;
  } else {
    snprintf(line, sizeof(line), "パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", s.perfFrequency / 1000.0);
  }
  WriteLog(line);
  WriteLog(" ");
}

void SettleCharsetIndex() {
  if (GetCurrentCharsetIndex() != 0) return;
  switch (GetOEMCP()) {
    case 949: SetCurrentCharsetIndex(2); break;
    case 950: SetCurrentCharsetIndex(3); break;
    case 936: SetCurrentCharsetIndex(4); break;
    default: SetCurrentCharsetIndex(1); break;  // 932, and any other code page
  }
}

// The mark of the one running copy: a mutex named for the window class, taken by the
// first copy's start-up before its log starts and held to the end of its shut-down. A
// window alone is no mark: two copies started together both look before either has
// made one.
HANDLE g_oneCopyMark = nullptr;

// 1 when this process holds the mark (taking it now when no one holds it; a copy that
// ended without letting go of it leaves it abandoned, and the next takes it).
// The mark's name for the class name. An object's name has room for MAX_PATH characters
// and a class name may nearly fill that alone: a name that does not fit is named by its
// hash instead, the same for every copy of that class.
void OneCopyMarkName(const char* className, char* name, size_t size) {
  const int written = std::snprintf(name, size, "Local\\KorvexOneCopy.%s", className);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char* p = className; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    std::snprintf(name, size, "Local\\KorvexOneCopy#%016llx", static_cast<unsigned long long>(hash));
  }
  for (char* p = name + 6; *p; ++p) {
    if (*p == '\\') *p = '/';  // a backslash would name a namespace
  }
}

bool HoldsOneCopyMark() {
  if (g_oneCopyMark) return true;
  char name[MAX_PATH];
  OneCopyMarkName(S().className, name, sizeof(name));
  HANDLE mark = CreateMutexA(nullptr, FALSE, name);
  if (!mark) return false;
  const DWORD waited = WaitForSingleObject(mark, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mark);
    return false;
  }
  g_oneCopyMark = mark;
  return true;
}

// A copy that is not allowed beside another runs only with the mark and no window of
// its class (one of a copy that takes no mark).
bool OtherCopyRuns() {
  if (S().allowSecondCopy) return FindWindowA(S().className, nullptr) != nullptr;
  return !HoldsOneCopyMark() || FindWindowA(S().className, nullptr) != nullptr;
}

// 0 go on, -1 refused (a second copy runs and is not allowed).
int CheckSecondCopy() {
  WriteLog("ソフトの二重起動検査... ");
  if (OtherCopyRuns()) {
    if (!S().allowSecondCopy) {
      WriteLog("二重起動されています、ソフトを終了します\n");
      S().quit = 1;
      return -1;
    }
    WriteLog("二重起動されていますが続行します\n");
    return 0;
  }
  WriteLog("二重起動はされていませんでした\n");
  return 0;
}

void RegisterWindowClass() {
  EngineSystemState& s = S();
  HINSTANCE instance = static_cast<HINSTANCE>(s.instance);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);  // 48
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = EngineWindowProc;
  wc.hInstance = instance;
  wc.hIcon = s.iconId ? LoadIconA(instance, MAKEINTRESOURCEA(s.iconId)) : LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  wc.lpszClassName = s.className;
  WriteLog("ウインドウクラスを登録します... ");
  if (!RegisterClassExA(&wc)) {
    S().quit = 1;
    return;
  }
  WriteLog("登録に成功しました\n");
}

HWND CreateWindowModeWindow() {
  EngineSystemState& s = S();
  WriteLog("ウインドウモード起動用のウインドウを作成します\n");
  uint32_t style, exStyle;
  WindowKindStyles(s.windowStyleKind, &style, &exStyle);
  if (s.hiddenWindow) exStyle |= WS_EX_TRANSPARENT;
  if (s.layeredWindow) exStyle |= WS_EX_LAYERED;
  if (s.userModeSwitch) style |= WS_MAXIMIZEBOX;
  if (s.sizable) style |= WS_THICKFRAME;
  s.cursorShown = 1;

  int screenW, screenH;
  GetScreenSize(&screenW, &screenH);
  int clientW, clientH;
  if (s.clientSizeSet && s.clientSizeFixed) {
    clientW = s.clientWidth;
    clientH = s.clientHeight;
  } else if (s.clientSizeSet) {
    ChangeWindowScale(static_cast<double>(s.clientWidth) / screenW, static_cast<double>(s.clientHeight) / screenH);
    clientW = static_cast<int>(screenW * s.scaleX);
    clientH = static_cast<int>(screenH * s.scaleY);
  } else {
    double sx, sy;
    ReadWindowScale(&sx, &sy);
    clientW = static_cast<int>(screenW * sx);
    clientH = static_cast<int>(screenH * sy);
  }
  RECT outer{0, 0, clientW, clientH};
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  s.frameTopHeight = -outer.top;
  int outerW = outer.right - outer.left, outerH = outer.bottom - outer.top;
  int dx = (s.desktopWidth - outerW) / 2, dy = (s.desktopHeight - outerH) / 2;
  outer.left += dx;
  outer.right += dx;
  outer.top += dy;
  outer.bottom += dy;
  int x = s.windowPosSet ? s.windowX : outer.left;
  int y = s.windowPosSet ? s.windowY : outer.top;
  return CreateWindowExA(exStyle, s.className, s.title, style, x, y, outerW, outerH, nullptr,
                         static_cast<HMENU>(s.windowMenu), static_cast<HINSTANCE>(s.instance), nullptr);
}

HWND CreateFullScreenWindow() {
  EngineSystemState& s = S();
  WriteLog("フルスクリーンモード用のウインドウを作成します\n");
  s.cursorShown = 0;
  int w, h;
  GetScreenSize(&w, &h);
  return CreateWindowExA(WS_EX_TOPMOST, s.className, s.title, WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                         static_cast<HINSTANCE>(s.instance), nullptr);
}

// Step 14: the window itself. 0 done, -1 failed (quit flag set).
int CreateTheWindow() {
  EngineSystemState& s = S();
  if (CheckSecondCopy() != 0) return -1;
  if (s.menuInUse) CollectMenuItems(s.windowMenu);
  if (s.userWindow) {
    s.window = s.userWindowHandle;
    s.previousWindowProc = reinterpret_cast<void*>(GetWindowLongPtrA(Window(), GWLP_WNDPROC));
    return 0;
  }
  s.creating = 1;
  RegisterWindowClass();
  if (s.title[0] == '\0') CopyTextBounded(s.title, sizeof(s.title), "Korvex");
  HWND window = s.windowed ? CreateWindowModeWindow() : CreateFullScreenWindow();
  if (!window) {
    WriteLog("ウインドウの作成に失敗しました\n");
    s.quit = 1;
    return -1;
  }
  s.window = window;
  WriteLog("ウインドウの作成に成功しました\n");
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  if (s.hiddenWindow) {
    ShowWindow(window, SW_HIDE);
    WriteLog("ウインドウを表示します\n");
  }
  return 0;
}

void FinishWindowSetUp() {
  EngineSystemState& s = S();
  s.closePosted = 0;
  s.windowDestroyed = 0;
  s.active = 1;
  if (!s.windowed) {
    WriteLog("カーソルを不可視にしました\n");
    SetCursor(nullptr);
  }
  WriteLog("ＩＭＥを無効にしました\n");
  if (!GetImeUseFlag() && BoundWinnlsEnableIme()) BoundWinnlsEnableIme()(Window(), FALSE);
  if (s.windowed) GetClientScreenRect(&s.clientRect);
  ShowMouseCursor(s.cursorShown);
  s.engineEnding = 0;
  if (s.userWindow) return;
  if (!s.hiddenWindow) {
    BringWindowToTop(Window());
    PlaceWindow();
  }
  s.creating = 0;
}
}  // namespace

// The class name falls back to the title, then to the default name.
void SettleClassName() {
  EngineSystemState& s = S();
  if (s.className[0] != '\0') return;
  CopyTextBounded(s.className, sizeof(s.className), s.title[0] ? s.title : kDefaultClassName);
}

int IsSecondCopyToRefuse() {
  EngineSystemState& s = S();
  if (s.noWindow || s.allowSecondCopy) return 0;
  SettleClassName();
  return OtherCopyRuns() ? 1 : 0;
}

void ReleaseOneCopyMark() {
  if (!g_oneCopyMark) return;
  ReleaseMutex(g_oneCopyMark);
  CloseHandle(g_oneCopyMark);
  g_oneCopyMark = nullptr;
}

int CreateMainWindow() {
  ResetEngineSystemState();
  EngineSystemState& s = S();
  if (!s.libs.updateLayeredWindow) {
    HMODULE user32 = GetModuleHandleA("user32");
    if (user32) s.libs.updateLayeredWindow = reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow"));
  }
  SettleClassName();
  s.instance = GetModuleHandleA(nullptr);
  s.mainThreadId = GetCurrentThreadId();
  // A WM_QUIT left in this thread's queue by an earlier run would end the new one at
  // its first message pass.
  MSG stale;
  while (PeekMessageA(&stale, reinterpret_cast<HWND>(-1), WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  LogMemoryLine();
  s.desktopWidth = GetSystemMetrics(SM_CXSCREEN);
  s.desktopHeight = GetSystemMetrics(SM_CYSCREEN);
  s.desktopColorBits = ScreenDepthOfDc();

  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  s.usePerformanceCounter = frequency.QuadPart != 0;
  BeginMinimumTimerPeriod();
  TestTimerPrecision();
  SeedRandom(static_cast<uint32_t>(GetMillisecondCount()) & 0x7FFFFFFF);
  SwitchScreenSaverOff();
  SettleCharsetIndex();

  if (!s.noWindow) {
    if (CreateTheWindow() != 0) return -1;
    FinishWindowSetUp();
  }
  return StartLoaderThreads();
}

int EndMainWindow() {
  EngineSystemState& s = S();
  if (!s.window && !s.noWindow) {
    EndLoaderThreads();
    EndMinimumTimerPeriod();
    return 0;
  }
  RestoreScreenSaver();
  if (!s.noWindow) {
    HWND window = Window();
    if (BoundWinnlsEnableIme()) BoundWinnlsEnableIme()(window, TRUE);
    s.cursorShown = 1;
    if (!s.cursorDisplaySetting) {
      while (ShowCursor(TRUE) < 0) {
      }
      PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0);
      s.cursorDisplaySetting = 1;
    }
    RemoveSystemKeyHooks();
    if (s.windowRegion) {
      DeleteObject(static_cast<HRGN>(s.windowRegion));
      s.windowRegion = nullptr;
    }
    if (s.menuInUse && s.windowMenu) {
      SetMenu(window, nullptr);
      DestroyMenu(static_cast<HMENU>(s.windowMenu));
      s.windowMenu = nullptr;
      s.menuInUse = 0;
    }
    if (HasToolbar() && s.windowed) {
      EndToolbar();
      PlaceWindow();
    }
    if (s.userWindow) {
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s.previousWindowProc));
      s.quit = 1;
    } else {
      PostCloseOnce();
      // Inside the window's own close (a fatal error met there), the destroy under way
      // ends only after this returns: waiting for it would never end.
      while (!IsWindowCloseUnderWay() && ProcessWindowMessages() == 0 && !s.windowDestroyed) {
      }
      UnregisterClassA(s.className, static_cast<HINSTANCE>(s.instance));
    }
    DeleteAllKeyInputs();
    EndLayeredWindow();
    ClearDroppedFiles();
  } else {
    s.quit = 1;
  }
  EndLoaderThreads();
  EndMinimumTimerPeriod();
  return 0;
}

// The engine switched it off only when the user had it on: on is the user's setting.
void RestoreScreenSaver() {
  if (!g_screenSaverOff.exchange(0)) return;
  SetScreenSaverActive(1);
}

int IsScreenSaverSwitchedOff() { return g_screenSaverOff.load(); }

void SetSystemParametersFunction(SystemParametersFn function) {
  g_systemParameters = function ? function : SystemParametersThroughUser32;
}

// ---- accessors ------------------------------------------------------------------------

int GetQuitFlag() { return S().quit; }
int ReadMainWindow() { return static_cast<int>(reinterpret_cast<intptr_t>(S().window)); }
int IsWindowedMode() { return S().windowed; }
int IsMainWindowActive() { return S().active; }
int ReadRunWhileInactiveSetting() { return S().runWhileInactive; }
int GetMmxUsable() { return S().mmx; }
int GetClosePostedFlag() { return S().closePosted; }

void PostCloseOnce() {
  if (S().closePosted) return;
  S().closePosted = 1;
  PostMessageA(Window(), WM_CLOSE, 0, 0);
}

int GetDesktopMode(int* width, int* height, int* colorBits) {
  EngineSystemState& s = S();
  int w, h, bits;
  if (!s.initialised) {
    w = GetSystemMetrics(SM_CXSCREEN);
    h = GetSystemMetrics(SM_CYSCREEN);
    bits = ScreenDepthOfDc();
  } else {
    w = s.desktopWidth;
    h = s.desktopHeight;
    bits = s.desktopColorBits;
  }
  if (width) *width = w;
  if (height) *height = h;
  if (colorBits) *colorBits = bits;
  return 0;
}

double ReadWindowScale(double* x, double* y) {
  EngineSystemState& s = S();
  if (s.scaleX <= 0) s.scaleX = 1.0;
  if (s.scaleY <= 0) s.scaleY = 1.0;
  if (s.windowed) {
    if (x) *x = s.scaleX;
    if (y) *y = s.scaleY;
    return s.scaleX;
  }
  if (x) *x = 1.0;
  if (y) *y = 1.0;
  return 1.0;
}

int EnableDesktopComposition(int on) {
  EngineSystemState& s = S();
  int off = on ? 0 : 1;
  if (off == s.compositionOff) return 0;
  if (BoundDwmEnableComposition()) BoundDwmEnableComposition()(on ? 1 : 0);
  s.compositionOff = off;
  return 0;
}

void ForceForegroundWindow(void* window, int topmost) {
  HWND target = static_cast<HWND>(window);
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  DWORD thisThread = GetCurrentThreadId();
  bool attached = foregroundThread && foregroundThread != thisThread && AttachThreadInput(thisThread, foregroundThread, TRUE);
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SetForegroundWindow(target);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(timeout)), 0);
  if (attached) AttachThreadInput(thisThread, foregroundThread, FALSE);
  if (topmost == 1) SetWindowPos(Window(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
}

int GetClientScreenRect(RECT* rect) {
  HWND window = Window();
  RECT r{};
  GetClientRect(window, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ClientToScreen(window, &tl);
  ClientToScreen(window, &br);
  int toolbar = HasToolbar() ? MeasureToolbarStrip() : 0;
  *rect = RECT{tl.x, tl.y + toolbar, br.x, br.y + toolbar};
  return 0;
}

int SetMainWindowTitle(const char* text) {
  EngineSystemState& s = S();
  // Long titles are cut at the buffer (never inside a double-byte character).
  CopyTextBounded(s.title, sizeof(s.title), text ? text : "");
  if (s.window) SetWindowTextA(Window(), s.title);
  return 0;
}

int ClearDroppedFiles() {
  EngineSystemState& s = S();
  for (int i = 0; i < s.droppedFileCount; ++i) {
    FreeMem(s.droppedFiles[i]);
    s.droppedFiles[i] = nullptr;
  }
  s.droppedFileCount = 0;
  return 0;
}

void WindowKindStyles(int kind, uint32_t* style, uint32_t* exStyle) {
  const uint32_t edges = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
  const uint32_t captioned = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  struct Row {
    uint32_t style, exStyle;
  };
  static const Row kRows[10] = {
      {captioned, edges},
      {WS_POPUP | WS_SYSMENU, edges},
      {WS_POPUP | WS_SYSMENU, 0},
      {captioned, WS_EX_TOOLWINDOW},
      {WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE},
      {captioned, edges},
      {captioned | WS_MAXIMIZEBOX, edges},
      {captioned | WS_MAXIMIZEBOX | WS_MAXIMIZE, edges},
      {captioned, WS_EX_WINDOWEDGE},
  };
  const Row& r = kRows[(kind >= 0 && kind < 10) ? kind : 0];
  *style = r.style;
  *exStyle = r.exStyle;
}

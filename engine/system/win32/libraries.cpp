#include "engine/system/win32/libraries.h"

#include <atomic>

#include "engine/system/engine_state.h"
#include "engine/system/platform.h"

namespace {
const char* const kWs2Names[] = {"WSAGetLastError", "WSAStartup", "WSACleanup", "WSAAsyncSelect", "getaddrinfo",
                                 "gethostbyaddr", "gethostbyname", "gethostname", "ntohs", "htons", "connect",
                                 "socket", "send", "sendto", "recvfrom", "accept", "closesocket", "shutdown",
                                 "listen", "bind", "inet_addr", "recv", "getsockname"};
const char* const kImmNames[] = {"ImmGetContext", "ImmReleaseContext", "ImmGetOpenStatus",
                                 "ImmGetConversionStatus", "ImmNotifyIME", "ImmSetOpenStatus",
                                 "ImmGetCandidateListA", "ImmGetCompositionStringA", "ImmSetCompositionStringA"};
const char* const kWinmmNames[] = {"timeSetEvent", "timeKillEvent", "timeBeginPeriod", "timeEndPeriod", "timeGetTime",
                                   "timeGetDevCaps", "joyGetPosEx", "joyGetDevCapsA", "mciSendCommandA"};
const char* const kOle32Names[] = {"CoCreateInstance", "CoTaskMemAlloc", "CoTaskMemFree", "CoInitialize",
                                   "CoFreeUnusedLibraries", "CoUninitialize"};
const char* const kComctlNames[] = {"InitCommonControls"};

enum WinmmIndex { kTimeBeginPeriod = 2, kTimeEndPeriod = 3, kTimeGetTime = 4, kTimeGetDevCaps = 5, kJoyGetPosEx = 6, kJoyGetDevCaps = 7 };
enum Ole32Index { kCoCreateInstance = 0, kCoInitialize = 3, kCoUninitialize = 5 };

static_assert(sizeof(kWs2Names) / sizeof(kWs2Names[0]) == sizeof(LibraryBindings::ws2Procs) / sizeof(void*), "");
static_assert(sizeof(kImmNames) / sizeof(kImmNames[0]) == sizeof(LibraryBindings::immProcs) / sizeof(void*), "");
static_assert(sizeof(kWinmmNames) / sizeof(kWinmmNames[0]) == sizeof(LibraryBindings::winmmProcs) / sizeof(void*), "");
static_assert(sizeof(kOle32Names) / sizeof(kOle32Names[0]) == sizeof(LibraryBindings::ole32Procs) / sizeof(void*), "");

template <size_t N>
void BindLibrary(const char* file, void*& module, void* (&procs)[N], const char* const (&names)[N]) {
  if (module) return;
  HMODULE h = LoadLibraryA(file);
  module = h;
  for (size_t i = 0; i < N; ++i) {
    procs[i] = h ? reinterpret_cast<void*>(GetProcAddress(h, names[i])) : nullptr;
  }
}

template <size_t N>
void UnloadLibrary(void*& module, void* (&procs)[N]) {
  if (!module) return;
  FreeLibrary(static_cast<HMODULE>(module));
  module = nullptr;
  for (auto& p : procs) p = nullptr;
}

LibraryBindings& Libs() { return SystemState().libs; }

// The clock's own copy of the bound entry point: other threads read it (every log line
// stamps the time), so it is atomic, and it is cleared only after the clock has stopped
// pointing here.
std::atomic<TimeGetTimeFn> g_clockEntry{nullptr};

template <typename F>
F As(void* p) {
  return reinterpret_cast<F>(p);
}
}  // namespace

int BindRunTimeLibraries() {
  LibraryBindings& l = Libs();
  BindLibrary("ws2_32.dll", l.ws2, l.ws2Procs, kWs2Names);
  BindLibrary("Imm32.dll", l.imm, l.immProcs, kImmNames);
  BindLibrary("winmm.dll", l.winmm, l.winmmProcs, kWinmmNames);
  BindLibrary("ole32.dll", l.ole32, l.ole32Procs, kOle32Names);
  BindLibrary("comctl32.dll", l.comctl32, l.comctl32Procs, kComctlNames);
  // From here on the engine's millisecond clock is the bound timeGetTime.
  g_clockEntry.store(BoundTimeGetTime());
  if (BoundTimeGetTime()) SetPlatformMillisecondClock(&BoundMillisecondClock);
  return 0;
}

int BindCompositionAndImeSwitch() {
  LibraryBindings& l = Libs();
  if (!l.dwmapi) {
    HMODULE h = LoadLibraryA("dwmapi.dll");
    l.dwmapi = h;
    l.dwmEnableComposition = h ? reinterpret_cast<void*>(GetProcAddress(h, "DwmEnableComposition")) : nullptr;
  }
  if (!l.user32Ime) {
    HMODULE h = LoadLibraryA("User32.dll");
    l.user32Ime = h;
    l.winnlsEnableIme = h ? reinterpret_cast<void*>(GetProcAddress(h, "WINNLSEnableIME")) : nullptr;
  }
  return 0;
}

int UnloadRunTimeLibraries() {
  LibraryBindings& l = Libs();
  if (l.dwmapi) {
    FreeLibrary(static_cast<HMODULE>(l.dwmapi));
    l.dwmapi = nullptr;
    l.dwmEnableComposition = nullptr;
  }
  if (l.user32Ime) {
    FreeLibrary(static_cast<HMODULE>(l.user32Ime));
    l.user32Ime = nullptr;
    l.winnlsEnableIme = nullptr;
  }
  UnloadLibrary(l.ws2, l.ws2Procs);
  UnloadLibrary(l.imm, l.immProcs);
  // The clock must not point into an unloaded library. A thread that read the clock's
  // pointer just before finds the entry cleared and falls back (BoundMillisecondClock).
  SetPlatformMillisecondClock(nullptr);
  g_clockEntry.store(nullptr);
  UnloadLibrary(l.winmm, l.winmmProcs);
  UnloadLibrary(l.ole32, l.ole32Procs);
  UnloadLibrary(l.comctl32, l.comctl32Procs);
  return 0;
}

// The program links the multimedia library itself, so its own timeGetTime outlives the
// bound copy.
uint32_t BoundMillisecondClock() {
  const TimeGetTimeFn entry = g_clockEntry.load();
  return entry ? entry() : timeGetTime();
}

TimeGetTimeFn BoundTimeGetTime() { return As<TimeGetTimeFn>(Libs().winmmProcs[kTimeGetTime]); }
TimeGetDevCapsFn BoundTimeGetDevCaps() { return As<TimeGetDevCapsFn>(Libs().winmmProcs[kTimeGetDevCaps]); }
TimePeriodFn BoundTimeBeginPeriod() { return As<TimePeriodFn>(Libs().winmmProcs[kTimeBeginPeriod]); }
TimePeriodFn BoundTimeEndPeriod() { return As<TimePeriodFn>(Libs().winmmProcs[kTimeEndPeriod]); }
JoyGetPosExFn BoundJoyGetPosEx() { return As<JoyGetPosExFn>(Libs().winmmProcs[kJoyGetPosEx]); }
JoyGetDevCapsAFn BoundJoyGetDevCapsA() { return As<JoyGetDevCapsAFn>(Libs().winmmProcs[kJoyGetDevCaps]); }
CoCreateInstanceFn BoundCoCreateInstance() { return As<CoCreateInstanceFn>(Libs().ole32Procs[kCoCreateInstance]); }
CoInitializeFn BoundCoInitialize() { return As<CoInitializeFn>(Libs().ole32Procs[kCoInitialize]); }
CoUninitializeFn BoundCoUninitialize() { return As<CoUninitializeFn>(Libs().ole32Procs[kCoUninitialize]); }
DwmEnableCompositionFn BoundDwmEnableComposition() { return As<DwmEnableCompositionFn>(Libs().dwmEnableComposition); }
WinnlsEnableImeFn BoundWinnlsEnableIme() { return As<WinnlsEnableImeFn>(Libs().winnlsEnableIme); }

namespace {
// The period the engine raised the system timer to, 0 while it has not: every start
// path raises it and every end lowers it, so one begin stands per end however often the
// engine starts, fails to start and ends in one process.
UINT g_raisedTimerPeriod = 0;
TimePeriodFn g_periodCallOverride[2] = {nullptr, nullptr};

TimePeriodFn PeriodCall(int end) {
  if (g_periodCallOverride[end]) return g_periodCallOverride[end];
  return end ? BoundTimeEndPeriod() : BoundTimeBeginPeriod();
}
}  // namespace

UINT BeginMinimumTimerPeriod() {
  if (g_raisedTimerPeriod) return g_raisedTimerPeriod;
  TIMECAPS caps{};
  if (!BoundTimeGetDevCaps() || !PeriodCall(0)) return 0;
  BoundTimeGetDevCaps()(&caps, sizeof(caps));
  if (PeriodCall(0)(caps.wPeriodMin) == TIMERR_NOERROR) g_raisedTimerPeriod = caps.wPeriodMin;
  return caps.wPeriodMin;
}

void EndMinimumTimerPeriod() {
  if (!g_raisedTimerPeriod) return;
  // The period that was raised, even when the library was unbound meanwhile.
  TimePeriodFn end = PeriodCall(1);
  if (end) {
    end(g_raisedTimerPeriod);
  } else {
    timeEndPeriod(g_raisedTimerPeriod);
  }
  g_raisedTimerPeriod = 0;
}

void SetTimerPeriodCalls(TimePeriodFn begin, TimePeriodFn end) {
  g_periodCallOverride[0] = begin;
  g_periodCallOverride[1] = end;
}

// Run-time binding of the system libraries the engine loads by name (Winsock, IME,
// multimedia, COM, common controls, desktop composition, IME switching). Handles and
// entry points live in EngineSystemState::libs; the typed accessors below return NULL
// for an entry point that is missing.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <cstdint>

int BindRunTimeLibraries();        // start-up step 2
int BindCompositionAndImeSwitch(); // start-up step 12
int UnloadRunTimeLibraries();      // shut-down step 19

using TimeGetTimeFn = DWORD(WINAPI*)();
using TimeGetDevCapsFn = MMRESULT(WINAPI*)(LPTIMECAPS, UINT);
using TimePeriodFn = MMRESULT(WINAPI*)(UINT);
using JoyGetPosExFn = MMRESULT(WINAPI*)(UINT, LPJOYINFOEX);
using JoyGetDevCapsAFn = MMRESULT(WINAPI*)(UINT_PTR, LPJOYCAPSA, UINT);
using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using CoInitializeFn = HRESULT(WINAPI*)(LPVOID);
using CoUninitializeFn = void(WINAPI*)();
using DwmEnableCompositionFn = HRESULT(WINAPI*)(UINT);
using WinnlsEnableImeFn = BOOL(WINAPI*)(HWND, BOOL);

TimeGetTimeFn BoundTimeGetTime();
// The engine's millisecond clock while the libraries are bound: the bound timeGetTime,
// or the program's own once the binding is gone (a caller may still hold this function
// after the clock was switched back).
uint32_t BoundMillisecondClock();
TimeGetDevCapsFn BoundTimeGetDevCaps();
TimePeriodFn BoundTimeBeginPeriod();
TimePeriodFn BoundTimeEndPeriod();
JoyGetPosExFn BoundJoyGetPosEx();
JoyGetDevCapsAFn BoundJoyGetDevCapsA();
CoCreateInstanceFn BoundCoCreateInstance();
CoInitializeFn BoundCoInitialize();
CoUninitializeFn BoundCoUninitialize();
DwmEnableCompositionFn BoundDwmEnableComposition();
WinnlsEnableImeFn BoundWinnlsEnableIme();

// timeGetDevCaps + timeBeginPeriod / timeEndPeriod with the minimum period; the
// minimum period comes back (0 when the multimedia library is missing). The period is
// raised at most once: a begin while it stands and an end while it does not do nothing.
UINT BeginMinimumTimerPeriod();
void EndMinimumTimerPeriod();
// Stand-ins for timeBeginPeriod / timeEndPeriod (tests count the calls); NULL puts the
// bound ones back.
void SetTimerPeriodCalls(TimePeriodFn begin, TimePeriodFn end);

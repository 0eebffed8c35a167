// The engine's main window: creation and shut-down, small accessors and the window
// mode, scale and placement steps. Main thread only.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

int CreateMainWindow();
int EndMainWindow();
// 1 when another copy of the program runs and a second copy is not allowed: window
// creation will refuse this start (start-up asks before the log starts anew). The
// first asking copy takes a system-wide mark, held to ReleaseOneCopyMark, so of copies
// started together exactly one goes on. Settles the class name as window creation does.
int IsSecondCopyToRefuse();
// Lets go of the mark: the end of the shut-down, or a start-up that failed.
void ReleaseOneCopyMark();
void SettleClassName();

int ReadMainWindow();
int IsWindowedMode();
int IsMainWindowActive();
int ReadRunWhileInactiveSetting();
int GetMmxUsable();
int GetClosePostedFlag();
double ReadWindowScale(double* x, double* y);
int EnableDesktopComposition(int on);
void ForceForegroundWindow(void* window, int topmost);
int GetClientScreenRect(RECT* rect);
int ClearDroppedFiles();

// Window creation reads the user's screen-saver setting and, when it is on, switches
// the screen saver off; shut-down, a start-up that fails after that step and the fatal
// exit put the user's setting back (nothing when the engine changed nothing).
void RestoreScreenSaver();
int IsScreenSaverSwitchedOff();
// The system-parameters call behind the screen-saver switch (tests record it); NULL
// puts the system's own back.
using SystemParametersFn = int (*)(unsigned action, unsigned parameter, void* value, unsigned flags);
void SetSystemParametersFunction(SystemParametersFn function);

// Posts WM_CLOSE to the main window unless the engine already did.
void PostCloseOnce();

int StoreWindowedState(int windowed);
int ApplyWindowStyle();
int PlaceWindow();

// Window style and extended style of a window kind (0 to 9) in window mode.
void WindowKindStyles(int kind, uint32_t* style, uint32_t* exStyle);

// The engine's process-wide system and window state. One record, shared by start-up,
// the main window, the message pump, the window procedure and input. Window creation
// resets it, keeping the members marked "survives" (pre-start settings, system facts,
// texts and library bindings).
//
// Platform handles are kept as opaque pointers so that pure code can read the record;
// the Windows back-end casts them back.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"
#include "engine/system/window_extras_state.h"

// Operating-system codes kept in OsCode. The 6.2 and later codes sit above Windows 7 so
// that "Vista or later" (>= OsVista) and "7 or later" tests keep working on them.
enum OsCode : int {
  OsWin31 = 0,
  OsWin95 = 1,
  OsWin98 = 2,
  OsWinMe = 3,
  OsNt351 = 260,
  OsNt40 = 261,
  OsWin2000 = 262,
  OsWinXp = 263,
  OsVista = 264,
  OsWin7 = 265,
  OsWin8 = 266,
  OsWin81 = 267,
  OsWin10 = 268,
};

struct ActivationEvent {
  int wParam;
  int isApp;  // 1 for WM_ACTIVATEAPP
};

constexpr int kActivationQueueSize = 512;

struct ActivationQueue {
  ActivationEvent events[kActivationQueueSize];
  int readIndex;
  int writeIndex;
  int count;
};

struct LoaderThreadSlot {
  void* thread;
  uint32_t threadId;
  volatile int exited;  // 1 ended its loop, 2 left in the middle of a job (fatal exit)
  volatile int busy;
  volatile int waiting;
  volatile int suspended;
  int suspendedSince;
  // Waits, suspended, for the main thread to end something (a device loss) and does not
  // count as running meanwhile; like `waiting`, not to be resumed until that ends.
  volatile int parked;
};

constexpr int kLoaderThreadCount = 32;

struct MouseClick {
  int button, x, y;
};

// Run-time library bindings. Entry points are stored untyped; the back-end casts them.
struct LibraryBindings {
  void* ws2;
  void* ws2Procs[23];
  void* imm;
  void* immProcs[9];
  void* winmm;
  void* winmmProcs[9];
  void* ole32;
  void* ole32Procs[6];
  void* comctl32;
  void* comctl32Procs[1];
  void* dwmapi;
  void* dwmEnableComposition;
  void* user32Ime;
  void* winnlsEnableIme;
  void* updateLayeredWindow;
};

struct EngineSystemState {
  // ---- reset by window creation -------------------------------------------------
  void* window;
  void* instance;
  uint32_t mainThreadId;
  volatile int quit;
  int closePosted;
  int windowDestroyed;
  volatile int active;
  int minimised;
  int creating;
  int processingMessages;
  int painting;
  int paintPending;
  int lastPaintTime;
  int presentedSincePaint;  // a frame reached the window after the last WM_PAINT
  RECT windowRect;
  RECT clientRect;
  int frameTopHeight;
  int desktopWidth, desktopHeight, desktopColorBits;
  int usePerformanceCounter;
  int displayChanged;
  int modeSwitchRequest;
  int modeChangeUnderWay;
  int windowShown;
  int clientSizeDeferredClear;
  int cursorShown;
  int cursorDisplaySetting;
  int cursorClipped;
  int compositionOff;
  int autoMenuCounter;
  MouseClick clicks[32];
  int clickCount;
  int wheel;
  int hwheel;
  int selectedMenuIds[64];
  int selectedMenuCount;
  char* droppedFiles[1000];
  int droppedFileCount;
  ActivationQueue activation;
  LoaderThreadSlot loaders[kLoaderThreadCount];
  int loaderMaxRunning;
  volatile int loaderRunning;
  volatile int loaderEnd;
  int engineEnding;  // cleared at the end of window creation
  int initialised;   // cleared by the reset too: window creation runs before it is set
  void* previousWindowProc;
  void* hookModule;
  void* hooks[2];
  void* heldScreenImage;  // nothing in this program creates it
  WindowExtrasState extras;  // menu item table, toolbar, layered window

  // ---- survives the reset -------------------------------------------------------
  int survivesFrom;  // marker: everything below keeps its value over the reset
  int initialising;
  int closedDuringStartUp;  // the last start-up ended because the window was closed
  int windowed;
  int windowX, windowY, windowPosSet;
  int clientWidth, clientHeight, clientSizeSet, clientSizeFixed;
  double scaleX, scaleY;
  int sizable;
  int windowStyleKind;
  int hiddenWindow;
  int layeredWindow;
  int runWhileInactive;
  int userModeSwitch;
  void (*modeSwitchCallback)(void* data);
  void* modeSwitchData;
  void (*activationCallback)(int active, void* data);
  void* activationData;
  void* acceleratorTable;
  void* modelessDialog;
  void* windowMenu;
  int menuInUse;
  int menuHidden;
  int autoMenuOff;
  void (*menuCallback)(int wParam);
  void (*menuNameCallback)(const char* caption, int id);
  int iconId;
  void* windowRegion;
  int cursorClipSetting;
  int allowSecondCopy;
  int plainFileAccess;
  int fpuPreserve;
  int appHandlesClose;
  int noQuitMessage;
  intptr_t (*messageHook)(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);
  int noWindow, noGraphics, noSound, noInput;
  int asyncLoading;
  int blockSystemKeys;
  char hookLibraryName[260];
  int backgroundSet;
  int backgroundR, backgroundG, backgroundB;
  int userWindow;
  void* userWindowHandle;
  // system facts
  int osCode;
  char osDescription[512];
  char processorName[256];
  int processorClockMhz;
  int processorCount;
  int mmx, sse, sse2;
  int tscPresent;
  int64_t tscFrequency;
  int64_t perfFrequency;
  int perfCounterAvailable;
  // texts
  char startDirectory[260];
  char title[256];
  char className[260];
  // library bindings
  LibraryBindings libs;
  int comInitialised;
};

EngineSystemState& SystemState();

// Resets everything above the `survivesFrom` marker (window creation's reset).
void ResetEngineSystemState();

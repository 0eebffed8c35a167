// What the graphics layer reads and calls of the engine's system core: a snapshot of
// its state (pure, system_link.cpp) and the few platform services (the Windows back-end
// in d3d/system_link_win32.cpp, the native tree's stand-ins in host/system_link_host.cpp).
#pragma once

// A snapshot of the engine's system state, taken at each call.
struct GraphicsEngineLink {
  void* mainWindow;  // HWND
  int windowMode;    // 1 window, 0 full screen
  int osCode;        // 264 and above: Vista or later
  int backgroundRed, backgroundGreen, backgroundBlue;
  int quitFlag;
  int windowActive;
  int engineRunning;
  int engineEnding;  // the shut-down has begun
  int fpuPreserve;
  int runWhileInactive;
  int layeredWindow;
  double windowScaleX, windowScaleY;
};
GraphicsEngineLink EngineLink();

// The wait of the calls that wait for an active window: nothing while the window is
// active, else the main window's wait (or the hook, which tests set to count waits).
int WaitForActiveWindow();
void SetInactiveWaitHook(int (*hook)());  // nullptr: the main window's wait

// ---- platform services (back-end) ----
[[noreturn]] void GraphicPlatformFatal(const char* message);
// One pass of window-message processing; -1 once the program quits.
int GraphicPumpMessages();
// Held over a recovery or a mode change: the activation changes that reach the window
// meanwhile wait for the game's next outermost pass instead of running in the middle.
class ActivationHoldScope {
 public:
  ActivationHoldScope();
  ~ActivationHoldScope();
  ActivationHoldScope(const ActivationHoldScope&) = delete;
  ActivationHoldScope& operator=(const ActivationHoldScope&) = delete;

 private:
  int entered_;
};
// The main window's wait while it is inactive, when the engine is set to wait.
void GraphicWaitWhileInactive();
// The main window's wait while it is inactive, unconditionally. 0.
int WaitWhileWindowInactive();
void GraphicSleep(int milliseconds);

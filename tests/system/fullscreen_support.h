// Full-screen tests on a running engine: the display mode they run at, a bound on every
// wait for activation, and an action taken on the window from another thread while the
// main thread waits inside the engine.
#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/system/screen_settings.h"
#include "tests/system/running_engine.h"

// The desktop's own size, which a virtual display offers as its one display mode;
// false when the display does not list it at 32 bits (a full-screen start then falls
// back to a window, and the test skips itself).
inline bool DesktopFullScreenMode(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
  return HasDisplayMode(*width, *height, 32) != 0;
}

// A thread of the test's own that runs `body` with an event the destructor sets: the
// body waits on that event instead of sleeping, so the test's end stops it.
class CancellableThread {
 public:
  explicit CancellableThread(std::function<void(HANDLE cancel)> body)
      : cancel_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, body] { body(cancel_); }) {}
  ~CancellableThread() {
    SetEvent(cancel_);
    thread_.join();
    CloseHandle(cancel_);
  }
  CancellableThread(const CancellableThread&) = delete;
  CancellableThread& operator=(const CancellableThread&) = delete;

 private:
  HANDLE cancel_;
  std::thread thread_;
};

// Runs `action` on its own thread after `delayMs`, unless the test ends first; Started()
// tells whether it has begun (so a wait that it ends cannot have ended before). The main
// thread keeps pumping meanwhile: an action that sends messages to the window is served
// there.
class LaterOnWindow {
 public:
  LaterOnWindow(DWORD delayMs, std::function<void()> action)
      : thread_([this, delayMs, action = std::move(action)](HANDLE cancel) {
          if (WaitForSingleObject(cancel, delayMs) != WAIT_TIMEOUT) return;
          started_ = true;
          action();
        }) {}
  bool Started() const { return started_; }

 private:
  std::atomic<bool> started_{false};
  CancellableThread thread_;
};

// The bound of a wait that only activation ends: once the engine's window (or the one
// given) has been away, not the foreground window or minimised, for `limitMs` on end,
// it is closed, which sets the quit flag and so ends every wait of the engine; Fired()
// tells the test that it had to. Time the window spends in front counts for nothing,
// however long the engine works there: a slow machine's mode switches and device
// restarts are no wait.
class ActivationWaitBound {
 public:
  explicit ActivationWaitBound(DWORD limitMs, HWND window = RunningEngine::Window())
      : window_(window), thread_([this, limitMs](HANDLE cancel) { Watch(cancel, limitMs); }) {}
  bool Fired() const { return fired_; }

 private:
  bool Away() const { return GetForegroundWindow() != window_ || IsIconic(window_); }
  void Watch(HANDLE cancel, DWORD limitMs) {
    DWORD awaySince = GetTickCount();
    bool away = false;
    while (WaitForSingleObject(cancel, 50) == WAIT_TIMEOUT) {
      if (!Away()) {
        away = false;
        continue;
      }
      if (!away) awaySince = GetTickCount();
      away = true;
      if (GetTickCount() - awaySince < limitMs) continue;
      fired_ = true;
      PostMessageA(window_, WM_CLOSE, 0, 0);
      return;
    }
  }

  HWND window_;
  std::atomic<bool> fired_{false};
  CancellableThread thread_;
};

inline std::string RendererName(const ::testing::TestParamInfo<int>& info) {
  return info.param ? std::string("Direct3D") : std::string("Software");
}

// How often the registered restore function has run since RegisterCountingRestore.
inline int& RestoreCalls() {
  static int calls = 0;
  return calls;
}

// Registers a restore function that counts its runs and reloads every graphic.
inline void RegisterCountingRestore() {
  RestoreCalls() = 0;
  RegisterRestoreFunction([] {
    ++RestoreCalls();
    return ReloadGraphicsFromSources();
  });
}

// What a test sees of device recoveries on a running engine: every release, Direct3D
// creation and restore-function run, with how deep in nested message passes it ran; and
// an activation sent from another thread, with a watchdog that ends a wait the engine
// cannot end by itself so that the test fails instead of hanging.
#pragma once
#include <windows.h>

#include <d3d9.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/graphics_state.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/message_pump.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/time_scale.h"

struct RecoveryStep {
  std::string what;
  int nesting;  // MessagePassNesting() when it ran
  DWORD tick;
};

inline std::vector<RecoveryStep>& RecoverySteps() {
  static std::vector<RecoveryStep> steps;
  return steps;
}
inline void NoteRecoveryStep(const char* what) { RecoverySteps().push_back({what, MessagePassNesting(), GetTickCount()}); }

// Direct3D objects still to refuse (-1: every one).
inline std::atomic<int>& Direct3DRefusals() {
  static std::atomic<int> refusals{0};
  return refusals;
}
// A refused creation refuses the extended object and then the plain one; it counts once.
inline HRESULT WINAPI WatchedDirect3DCreate9Ex(UINT sdk, IDirect3D9Ex** out) {
  NoteRecoveryStep("create");
  *out = nullptr;
  if (Direct3DRefusals().load() != 0) return D3DERR_NOTAVAILABLE;
  using CreateEx = HRESULT(WINAPI*)(UINT, IDirect3D9Ex**);
  auto create = reinterpret_cast<CreateEx>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("d3d9.dll"), "Direct3DCreate9Ex")));
  return create != nullptr ? create(sdk, out) : D3DERR_NOTAVAILABLE;
}
inline IDirect3D9* WINAPI WatchedDirect3DCreate9(UINT sdk) {
  NoteRecoveryStep("create");
  int refusals = Direct3DRefusals().load();
  if (refusals == 0) return Direct3DCreate9(sdk);
  if (refusals > 0) Direct3DRefusals() = refusals - 1;
  return nullptr;
}

// The restore function the watch registers; a test may give it more to do.
inline std::function<void()>& RestoreExtra() {
  static std::function<void()> extra;
  return extra;
}
inline int WatchedRestore() {
  NoteRecoveryStep("restore");
  if (RestoreExtra()) RestoreExtra()();
  return ReloadGraphicsFromSources();
}

// Installs the hooks for its lifetime.
class RecoveryWatch {
 public:
  RecoveryWatch() {
    RecoverySteps().clear();
    Direct3DRefusals() = 0;
    RestoreExtra() = nullptr;
    const DeviceRestoreHooks hooks{[](int) { NoteRecoveryStep("release"); }, 0,
                                   [](int) { NoteRecoveryStep("after restore"); }, 0};
    G_D3D_SetDeviceRestoreHooks(&hooks);
    D3DCreateHooks create{};
    create.create9 = WatchedDirect3DCreate9;
    create.create9Ex = WatchedDirect3DCreate9Ex;
    G_D3D_SetCreateHooks(&create);
    RegisterRestoreFunction(WatchedRestore);
  }
  ~RecoveryWatch() {
    G_D3D_SetDeviceRestoreHooks(nullptr);
    G_D3D_SetCreateHooks(nullptr);
    RegisterRestoreFunction(nullptr);
    RestoreExtra() = nullptr;
    Direct3DRefusals() = 0;
  }
  RecoveryWatch(const RecoveryWatch&) = delete;
  RecoveryWatch& operator=(const RecoveryWatch&) = delete;

  static int Count(const std::string& what) {
    int n = 0;
    for (const RecoveryStep& s : RecoverySteps()) n += s.what == what;
    return n;
  }
  // The steps that ran inside a nested pass; empty when none did.
  static std::string Nested() {
    std::string text;
    for (const RecoveryStep& s : RecoverySteps())
      if (s.nesting != 0) text += s.what + " at nesting " + std::to_string(s.nesting) + "; ";
    return text;
  }
};

// Sends the window WM_ACTIVATE (active) from another thread `delayMs` from now, after
// `before` ran on that thread. Should the main thread still be inside its call
// `boundMs` (times the machine's time scale) from now, a watchdog marks the window
// active by force, which ends every wait while inactive; Finish() then reports it.
class LateActivation {
 public:
  explicit LateActivation(int delayMs, std::function<void()> before = {}, int boundMs = 5000) {
    const HWND window = static_cast<HWND>(SystemState().window);
    sender_ = std::thread([this, window, delayMs, before] {
      Sleep(static_cast<DWORD>(delayMs));
      if (before) before();
      PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    });
    const int scaledMs = static_cast<int>(boundMs * TestTimeScale());
    watchdog_ = std::thread([this, scaledMs] {
      for (int waited = 0; waited < scaledMs && !done_; waited += 5) Sleep(5);
      if (done_) return;
      forced_ = true;
      InterlockedExchange(reinterpret_cast<volatile LONG*>(&SystemState().active), 1);
    });
  }
  ~LateActivation() { Finish(); }
  LateActivation(const LateActivation&) = delete;
  LateActivation& operator=(const LateActivation&) = delete;

  // The main thread's call is over: true when the watchdog had to end its wait.
  bool Finish() {
    done_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (sender_.joinable()) sender_.join();
    return forced_;
  }

 private:
  std::atomic<bool> done_{false}, forced_{false};
  std::thread sender_, watchdog_;
};

// An 8 x 8 graphic of known texels loaded from a PNG in memory; -1 on failure.
inline uint32_t WatchTexel(int x, int y) { return 0xFF000000u | uint32_t(40 + x * 20) << 16 | uint32_t(200 - y * 20) << 8 | 90u; }
inline int LoadWatchGraphic() {
  Bytes png = MakePng(8, 8, WatchTexel);
  int handle = -1;
  if (LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &handle, 0, 0, nullptr, 0) != 0) return -1;
  return handle;
}

#include <windows.h>

#include <algorithm>

#include "engine/graphics/d3d/d3d_device_lost.h"
#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_present.h"
#include "engine/korvex.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/music.h"
#include "engine/sound/raw_sound.h"
#include "engine/sound/sound_stream.h"
#include "engine/system/engine_state.h"
#include "engine/system/input.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/network.h"
#include "engine/system/platform.h"
#include "engine/system/startup.h"
#include "engine/system/text_input.h"
#include "engine/system/win32/window_proc.h"
#include "engine/system/window_extras.h"

namespace {
EngineSystemState& S() { return SystemState(); }
HWND Window() { return static_cast<HWND>(S().window); }

int g_keyInputGuard = 0;
int g_presentingFrame = 0;

// Main-thread passes and engine waits under way. The game's own pass
// (ProcessEngineMessages) entered while this is 0 is the outermost pass: the one place
// that handles activations (releases, re-creations, restore functions, input restarts),
// retries the device and switches the window mode. Every other pass runs inside an
// engine call that is half done (a wait while inactive, an upload waiting for a
// temporary texture, input start, key input, a recovery's own passes): it pumps, and
// the activation changes it meets wait in the queue for the next outermost pass.
int g_nesting = 0;
int g_outermostRunning = 0;
// Recoveries and mode changes under way (EnterActivationHoldingCall): not passes, so
// they leave the nesting depth alone, but no pass inside them is the outermost and the
// activations they meet are queued.
int g_holding = 0;
void (*g_passHook)(int outermost) = nullptr;

struct NestingScope {
  NestingScope() { ++g_nesting; }
  ~NestingScope() { --g_nesting; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

const FrameServiceTable kDefaultServices = {
    RefillAllStreamSounds, RefillAllRawSoundPlayers, ProcessMainThreadRequests, PollDirectMusicPlayState,
    RefreshKeyboardState,  UpdatePadVibration,       PumpNetWorkMessages,       ProcessKeyInput,
    RefreshAllMovieOverlays,
};
FrameServiceTable g_services = kDefaultServices;
int (*g_repaint)() = RepaintScreen;

bool OnMainThread() { return GetCurrentThreadId() == S().mainThreadId; }
bool InactiveAndWaiting() { return (!S().active || S().minimised) && !S().runWhileInactive; }

void ClipCursorWhenDue() {
  EngineSystemState& s = S();
  if (!s.cursorClipSetting || !s.active || s.minimised || !s.windowed || s.cursorClipped) return;
  POINT p;
  if (!GetCursorPos(&p)) return;
  RECT client;
  GetClientScreenRect(&client);
  // Right and bottom are outside a rectangle.
  if (p.x >= client.left && p.x < client.right && p.y >= client.top && p.y < client.bottom) {
    ClipCursor(&client);
    s.cursorClipped = 1;
  }
}

void ApplyModeSwitchRequest() {
  EngineSystemState& s = S();
  if (!s.modeSwitchRequest || !s.userModeSwitch || !OnMainThread()) return;
  s.modeSwitchRequest = 0;
  ChangeWindowMode(s.windowed ? 0 : 1);
  if (s.modeSwitchCallback) s.modeSwitchCallback(s.modeSwitchData);
}

void PumpSideWindows() {
  EngineSystemState& s = S();
  if (!s.modelessDialog) return;
  MSG msg;
  HWND dialog = static_cast<HWND>(s.modelessDialog);
  while (PeekMessageA(&msg, dialog, 0, 0, PM_REMOVE)) {
    if (!IsDialogMessageA(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

bool TakeMessage(MSG* msg) {
  if (PeekMessageA(msg, nullptr, 0, 0, PM_NOREMOVE)) return PeekMessageA(msg, nullptr, 0, 0, PM_REMOVE) != 0;
  if (PeekMessageA(msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) return true;
  return Window() && PeekMessageA(msg, Window(), 0, 0, PM_REMOVE);
}

bool IsOwnPaint(const MSG& msg) { return msg.message == WM_PAINT && msg.hwnd == Window(); }

bool NextIsOwnPaint() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && IsOwnPaint(msg);
}

// false when the whole pump must end (quit already set).
bool DispatchOne(MSG& msg) {
  EngineSystemState& s = S();
  if (s.modelessDialog && IsDialogMessageA(static_cast<HWND>(s.modelessDialog), &msg)) return true;
  if (msg.message == WM_ACTIVATEAPP && s.windowed) s.active = LOWORD(msg.wParam);
  if (s.quit) return false;
  if (msg.message == WM_QUIT) s.quit = 1;
  if (!s.acceleratorTable || !TranslateAcceleratorA(Window(), static_cast<HACCEL>(s.acceleratorTable), &msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

void RunInactiveServices() {
  // The main thread waits here while inactive: a loader thread's fatal error may be
  // waiting for it.
  RunHandedOverFatalExit();
  g_services.pumpNetwork(1);
  if (S().processorCount == 1) {
    g_services.refillStreamSounds();
    g_services.refillRawSoundPlayers();
  }
  g_services.processMainThreadRequests();
  g_services.refreshMovieOverlays();
  Sleep(24);
}

void RepaintWhenDue() {
  EngineSystemState& s = S();
  int now = static_cast<int>(PlatformMillisecondClock());
  if (!s.paintPending || now - s.lastPaintTime <= 64) return;
  if (!s.heldScreenImage) RunRepaintService();
  s.lastPaintTime = now;
  s.paintPending = 0;
}

void Pump() {
  EngineSystemState& s = S();
  int passCounter = 0;
  bool first = true;
  bool dispatchedNone = false;
  bool hitLimit = false;
  for (;;) {
    bool inactive = InactiveAndWaiting();
    bool waiting = inactive && !s.closePosted && s.activation.count == 0;
    if (!waiting && !first && (dispatchedNone || hitLimit || s.quit)) break;
    first = false;
    if (inactive) {
      Sleep(1);
      RepaintWhenDue();
    }
    int dispatched = 0;
    bool painted = false;
    hitLimit = false;
    MSG msg;
    for (;;) {
      // One WM_PAINT per round: a window that is invalidated again while it paints
      // (each repaint presents, and a Present may expose the window) would otherwise
      // fill the whole round with paints. The next one is left for the next round,
      // unretrieved.
      if (painted && NextIsOwnPaint()) {
        hitLimit = true;
        break;
      }
      if (!TakeMessage(&msg)) break;
      painted = painted || IsOwnPaint(msg);
      if (!DispatchOne(msg)) return;
      ++dispatched;
      if (++passCounter == 5) {
        passCounter = 0;
        hitLimit = true;
        break;
      }
      PumpSideWindows();
    }
    dispatchedNone = dispatched == 0;
    if (InactiveAndWaiting()) RunInactiveServices();
    if (s.quit || !OnMainThread()) break;
  }
}

// 1 while HandleActivation runs. Recovering the device restarts input and graphics,
// which pump messages; an activation change that arrives meanwhile waits in the queue
// for the drain loop that is already running (or for the next message pass) instead of
// tearing down, half-way, what the running recovery is building.
int g_handlingActivation = 0;

// A full queue takes the change in place of its newest event rather than have it handled
// at once: handled at once inside a pass, it would run a recovery under a half-done
// engine call. The events before it keep their order and the window ends in the state
// of the last change sent.
void PushActivationEvent(int wParam, int isApp) {
  ActivationQueue& q = S().activation;
  if (q.count >= kActivationQueueSize) {
    q.events[(q.writeIndex + kActivationQueueSize - 1) % kActivationQueueSize] = ActivationEvent{wParam, isApp};
    return;
  }
  q.events[q.writeIndex] = ActivationEvent{wParam, isApp};
  q.writeIndex = (q.writeIndex + 1) % kActivationQueueSize;
  ++q.count;
}

void DrainActivationQueue() {
  ActivationQueue& q = S().activation;
  while (q.count > 0) {
    ActivationEvent e = q.events[q.readIndex];
    q.readIndex = (q.readIndex + 1) % kActivationQueueSize;
    --q.count;
    HandleActivation(e.wParam, e.isApp);
  }
}

void RunFrameServices() {
  EngineSystemState& s = S();
  if (s.processorCount == 1) {
    g_services.refillStreamSounds();
    g_services.refillRawSoundPlayers();
  }
  if (!s.quit) g_services.processMainThreadRequests();
  g_services.pollDirectMusic();
  g_services.refreshKeyboard(0);
  g_services.updatePadVibration();
  g_services.pumpNetwork(1);
  // A shut-down that began inside key input (a fatal error there) pumps from within it:
  // its passes leave key input alone.
  if (g_keyInputGuard) return;
  g_keyInputGuard = 1;
  g_services.processKeyInput();
  g_keyInputGuard = 0;
}

// The pass of a thread other than the main thread (a loader thread waiting on the window,
// a sound conversion serving its own messages): one round of that thread's own messages
// and nothing else. The window, the activation queue, the frame services and the flags
// of the main thread's pass belong to the main thread.
int PumpOtherThreadOnce() {
  MSG msg;
  for (int i = 0; i < 5 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // A waiter while the application is inactive calls again at once: pause as the main
  // thread's inactive pass does.
  if (InactiveAndWaiting()) Sleep(25);
  return S().quit == 1 ? -1 : 0;
}

// A recovery that could not make the device, or all it held, again is tried again now
// and then: no activation may come while the window stays active. A device that cannot
// be made is asked for less and less often (a second, doubling to half a minute); a new
// loss or activation begins a new episode at the first pace.
constexpr uint32_t kDeviceRetryFirstMs = 1000;
constexpr uint32_t kDeviceRetryLongestMs = 32000;
uint32_t g_lastDeviceRetry = 0;
uint32_t g_deviceRetryMs = 0;  // 0: no device awaited at the last pass, or a new episode
void RestartDeviceRetryPace() { g_deviceRetryMs = 0; }
int g_recoveriesSeen = 0;
void RetryAwaitedDevice() {
  EngineSystemState& s = S();
  // A recovery begun since the last pass (a loss, an activation, the game's own call)
  // that left the device awaited begins a new episode.
  if (g_recoveriesSeen != RecoveriesBegun()) {
    g_recoveriesSeen = RecoveriesBegun();
    RestartDeviceRetryPace();
  }
  if (!GraphicsSystem().deviceAwaited) {
    g_deviceRetryMs = 0;
    return;
  }
  if (!s.initialised || !s.active || s.minimised || !OnMainThread()) return;
  const uint32_t now = PlatformMillisecondClock();
  if (g_deviceRetryMs == 0) {
    // Counted from the first pass that finds the device awaited, which follows the
    // recovery that could not make it.
    g_deviceRetryMs = kDeviceRetryFirstMs;
    g_lastDeviceRetry = now;
    return;
  }
  if (now - g_lastDeviceRetry < g_deviceRetryMs) return;
  g_lastDeviceRetry = now;
  if (RetryAwaitedGraphicsDevice() != 0) g_deviceRetryMs = std::min(g_deviceRetryMs * 2, kDeviceRetryLongestMs);
}

void HandleActivated(int wParam) {
  EngineSystemState& s = S();
  RestartDeviceRetryPace();
  if (GetImeUseFlag() && GetImeOpenStatus()) SetImeRefreshStep(1);
  if (!s.windowed && s.initialised) {
    if (!HIWORD(wParam)) RecoverLostDevice();
    ResumeAllMovies();
    ReacquireInputDevices();
    return;
  }
  // Full screen before initialisation: the device may be half made, so it is not
  // asked whether it is lost (start-up's own device creation decides).
  if (s.windowed && IsDirect3DDeviceLost()) RecoverLostDevice();
  if (!s.runWhileInactive) ResumeAllMovies();
  ReacquireInputDevices();
}

// -1 when the engine closes itself (full screen lost without a restore function).
int HandleDeactivated() {
  EngineSystemState& s = S();
  RestartDeviceRetryPace();
  bool paused = false;
  if (!s.windowed) {
    ReleaseGraphicsDevice();
    if (s.osCode >= OsVista || !IsDirect3DInUse()) {
      ChangeDisplaySettingsA(nullptr, 0);
      ShowWindow(Window(), SW_MINIMIZE);
    }
    if (!s.windowed && GetDirectDrawObject()) {
      if (s.compositionOff) EnableDesktopComposition(1);
      if (!HasRestoreFunction() && !s.userWindow) {
        WriteLog("復元関数が登録されていないため終了します\n");
        PostCloseOnce();
        return -1;
      }
      PauseAllMovies();
      paused = true;
    }
  }
  if (!paused) {
    if (!s.runWhileInactive) PauseAllMovies();
    ReacquireInputDevices();
  }
  if (s.cursorClipSetting) {
    ClipCursor(nullptr);
    s.cursorClipped = 0;
  }
  HDC dc = GetDC(Window());
  RepaintHeldScreen(dc);
  ReleaseDC(Window(), dc);
  return 0;
}

void ApplySystemKeyBlocking(int active) {
  EngineSystemState& s = S();
  if (!s.blockSystemKeys) return;
  if (s.osCode < OsNt351) {
    UINT old = 0;
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, active, &old, 0);
    return;
  }
  if (active && !s.hooks[0] && !s.hooks[1]) {
    HMODULE library = LoadLibraryA(s.hookLibraryName);
    s.hookModule = library;
    using SetHookFn = void (*)(HWND, HHOOK*, HHOOK*);
    SetHookFn set = library ? reinterpret_cast<SetHookFn>(reinterpret_cast<void*>(GetProcAddress(library, "SetMSGHookDll"))) : nullptr;
    if (set) set(Window(), reinterpret_cast<HHOOK*>(&s.hooks[0]), reinterpret_cast<HHOOK*>(&s.hooks[1]));
  } else if (!active && (s.hooks[0] || s.hooks[1])) {
    RemoveSystemKeyHooks();
  }
}
}  // namespace

FrameServiceTable& FrameServices() { return g_services; }
void ResetFrameServices() { g_services = kDefaultServices; }
void SetRepaintService(int (*repaint)()) { g_repaint = repaint ? repaint : RepaintScreen; }
int RunRepaintService() { return g_repaint(); }
void SetPresentingFrame(int presenting) { g_presentingFrame = presenting; }
void NoteFramePresented() { S().presentedSincePaint = 1; }

namespace {
int RunMainThreadPass(bool outermost) {
  EngineSystemState& s = S();
  RunHandedOverFatalExit();
  const NestingScope pass;
  const int wasOutermost = g_outermostRunning;
  g_outermostRunning = outermost ? 1 : wasOutermost;
  s.processingMessages = 1;
  if (g_passHook != nullptr) g_passHook(outermost ? 1 : 0);
  ClipCursorWhenDue();
  if (s.noWindow) {
    RunFrameServices();
  } else if (s.window) {
    if (!s.userWindow) {
      if (outermost) ApplyModeSwitchRequest();
      Pump();
      if (OnMainThread() && !s.autoMenuOff) UpdateAutoMenuVisibility();
    }
    if (outermost) {
      DrainActivationQueue();
      RetryAwaitedDevice();
    }
    RunFrameServices();
  }
  g_outermostRunning = wasOutermost;
  s.processingMessages = g_nesting > 1 ? 1 : 0;
  return s.quit == 1 ? -1 : 0;
}
}  // namespace

int ProcessWindowMessages() {
  if (!OnMainThread()) return PumpOtherThreadOnce();
  return RunMainThreadPass(false);
}

int ProcessOutermostWindowMessages() {
  if (!OnMainThread()) return PumpOtherThreadOnce();
  return RunMainThreadPass(g_nesting == 0 && g_holding == 0);
}

int MessagePassNesting() { return g_nesting - g_outermostRunning; }
int EnterActivationHoldingCall() {
  if (!OnMainThread()) return 0;
  ++g_holding;
  return 1;
}
void LeaveActivationHoldingCall(int entered) {
  if (entered) --g_holding;
}
void SetMessagePassHook(void (*hook)(int outermost)) { g_passHook = hook; }

int QueueActivationEvent(int wParam, int isApp) {
  EngineSystemState& s = S();
  // Outside every pass, engine wait, recovery and mode change (a message sent to the
  // window by the game's own code) the change is handled at once.
  if ((!s.processingMessages && g_nesting == 0 && g_holding == 0) || s.creating) return 0;
  // A full queue met by the outermost pass itself, where no engine call is half done:
  // the change is handled at once, and none is lost.
  if (s.activation.count >= kActivationQueueSize && MessagePassNesting() == 0 && g_holding == 0) return 0;
  PushActivationEvent(wParam, isApp);
  return 1;
}

int HandleActivation(int wParam, int isApp) {
  EngineSystemState& s = S();
  if (g_handlingActivation) {
    PushActivationEvent(wParam, isApp);
    return 0;
  }
  int active = LOWORD(wParam) != 0;
  if (!s.creating) {
    g_handlingActivation = 1;
    // The recovery of an activation draws, selects the draw target and reloads
    // graphics, all of which wait while the window is inactive: it must already count
    // as active, or it would wait for the very activation it is handling.
    if (active) s.active = 1;
    int result = 0;
    if (active) {
      HandleActivated(wParam);
    } else {
      result = HandleDeactivated();
    }
    if (result == 0) {
      ApplyPadVibration();
      if (s.activationCallback && !isApp) s.activationCallback(active, s.activationData);
      ApplySystemKeyBlocking(active);
    }
    g_handlingActivation = 0;
    if (result == -1) return -1;
  }
  s.active = active;
  return 0;
}

int ShouldWaitWhileInactive() {
  EngineSystemState& s = S();
  if (g_presentingFrame || s.painting || (s.active && !s.minimised) || s.userWindow || s.noWindow) return 0;
  // Without a window nothing can reactivate it: waiting would never end.
  if (!s.window) return 0;
  if (s.windowed) return s.runWhileInactive ? 0 : 1;
  return 1;
}

void WaitWhileInactive() {
  EngineSystemState& s = S();
  // An activation change already waits for the outermost pass: the engine call goes on
  // (drawing nothing, failing softly) so that the game reaches that pass.
  if (!ShouldWaitWhileInactive() || s.quit || s.activation.count > 0) return;
  const NestingScope wait;
  while (ProcessWindowMessages() == 0 && !(s.active && !s.minimised) && s.activation.count == 0) {
    // Set to run while inactive, the pass returns at once (in full screen drawing
    // still waits): between passes sleep as long as the inactive services' own
    // pause, so loader threads' requests are still served. Only a message sent from
    // another thread (which waits for its answer) ends the sleep early; posted ones
    // wait for the next pass, or the cursor message that software full screen posts
    // every pass would end every sleep at once.
    if (!InactiveAndWaiting()) MsgWaitForMultipleObjectsEx(0, nullptr, 24, QS_SENDMESSAGE, 0);
  }
}

void RemoveSystemKeyHooks() {
  EngineSystemState& s = S();
  for (void*& hook : s.hooks) {
    if (hook) UnhookWindowsHookEx(static_cast<HHOOK>(hook));
    hook = nullptr;
  }
  if (s.hookModule) FreeLibrary(static_cast<HMODULE>(s.hookModule));
  s.hookModule = nullptr;
}

// An activation at every message pass, on a running engine in window mode with the real
// device and input. One scenario holds the engine calls that make passes of their own:
// a screen-mode change, loads (whole and divided, on the game's thread and on the loader
// threads), a movie graphic, the deletion of the current draw target, a key query, key
// input with a typed character, an input start, and an upload that waits for a
// temporary texture. Every main-thread pass is counted, nested ones included; run k
// loses the window at pass k (deactivated, the device marked lost) and gives it back at
// pass k + j, or, when the engine sits in a wait that makes no more passes, 100 ms
// later. Each run: no call waits longer than the bound, the recovery ran once and only
// at the outermost level, and every graphic draws its own pixels or its load reported
// -1 (a background load: or its handle is gone once its job ended; undisturbed, every
// load must draw). A step that does not end at all ends the program, naming the run, the
// step and the threads.
//
// The loads on the loader threads make as many passes as their jobs take, so a run may
// end before its pass k (it then has no loss). The normal run takes every k with j = 1
// and 3 (in the row of like passes while the loads wait, past its first two, j = 1
// only); KORVEX_FULL_SWEEP=1 takes every j. KORVEX_SWEEP_PAIR=k:j runs one pair (k
// alone: the gaps at pass k).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/texture_calls.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/input.h"
#include "tests/sound/movie_fixtures.h"
#include "tests/support/step_watchdog.h"
#include "tests/support/time_scale.h"
#include "tests/support/undisturbed_run.h"
#include "tests/system/fullscreen_support.h"
#include "tests/system/recovery_watch.h"
#include "tests/system/running_engine.h"

namespace {

// A recovery under Wine takes seconds; an emulated machine takes its time scale longer.
const DWORD kStepBoundMs = static_cast<DWORD>(ScaledHangBound(std::chrono::milliseconds(30000)).count());
constexpr DWORD kNudgeMs = 100;
constexpr char kModeChangeStep[] = "a screen-mode change";
// Past the bound the window is given back by force; a step still not ended this much
// later (the watchdog scales it) never will.
constexpr int kStepHangSeconds = 30 + 60;

uint32_t Sheet(int x, int y) { return 0xFF000000u | uint32_t(x * 13 + 10) << 16 | uint32_t(y * 17 + 30) << 8 | 0xA0u; }

// The movie's first frame, one colour, through the decoder's own conversion.
uint32_t g_movieColour = 0;
uint32_t MovieFrame(int, int) { return g_movieColour; }
// Frames through the device's YUV surface land near the processor's conversion.
constexpr int kMovieTolerance = 16;

// A graphic the scenario made and where its pixels come from.
struct Made {
  std::string what;
  int handle;  // -1: its load reported failure
  uint32_t (*pixel)(int, int);
  int sourceX;
  int tolerance = 0;
  bool background = false;  // loaded on a loader thread
};

// One run's injection and what it saw.
struct SweepRun {
  std::string name;
  int lossAt = -1, returnAt = -1;  // pass numbers; -1: never
  // The loads on the loader threads make as many passes as their jobs take: a run may
  // end before its pass k.
  bool lossDelivered = false;
  std::string lossStep;       // the step the loss met
  size_t recoveryAtLoss = 0;  // recovery steps noted before it
  std::atomic<int> passes{0};
  std::atomic<bool> returnDue{false};
  std::atomic<DWORD> stepStart{0};
  std::atomic<const char*> stepName{""};  // the step under way (read by the watch beside the main thread too)
  std::atomic<bool> stalled{false};
  std::string stallState;  // written before `stalled` is set
  std::vector<int> heldTextures;
  bool releaseHeldAtNextNestedPass = false;
};
SweepRun* g_run = nullptr;
StepWatchdog* g_watch = nullptr;

// What the watch of a hung step reports: read without locks.
std::string StateText() {
  const EngineSystemState& e = SystemState();
  return "pass " + std::to_string(g_run != nullptr ? g_run->passes.load() : -1) + ", active " +
         std::to_string(e.active) + ", queued activations " + std::to_string(e.activation.count) + ", nesting " +
         std::to_string(MessagePassNesting()) + ", " + LoaderThreadsText();
}

void CountPass(int outermost) {
  SweepRun& r = *g_run;
  const int pass = r.passes++;
  const HWND window = RunningEngine::Window();
  if (pass == r.lossAt) {
    r.lossDelivered = true;
    r.lossStep = r.stepName.load();
    r.recoveryAtLoss = RecoverySteps().size();
    GraphicsSystem().deviceAwaited = 1;
    r.returnDue = true;
    SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  if (pass == r.returnAt && r.returnDue.exchange(false)) SendMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
  if (!outermost && r.releaseHeldAtNextNestedPass) {
    r.releaseHeldAtNextNestedPass = false;
    for (int index : r.heldTextures) G_D3D_ReleaseTempTexture(index, 0);
    r.heldTextures.clear();
  }
}

// Beside the main thread: gives the window back when passes stop while it is due, and
// ends by force a step that outlasts the bound.
class Nudger {
 public:
  Nudger() : thread_([this] { Loop(); }) {}
  ~Nudger() {
    done_ = true;
    thread_.join();
  }
  Nudger(const Nudger&) = delete;
  Nudger& operator=(const Nudger&) = delete;

 private:
  void Loop() {
    int lastPasses = -1;
    DWORD still = GetTickCount();
    while (!done_) {
      Sleep(10);
      SweepRun& r = *g_run;
      const DWORD now = GetTickCount();
      if (r.passes != lastPasses) lastPasses = r.passes, still = now;
      // The window system may take the focus as well (Xvfb runs no window manager):
      // any wait for the window gets it back.
      const bool inactive = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&SystemState().active), 0, 0) == 0;
      if (now - still >= kNudgeMs && (r.returnDue.exchange(false) || inactive)) {
        PostMessageA(RunningEngine::Window(), WM_ACTIVATE, WA_ACTIVE, 0);
        still = now;
      }
      if (now - r.stepStart > kStepBoundMs && !r.stalled) {
        const EngineSystemState& e = SystemState();
        r.stallState = "step \"" + std::string(r.stepName.load()) + "\", active " + std::to_string(e.active) +
                       ", minimised " + std::to_string(e.minimised) + ", queued activations " +
                       std::to_string(e.activation.count) + ", nesting " +
                       std::to_string(MessagePassNesting()) + ", at t" + std::to_string(now % 100000) +
                       ", step from t" + std::to_string(r.stepStart % 100000);
        r.stalled = true;
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&SystemState().active), 1);
      }
    }
  }
  std::atomic<bool> done_{false};
  std::thread thread_;
};

std::string StepsText() {
  std::string text;
  for (const RecoveryStep& s : RecoverySteps()) text += s.what + "@" + std::to_string(s.nesting) + " t" + std::to_string(s.tick % 100000) + " ";
  return text;
}

class ActivationPassSweep : public ::testing::Test {
 protected:
  // The last lines of the engine's log, for a failure to show what the engine did.
  static std::string LogTail(size_t lines = 40) {
    const std::string log = engine_->Log();
    size_t start = log.size();
    for (size_t n = 0; n <= lines && start > 0; ++n) {
      const size_t newline = log.rfind('\n', start - 1);
      if (newline == std::string::npos) return log;
      start = newline;
    }
    return log.substr(start == 0 ? 0 : start + 1);
  }

  static void SetUpTestSuite() {
    engine_ = new RunningEngine("KvPassSweep", 1);
    movieFile_ = TempPath("kvx_pass_sweep_movie_" + std::to_string(GetCurrentProcessId()) + ".ogv");
    TheoraSpec spec;
    spec.frames = 2;
    WriteFileBytes(movieFile_, MakeTheoraMovie(spec));
    int bgr[3];
    TheoraRgb(FrameColour(0), bgr);
    g_movieColour = uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]);
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    std::remove(movieFile_.c_str());
  }

  // Runs the scenario once; failures name the run.
  static void RunScenario(SweepRun& run, const std::string& name) {
    run.name = name;
    g_run = &run;
    RecoveryWatch watch;
    std::vector<Made> made;
    SystemState().runWhileInactive = 0;
    SetMessagePassHook(CountPass);
    {
      Nudger nudger;
      Steps(run, made);
    }
    SetMessagePassHook(nullptr);
    g_watch->Begin(name, "the checks");
    ASSERT_FALSE(run.stalled) << name << ": a step waited past " << kStepBoundMs << " ms ("
                              << run.passes << " passes; recovery: " << StepsText() << "; " << run.stallState
                              << "); the engine's log ends:\n"
                              << LogTail();
    // The window back, the recovery done.
    if (run.returnDue) PostMessageA(RunningEngine::Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    for (int i = 0; i < 200 && (SystemState().activation.count > 0 || GraphicsSystem().deviceAwaited || !SystemState().active);
         ++i) {
      ProcessEngineMessages();
      Sleep(2);
    }
    SystemState().runWhileInactive = 1;
    ASSERT_EQ(1, SystemState().active) << name;
    ASSERT_EQ(0, GraphicsSystem().deviceAwaited) << name;
    EXPECT_EQ("", RecoveryWatch::Nested()) << name;
    EXPECT_EQ(run.lossDelivered && !MetByModeChange(run) ? 1 : 0, RecoveryWatch::Count("restore"))
        << name << " (recovery: " << StepsText() << "); the engine's log ends:\n"
        << LogTail();
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    ASSERT_EQ(640, width) << name;
    ASSERT_EQ(480, height) << name;
    for (int i = 0; i < int(made.size()); ++i) ExpectDrawn(made[size_t(i)], i, name, run.lossAt < 0);
    for (const Made& m : made)
      if (m.handle != -1) DeleteGraphicHandle(m.handle);
    for (int index : run.heldTextures) G_D3D_ReleaseTempTexture(index, 0);
    g_watch->End();
    g_run = nullptr;
  }

  // A loss that a screen-mode change met before any recovery: the change's new device
  // came next (its graphics system starts anew, with nothing to restore). How many passes
  // a change makes depends on the machine, so the run's own record tells, not a pass
  // number.
  static bool MetByModeChange(const SweepRun& run) {
    const std::vector<RecoveryStep>& steps = RecoverySteps();
    return run.lossStep == kModeChangeStep && run.recoveryAtLoss < steps.size() &&
           steps[run.recoveryAtLoss].what == "create";
  }

  static void Step(SweepRun& run, const char* what) {
    if (run.lossAt < 0) std::printf("pass %d: %s\n", run.passes.load(), what);
    run.stepName = what;
    run.stepStart = GetTickCount();
    g_watch->Begin(run.name, what);
  }

  // A load on a loader thread reads the file image when its job runs: `kept` holds it
  // until then.
  static int LoadSheet(int count, int* handles, Bytes* kept = nullptr) {
    Bytes own;
    Bytes& png = kept != nullptr ? *kept : own;
    png = MakePng(8 * count, 8, Sheet);
    return LoadDivGraphicFromMemory(png.data(), int(png.size()), count, count, 1, 8, 8, handles, 0, 0, nullptr, 0);
  }

  // Loads on the loader threads, then outer passes (which serve their device calls) until
  // their jobs have ended.
  static void BackgroundLoads(SweepRun& run, std::vector<Made>& made) {
    SetAsyncLoadSwitch(1);
    Bytes files[2];
    int whole = -1;
    made.push_back({"background whole", LoadSheet(1, &whole, &files[0]) == 0 ? whole : -1, Sheet, 0, 0, true});
    int cells[2] = {-1, -1};
    const bool divided = LoadSheet(2, cells, &files[1]) == 0;
    SetAsyncLoadSwitch(0);
    for (int i = 0; i < 2; ++i)
      made.push_back({"background cell " + std::to_string(i), divided ? cells[i] : -1, Sheet, 8 * i, 0, true});
    while (GetAsyncLoadJobCount() > 0 && !run.stalled) {
      ProcessEngineMessages();
      Sleep(5);
    }
  }

  static void Steps(SweepRun& run, std::vector<Made>& made) {
    // First: a mode change ends the graphics system, and with it every graphic.
    // Two changes: a loss at the first one's pass is met by the second one's new device,
    // which has nothing to restore.
    Step(run, kModeChangeStep);
    SetScreenMode(320, 240, 32, 0);
    SetScreenMode(640, 480, 32, 0);

    Step(run, "a whole load");
    int whole = -1;
    made.push_back({"whole", LoadSheet(1, &whole) == 0 ? whole : -1, Sheet, 0});
    Step(run, "a divided load");
    int cells[2] = {-1, -1};
    const bool divided = LoadSheet(2, cells) == 0;
    for (int i = 0; i < 2; ++i) made.push_back({"cell " + std::to_string(i), divided ? cells[i] : -1, Sheet, 8 * i});
    Step(run, "an outer pass");
    ProcessEngineMessages();

    Step(run, "loads on the loader threads");
    if (run.lossAt < 0) loaderWait_[0] = run.passes;
    BackgroundLoads(run, made);
    if (run.lossAt < 0) loaderWait_[1] = run.passes;

    Step(run, "a movie graphic");
    GraphicLoadParams movie;
    InitGraphicLoadParams(&movie);
    movie.fileName = movieFile_.c_str();
    made.push_back({"movie", LoadGraphicWithParams(&movie, 0, 0), MovieFrame, 0, kMovieTolerance});

    Step(run, "deleting the draw target");
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    settings.drawable = 1;
    const int target = MakeEmptyGraphic(&settings, 16, 16, 0, 0);
    if (target != -1 && SelectDrawTarget(target) == 0) DrawGraphicAt(0, 0, made[0].handle, 0);
    if (target != -1) DeleteGraphicHandle(target);
    SelectDrawTarget(BackScreen);

    Step(run, "a key query");
    TestKeyDown(0x1E);

    Step(run, "key input with a typed character");
    const int input = MakeKeyInput(8, 1, 0, 0, 0);
    SetActiveKeyInput(input);
    PostMessageA(RunningEngine::Window(), WM_CHAR, 'k', 0);
    ProcessEngineMessages();
    DeleteKeyInputHandle(input);

    Step(run, "an input start");
    EndInputDevices();
    TestKeyDown(0x1E);

    Step(run, "an upload waiting for a temporary texture");
    const GraphicRecord* r = made[0].handle != -1 ? LookupGraphic(made[0].handle, 0) : nullptr;
    if (r != nullptr && r->storage != nullptr) {
      for (int i = 0; i < 64; ++i) {
        const int index = G_D3D_AcquireMemoryTexture(&r->storage->tiles[0], r->storage, 0);
        if (index < 0) break;
        run.heldTextures.push_back(index);
      }
      run.releaseHeldAtNextNestedPass = true;
    }
    int late = -1;
    made.push_back({"late", LoadSheet(1, &late) == 0 ? late : -1, Sheet, 0});
    run.releaseHeldAtNextNestedPass = false;

    Step(run, "the last outer passes");
    ProcessEngineMessages();
    ProcessEngineMessages();
    run.stepStart = GetTickCount();
  }

  static void ExpectDrawn(const Made& m, int index, const std::string& name, bool undisturbed) {
    // Without a loss a load has no reason to fail, on either thread.
    if (undisturbed) ASSERT_NE(-1, m.handle) << name << ": " << m.what;
    if (undisturbed) ASSERT_EQ(1, IsValidGraphicHandle(m.handle)) << name << ": " << m.what << ": its job failed";
    if (m.handle == -1) return;  // its load reported -1
    if (m.background && IsValidGraphicHandle(m.handle) != 1) return;  // its job ended it
    const int x0 = 10 + 10 * index;
    ASSERT_EQ(0, SelectDrawTarget(BackScreen)) << name;
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    ClearDrawTarget(nullptr);
    ASSERT_EQ(0, DrawGraphicAt(x0, 10, m.handle, 0)) << name << ": " << m.what;
    const auto px = ReadScreenPixels(x0, 10, x0 + 8, 18);
    ASSERT_EQ(64u, px.size()) << name;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t want = m.pixel(m.sourceX + x, y), got = px[size_t(y) * 8 + x];
        for (int shift = 0; shift < 24; shift += 8)
          ASSERT_NEAR(int(want >> shift & 0xFF), int(got >> shift & 0xFF), m.tolerance)
              << name << ": " << m.what << " at " << x << "," << y << " (want " << std::hex << (want & 0xFFFFFF) << ", got "
              << got << ")";
      }
  }

  // A step of the device start refused by recovery attempts running (see below).
  static void RefusalRow(D3DStartStep step, bool withDevice, int times);

  static RunningEngine* engine_;
  static inline std::string movieFile_;
  // The passes of the undisturbed run's wait for the loads on the loader threads.
  static inline int loaderWait_[2] = {0, 0};
};
RunningEngine* ActivationPassSweep::engine_ = nullptr;

TEST_F(ActivationPassSweep, ActivationAtEveryPass) {
  ASSERT_TRUE(engine_->Started()) << engine_->Log();
  const bool full = std::getenv("KORVEX_FULL_SWEEP") != nullptr && std::string(std::getenv("KORVEX_FULL_SWEEP")) == "1";
  StepWatchdog watch(std::chrono::seconds(kStepHangSeconds), StateText);
  g_watch = &watch;
  SweepRun undisturbed;
  RunScenario(undisturbed, "undisturbed");
  if (HasFatalFailure()) return;
  const int passes = undisturbed.passes;
  ASSERT_GT(passes, 5);
  // The gaps of the run at pass k: bounded, 1 and 3, but only 1 inside the wait for the
  // loads on the loader threads past its first two passes (a row of like outer passes
  // while the jobs run); the whole sweep, every gap.
  auto gapsAt = [&](int k) {
    std::vector<int> gaps = {1};
    if (full) {
      for (int j = 2; j < passes; ++j) gaps.push_back(j);
    } else if (k < loaderWait_[0] + 2 || k >= loaderWait_[1]) {
      gaps.push_back(3);
    }
    return gaps;
  };
  // KORVEX_SWEEP_PAIR=k:j runs that one pair only (a failure names it); k alone, the
  // gaps of the run at pass k.
  int onlyK = -1, onlyJ = -1;
  if (const char* pair = std::getenv("KORVEX_SWEEP_PAIR"))
    ASSERT_LE(1, std::sscanf(pair, "%d:%d", &onlyK, &onlyJ)) << "KORVEX_SWEEP_PAIR=k:j, not " << pair;
  int runs = 0, unreached = 0;
  const DWORD start = GetTickCount();
  for (int k = 0; k < passes; ++k) {
    if (onlyK >= 0 && k != onlyK) continue;
    for (int j : onlyJ > 0 ? std::vector<int>{onlyJ} : gapsAt(k)) {
      SweepRun run;
      run.lossAt = k;
      run.returnAt = k + j;
      RunScenario(run, "loss at pass " + std::to_string(k) + ", back at " + std::to_string(k + j));
      ++runs;
      if (!run.lossDelivered) ++unreached;
      if (HasFatalFailure()) return;
    }
  }
  std::printf("%d passes in the scenario; %d runs in %lu ms (%d ended before their pass k)\n", passes, runs,
              static_cast<unsigned long>(GetTickCount() - start), unreached);
}

// ---- a refusal at each step of a recovery ----

// The step refused and how many recovery attempts more meet it. An attempt is what one
// message pass (or one direct call) asks of the device start; every ask of the step in
// it is refused alike. The GDI mode change is met only once the device is refused (full
// screen then puts its picture on the software path): that row refuses the device with it.
const char* StepName(D3DStartStep step);
void NoteInTrace(const std::string& what);

struct RefusalRun {
  D3DStartStep step = D3DStartStep::kLibrary;
  bool withDevice = false;
  int remaining = 0;
  int refused = 0;   // attempts in which the step was met and refused
  int attempt = 0;   // advanced by each pass and each direct call
  int decided = -1;  // the attempt whose refusal is decided
  int counted = -1;  // the last attempt counted in `refused`
  bool refusing = false;
  DWORD allowedAt = 0;  // the end of the last refused attempt
  DWORD askedAt = 0;    // the device asked for again after that (its making, then the recovery, go on)
  int makingsAllowed = 0;  // Direct3D objects asked for once allowed
};
RefusalRun g_refusal;

int RefuseDuringRun(D3DStartStep step) {
  RefusalRun& r = g_refusal;
  if (r.allowedAt != 0 && r.askedAt == 0 && r.remaining == 0) r.askedAt = GetTickCount();
  NoteInTrace(std::string("asked ") + StepName(step));
  if (r.allowedAt != 0 && step == D3DStartStep::kDirect3D) ++r.makingsAllowed;
  if (step != r.step && !(r.withDevice && step == D3DStartStep::kDevice)) return 0;
  if (r.attempt != r.decided) {
    r.decided = r.attempt;
    r.refusing = r.remaining > 0;
    if (r.refusing) --r.remaining;
  }
  if (r.refusing && step == r.step && r.counted != r.attempt) r.counted = r.attempt, ++r.refused;
  return r.refusing ? 1 : 0;
}
// Once the attempt that ends was refused for the last time, the device is allowed.
void EndRefusalAttempt() {
  RefusalRun& r = g_refusal;
  if (r.decided == r.attempt && r.refusing && r.remaining == 0 && r.allowedAt == 0) r.allowedAt = GetTickCount();
  ++r.attempt;
}
void CountRefusalPass(int) { EndRefusalAttempt(); }

// What the window was told of activation and size, and the recoveries begun, from the
// row's start: a late return shows whether the display took the window meanwhile.
std::string g_windowTrace;
DWORD g_traceStart = 0;
void NoteInTrace(const std::string& what) {
  g_windowTrace += "\n  +" + std::to_string(GetTickCount() - g_traceStart) + " ms " + what;
}
// A deactivation the test did not send: another program on the shared display took the
// window (in full screen that is a loss of its own, and a whole recovery at its return).
// The test's own loss lasts until the window is active again; `g_displayChanges` counts
// every such change in a test's run.
bool g_lossSent = false;
std::atomic<int> g_displayLosses{0}, g_displayChanges{0};
void NoteDisplayLoss() {
  ++g_displayLosses;
  ++g_displayChanges;
}
intptr_t TraceWindow(void*, unsigned message, uintptr_t wParam, intptr_t) {
  if (message == WM_ACTIVATE) {
    NoteInTrace("WM_ACTIVATE " + std::to_string(wParam));
    if (LOWORD(wParam) == WA_INACTIVE && !g_lossSent) NoteDisplayLoss();
    if (LOWORD(wParam) != WA_INACTIVE) g_lossSent = false;
  }
  if (message == WM_SIZE) NoteInTrace("WM_SIZE " + std::to_string(wParam));
  if (message == WM_ACTIVATEAPP) NoteInTrace("WM_ACTIVATEAPP " + std::to_string(wParam));
  if (message == WM_KILLFOCUS) NoteInTrace("WM_KILLFOCUS");
  if ((message == WM_KILLFOCUS || (message == WM_SIZE && wParam == SIZE_MINIMIZED)) && !g_lossSent) NoteDisplayLoss();
  return 0;
}

bool DeviceThere() { return GraphicsSystem().direct3DInUse && G_D3D_TextureCalls() != nullptr; }

// After a disturbed row: the window restored and active, the device back (bounded).
void WindowAndDeviceBack() {
  const HWND window = RunningEngine::Window();
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(10)) {
    if (SystemState().active && !IsIconic(window) && DeviceThere() && !GraphicsSystem().deviceAwaited) return;
    if (IsIconic(window))
      ShowWindow(window, SW_RESTORE);
    else if (!SystemState().active && SystemState().activation.count == 0)
      PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    ProcessEngineMessages();
  }
}

// The game's own recovery call, an attempt of its own.
int DirectRecovery() {
  ++g_refusal.attempt;
  const int result = RecoverLostDevice();
  EndRefusalAttempt();
  return result;
}

const char* StepName(D3DStartStep step) {
  switch (step) {
    case D3DStartStep::kLibrary: return "d3d9.dll";
    case D3DStartStep::kDirectDraw: return "the DirectDraw object";
    case D3DStartStep::kDirect3D: return "Direct3DCreate9";
    case D3DStartStep::kDevice: return "CreateDevice";
    case D3DStartStep::kModeChange: return "the mode change";
  }
  return "?";
}

std::vector<int> RefusalCounts() {
  const bool full = std::getenv("KORVEX_FULL_SWEEP") != nullptr && std::string(std::getenv("KORVEX_FULL_SWEEP")) == "1";
  return full ? std::vector<int>{1, 2, 3, 4, 5, 6, 7} : std::vector<int>{1, 7};
}

// One step refused by `times` attempts running, then allowed. The first attempt is a
// direct RecoverLostDevice; the next are the message pass's retries, each refused retry
// followed by a new loss and activation, or (every second time) by the game's own
// RecoverLostDevice, either of which restarts the retries' pace. Throughout, no device
// means one is awaited (or, in full screen, the window is away), and RecoverLostDevice
// reports -1 whenever it leaves no device; loads made while the device is awaited (on the
// game's thread and on a loader thread) succeed; within 3 s of being allowed the device is
// back whole: made, its recovery done, every load's job ended, and every graphic draws its
// pixels.
void ActivationPassSweep::RefusalRow(D3DStartStep step, bool withDevice, int times) {
  const std::string name = std::string(StepName(step)) + " refused " + std::to_string(times) + " time(s)";
  SCOPED_TRACE(name);
  const bool fullScreen = !IsWindowedMode();
  const HWND window = RunningEngine::Window();
  // The retry comes a second after the last refusal, and that one making brings the
  // device back: 2 to 2.7 s in all in a window on a quiet machine. Making the device and
  // the recovery take what the platform takes (in full screen, which makes the DirectDraw
  // object, Direct3D and the device anew, 2.5 to 3 s; more when others load the machine):
  // the pace is bounded, and the whole within twice the 3 s.
  const DWORD askBound = static_cast<DWORD>(1500 * TestTimeScale());
  const DWORD backBound = static_cast<DWORD>(6000 * TestTimeScale());
  const DWORD runBound = static_cast<DWORD>((fullScreen ? 30000 : 60000) * TestTimeScale());
  std::vector<Made> made;
  int whole = -1;
  made.push_back({"before the loss", LoadSheet(1, &whole) == 0 ? whole : -1, Sheet, 0});
  ASSERT_NE(-1, made.back().handle);
  D3DCreateHooks hooks{};
  hooks.refuse = RefuseDuringRun;
  g_refusal = RefusalRun{};
  g_refusal.step = step;
  g_refusal.withDevice = withDevice;
  g_refusal.remaining = times;
  G_D3D_SetCreateHooks(&hooks);
  SetMessagePassHook(CountRefusalPass);
  g_windowTrace.clear();
  g_traceStart = GetTickCount();
  SystemState().messageHook = TraceWindow;
  int recoveriesSeen = RecoveriesBegun();
  g_displayLosses = 0;
  // A full-screen window that went away was minimised, and a message pass waits for it
  // while it is: another thread restores it.
  const CancellableThread restorer([window, fullScreen](HANDLE cancel) {
    DWORD iconicSince = 0;
    while (fullScreen && WaitForSingleObject(cancel, 20) == WAIT_TIMEOUT) {
      if (!IsIconic(window)) {
        iconicSince = 0;
        continue;
      }
      if (iconicSince == 0) iconicSince = GetTickCount();
      if (GetTickCount() - iconicSince < 100) continue;
      ShowWindow(window, SW_RESTORE);
      iconicSince = 0;
    }
  });
  std::string faults;
  auto note = [&faults](const std::string& fault) {
    if (faults.empty()) faults = fault;
  };
  auto recoverDirectly = [&](const char* what) {
    const int result = DirectRecovery();
    if (result == 0 && !DeviceThere()) note(std::string(what) + " RecoverLostDevice returned 0 with no device");
    return result;
  };
  EXPECT_EQ(-1, recoverDirectly("the first")) << "a recovery without a device reported success";
  EXPECT_EQ(1, g_refusal.refused) << "the step was not met";
  // The display taking the window once the device is allowed begins a loss of its own:
  // the bound then counts from the window's return.
  DWORD clockFrom = 0;
  bool displayTookIt = false;
  bool loadedWhileAwaited = false;
  int lossesAfter = 0;  // refused attempts after which a new loss, or a recovery call, came
  DWORD backAt = 0;
  Bytes kept;
  for (const DWORD start = GetTickCount(); GetTickCount() - start < runBound;) {
    const GraphicsSystemState& g = GraphicsSystem();
    // Full screen left: the device is released until the window is back.
    const bool away = fullScreen && (IsIconic(window) || !SystemState().active || SystemState().activation.count > 0);
    if (!DeviceThere() && !g.deviceAwaited && !away) note("no device, and none awaited");
    if (g_refusal.allowedAt != 0 && g_displayLosses.exchange(0) > 0) displayTookIt = true;
    if (displayTookIt && SystemState().active && !IsIconic(window)) {
      displayTookIt = false;
      clockFrom = GetTickCount();
      NoteInTrace("back from the display's loss");
    }
    if (g.deviceAwaited && !loadedWhileAwaited) {
      loadedWhileAwaited = true;
      int h = -1;
      made.push_back({"loaded while awaited", LoadSheet(1, &h) == 0 ? h : -1, Sheet, 0});
      SetAsyncLoadSwitch(1);
      int b = -1;
      made.push_back({"loaded while awaited on a loader thread", LoadSheet(1, &b, &kept) == 0 ? b : -1, Sheet, 0});
      SetAsyncLoadSwitch(0);
    }
    if (DeviceThere() && !g.deviceAwaited && !away && g_refusal.remaining == 0 && GetAsyncLoadJobCount() == 0) {
      backAt = GetTickCount();
      break;
    }
    // The window system may take the focus (Xvfb runs no window manager, and other
    // programs share the display): the window is given it back. A full-screen window
    // that went away was minimised: it comes back restored.
    if (!fullScreen && !SystemState().active) {
      NoteInTrace("the window activated");
      PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
    }
    // After each refused retry (the even attempts), a new loss and activation, or the
    // game's own recovery call.
    if (g_refusal.remaining > 0 && g_refusal.refused % 2 == 0 && lossesAfter < g_refusal.refused) {
      lossesAfter = g_refusal.refused;
      NoteInTrace(lossesAfter % 4 == 0 ? "a recovery call" : "a new loss");
      if (lossesAfter % 4 == 0) {
        recoverDirectly("a later");
      } else {
        g_lossSent = true;
        SendMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
        if (!fullScreen) PostMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
      }
    }
    ProcessEngineMessages();
    if (RecoveriesBegun() != recoveriesSeen) {
      recoveriesSeen = RecoveriesBegun();
      NoteInTrace("a recovery begun, device " + std::to_string(DeviceThere()) + ", awaited " +
                  std::to_string(GraphicsSystem().deviceAwaited));
    }
    Sleep(5);
  }
  SystemState().messageHook = nullptr;
  g_lossSent = false;
  SetMessagePassHook(nullptr);
  G_D3D_SetCreateHooks(nullptr);
  D3DLayer().extendedCreationFailed = 0;  // a refused extended device leaves the plain object for good
  EXPECT_EQ("", faults);
  EXPECT_EQ(times, g_refusal.refused);
  ASSERT_NE(0u, backAt) << "the device was not back within " << runBound << " ms; the engine's log ends:\n" << LogTail();
  ASSERT_NE(0u, g_refusal.allowedAt);
  ASSERT_NE(0u, g_refusal.askedAt) << "the device was never asked for once allowed";
  std::printf("%s: the device asked for again %lu ms after being allowed, back after %lu ms\n", name.c_str(),
              static_cast<unsigned long>(g_refusal.askedAt - g_refusal.allowedAt),
              static_cast<unsigned long>(backAt - g_refusal.allowedAt));
  const DWORD from = std::max(g_refusal.allowedAt, clockFrom);
  if (clockFrom != 0) std::printf("  (the display took the window; back %lu ms after its return)\n", static_cast<unsigned long>(backAt - from));
  EXPECT_LE(g_refusal.askedAt - g_refusal.allowedAt, askBound) << "the device was asked for again too late";
  // (A loss the display caused makes the device once more.)
  if (clockFrom == 0) EXPECT_EQ(1, g_refusal.makingsAllowed) << "the device was made more than once once allowed; the window and the recoveries:" << g_windowTrace;
  EXPECT_LE(backAt - from, backBound) << "the device was back too late; the window and the recoveries:" << g_windowTrace
      << "\nthe engine's log ends:\n" << LogTail(120);
  if (HasFailure()) std::printf("the window and the recoveries:%s\n", g_windowTrace.c_str());
  EXPECT_TRUE(loadedWhileAwaited);
  for (const Made& m : made) EXPECT_NE(-1, m.handle) << m.what << ": the load failed";
  for (int i = 0; i < int(made.size()); ++i) ExpectDrawn(made[size_t(i)], i, name, true);
  for (const Made& m : made)
    if (m.handle != -1) DeleteGraphicHandle(m.handle);
}

// Each step of the recovery in window mode (loading d3d9.dll, the DirectDraw object, the
// Direct3D object, the device) refused in turn. The normal run refuses each once and
// seven times; the whole sweep 1 to 7 times.
TEST_F(ActivationPassSweep, ARefusalAtEachRecoveryStep) {
  ASSERT_TRUE(engine_->Started()) << engine_->Log();
  int runs = 0;
  for (const D3DStartStep step : {D3DStartStep::kLibrary, D3DStartStep::kDirectDraw, D3DStartStep::kDirect3D,
                                  D3DStartStep::kDevice}) {
    for (const int times : RefusalCounts()) {
      RefusalRow(step, false, times);
      ++runs;
      if (HasFatalFailure()) return;
    }
  }
  std::printf("%d refusal runs\n", runs);
}

// The full-screen road: the device and the display mode change through GDI refused
// together (nothing can show a picture), on the engine switched to full screen at the
// display's own mode, then back to its window.
TEST_F(ActivationPassSweep, ARefusalOfTheModeChangeInFullScreen) {
  ASSERT_TRUE(engine_->Started()) << engine_->Log();
  int width = 0, height = 0;
  if (!DesktopFullScreenMode(&width, &height)) GTEST_SKIP() << "the display lists no 32-bit mode of its own size";
  struct BackToTheWindow {
    ~BackToTheWindow() {
      ChangeWindowMode(1);
      SetScreenMode(640, 480, 32, 0);
      SystemState().runWhileInactive = 1;
    }
  } back;
  RegisterRestoreFunction(nullptr);  // full screen left without one ends the program
  ASSERT_EQ(0, SetScreenMode(width, height, 32, 0));
  ASSERT_EQ(0, ChangeWindowMode(0));
  ASSERT_EQ(0, IsWindowedMode());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  // Another program's window taking the focus takes a full-screen window away, and with
  // it the device, at any time: a row so disturbed runs once more.
  for (const int times : RefusalCounts()) {
    const bool undisturbed = RunUndisturbed([times] { RefusalRow(D3DStartStep::kModeChange, true, times); },
                                            [] { return g_displayChanges.load(); }, WindowAndDeviceBack, 2, false);
    if (!undisturbed) GTEST_SKIP() << "other programs on the display took the full-screen window in every attempt";
    if (HasFailure()) return;
  }
}

}  // namespace

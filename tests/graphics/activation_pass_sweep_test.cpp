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
// it is refused alike.
struct RefusalRun {
  D3DStartStep step = D3DStartStep::kLibrary;
  int remaining = 0;
  int refused = 0;    // attempts refused so far
  int attempt = 0;    // advanced by each pass and each direct call
  int lastAsked = -1;
  bool refusing = false;
  DWORD allowedAt = 0;  // the end of the last refused attempt
  DWORD askedAt = 0;    // the device asked for again after that (its making, then the recovery, go on)
};
RefusalRun g_refusal;

int RefuseDuringRun(D3DStartStep step) {
  RefusalRun& r = g_refusal;
  if (r.allowedAt != 0 && r.askedAt == 0 && r.remaining == 0) r.askedAt = GetTickCount();
  if (step != r.step) return 0;
  if (r.attempt != r.lastAsked) {
    r.lastAsked = r.attempt;
    r.refusing = r.remaining > 0;
    if (r.refusing) --r.remaining, ++r.refused;
  }
  return r.refusing ? 1 : 0;
}
void CountRefusalPass(int) {
  RefusalRun& r = g_refusal;
  // The attempt of the last pass was refused for the last time: allowed from now.
  if (r.lastAsked == r.attempt && r.refusing && r.remaining == 0 && r.allowedAt == 0) r.allowedAt = GetTickCount();
  ++r.attempt;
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

// Each step of the recovery (loading d3d9.dll, the DirectDraw object, the Direct3D
// object, the device; the display mode change through GDI is full screen's and is not
// met in window mode) refused in turn, by `times` attempts running, then allowed. The
// first attempt is a direct RecoverLostDevice, which must report -1 while no device
// exists; the next are the message pass's retries, each refused retry followed by a new
// loss and activation (whose recovery restarts the retries' pace). Throughout, no
// device means one is awaited; loads made while it is awaited (on the game's thread and
// on a loader thread) succeed; the device is asked for again within 3 s of being allowed
// (making it and the recovery take what the machine takes), and every graphic draws its
// pixels. The normal run refuses each step once and seven times; the
// whole sweep 1 to 7 times.
TEST_F(ActivationPassSweep, ARefusalAtEachRecoveryStep) {
  ASSERT_TRUE(engine_->Started()) << engine_->Log();
  const bool full = std::getenv("KORVEX_FULL_SWEEP") != nullptr && std::string(std::getenv("KORVEX_FULL_SWEEP")) == "1";
  const std::vector<int> counts = full ? std::vector<int>{1, 2, 3, 4, 5, 6, 7} : std::vector<int>{1, 7};
  const DWORD backBound = static_cast<DWORD>(3000 * TestTimeScale());
  const DWORD runBound = static_cast<DWORD>(60000 * TestTimeScale());
  D3DCreateHooks hooks{};
  hooks.refuse = RefuseDuringRun;
  int runs = 0;
  for (const D3DStartStep step : {D3DStartStep::kLibrary, D3DStartStep::kDirectDraw, D3DStartStep::kDirect3D,
                                  D3DStartStep::kDevice}) {
    for (const int times : counts) {
      const std::string name = std::string(StepName(step)) + " refused " + std::to_string(times) + " time(s)";
      SCOPED_TRACE(name);
      std::vector<Made> made;
      int whole = -1;
      made.push_back({"before the loss", LoadSheet(1, &whole) == 0 ? whole : -1, Sheet, 0});
      ASSERT_NE(-1, made.back().handle);
      g_refusal = RefusalRun{};
      g_refusal.step = step;
      g_refusal.remaining = times;
      G_D3D_SetCreateHooks(&hooks);
      SetMessagePassHook(CountRefusalPass);
      ++g_refusal.attempt;
      const int first = RecoverLostDevice();
      if (g_refusal.remaining == 0 && g_refusal.allowedAt == 0) g_refusal.allowedAt = GetTickCount();
      ++g_refusal.attempt;
      EXPECT_EQ(1, g_refusal.refused) << "the step was not met";
      EXPECT_EQ(-1, first) << "a recovery without a device reported success";
      std::string faults;
      bool loadedWhileAwaited = false;
      int activationsAfter = 0;  // refused attempts after which a new loss was sent
      DWORD backAt = 0;
      Bytes kept;
      for (const DWORD start = GetTickCount(); backAt == 0 && GetTickCount() - start < runBound;) {
        const GraphicsSystemState& g = GraphicsSystem();
        const bool device = g.direct3DInUse && G_D3D_TextureCalls() != nullptr;
        if (!device && !g.deviceAwaited && faults.empty()) faults = "no device, and none awaited";
        if (g.deviceAwaited && !loadedWhileAwaited) {
          loadedWhileAwaited = true;
          int h = -1;
          made.push_back({"loaded while awaited", LoadSheet(1, &h) == 0 ? h : -1, Sheet, 0});
          SetAsyncLoadSwitch(1);
          int b = -1;
          made.push_back({"loaded while awaited on a loader thread", LoadSheet(1, &b, &kept) == 0 ? b : -1, Sheet, 0});
          SetAsyncLoadSwitch(0);
        }
        if (device && !g.deviceAwaited && g_refusal.remaining == 0 && GetAsyncLoadJobCount() == 0) {
          backAt = GetTickCount();
          break;
        }
        // The window system may take the focus (Xvfb runs no window manager, and other
        // programs share the display): the window is given it back.
        if (!SystemState().active) PostMessageA(RunningEngine::Window(), WM_ACTIVATE, WA_ACTIVE, 0);
        // After each refused retry (the even attempts), a new loss and activation.
        if (g_refusal.remaining > 0 && g_refusal.refused % 2 == 0 && activationsAfter < g_refusal.refused) {
          activationsAfter = g_refusal.refused;
          SendMessageA(RunningEngine::Window(), WM_ACTIVATE, WA_INACTIVE, 0);
          PostMessageA(RunningEngine::Window(), WM_ACTIVATE, WA_ACTIVE, 0);
        }
        ProcessEngineMessages();
        Sleep(5);
      }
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
      EXPECT_LE(g_refusal.askedAt - g_refusal.allowedAt, backBound) << "the device was asked for again too late";
      EXPECT_TRUE(loadedWhileAwaited);
      for (const Made& m : made) EXPECT_NE(-1, m.handle) << m.what << ": the load failed";
      for (int i = 0; i < int(made.size()); ++i) ExpectDrawn(made[size_t(i)], i, name, true);
      for (const Made& m : made)
        if (m.handle != -1) DeleteGraphicHandle(m.handle);
      ++runs;
      if (HasFatalFailure()) return;
    }
  }
  std::printf("%d refusal runs\n", runs);
}

}  // namespace

// The message pump and the window procedure under Wine, on one engine started for the
// suite: five messages per pass, WM_QUIT, calls from other threads, the order of the
// per-frame services, the activation queue, and a table of sent messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/main_window.h"
#include "engine/system/message_pump.h"
#include "engine/system/screen_settings.h"
#include "tests/system/engine_test_env.h"

namespace {

constexpr UINT kProbe = WM_APP + 7;

std::atomic<int> g_probes{0};
intptr_t CountProbes(void*, unsigned message, uintptr_t, intptr_t) {
  if (message == kProbe) ++g_probes;
  return 0;
}

std::atomic<int> g_activations{0};
std::atomic<int> g_lastActive{-1};
void CountActivation(int active, void*) {
  ++g_activations;
  g_lastActive = active;
}

// Reactivates the window from another thread after `delayMs` unless cancelled; keeps
// a deactivating test from hanging the pump.
class Reactivator {
 public:
  Reactivator(HWND window, int delayMs) : window_(window) {
    thread_ = std::thread([this, delayMs] {
      for (int waited = 0; waited < delayMs && !cancel_; waited += 5) Sleep(5);
      if (!cancel_) PostMessageA(window_, WM_ACTIVATE, WA_ACTIVE, 0);
    });
  }
  ~Reactivator() {
    cancel_ = true;
    thread_.join();
  }

 private:
  HWND window_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

class MessagePump : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new EngineTestDir;
    PrepareWindowedStart("KvPump");
    ASSERT_EQ(InitEngine(), 0);
    SystemState().messageHook = CountProbes;
    SystemState().activationCallback = CountActivation;
  }
  static void TearDownTestSuite() {
    SystemState().messageHook = nullptr;
    SystemState().activationCallback = nullptr;
    EndEngine();
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Drain whatever start-up left queued.
    for (int i = 0; i < 20 && ProcessEngineMessages() == 0; ++i) {
    }
    g_probes = 0;
    g_activations = 0;
    ASSERT_EQ(SystemState().quit, 0);
    ASSERT_EQ(SystemState().active, 1);
  }
  static HWND Window() { return static_cast<HWND>(SystemState().window); }
  static EngineTestDir* dir_;
};
EngineTestDir* MessagePump::dir_ = nullptr;

TEST_F(MessagePump, FiveMessagesPerPass) {
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(PostMessageA(Window(), kProbe, i, 0));
  EXPECT_EQ(ProcessEngineMessages(), 0);
  EXPECT_EQ(g_probes.load(), 5);
  EXPECT_EQ(ProcessEngineMessages(), 0);
  EXPECT_EQ(g_probes.load(), 6);
}

TEST_F(MessagePump, AnotherThreadRunsOnePassAndReturns) {
  // Inactive: the main thread would wait here; another thread only makes one pass.
  SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_EQ(SystemState().active, 0);
  std::atomic<int> result{99};
  std::thread other([&] { result = ProcessEngineMessages(); });
  DWORD waited = 0;
  while (result == 99 && waited < 10000) {
    Sleep(10);
    waited += 10;
  }
  bool returned = result != 99;
  SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  other.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(SystemState().active, 1);
}

TEST_F(MessagePump, InactiveWaitEndsOnReactivation) {
  SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_EQ(SystemState().active, 0);
  EXPECT_EQ(ShouldWaitWhileInactive(), 1);
  Reactivator helper(Window(), 200);
  DWORD start = GetTickCount();
  EXPECT_EQ(ProcessEngineMessages(), 0);  // returns once the queued WM_ACTIVATE is handled
  EXPECT_GE(GetTickCount() - start, 150u);
  EXPECT_EQ(SystemState().active, 1);
  EXPECT_EQ(ShouldWaitWhileInactive(), 0);
}

std::vector<std::string> g_services;
int RecordRefillStreams() { return g_services.push_back("refillStreams"), 0; }
int RecordRefillRaw() { return g_services.push_back("refillRaw"), 0; }
int RecordRequests() { return g_services.push_back("mainThreadRequests"), 0; }
int RecordMusic() { return g_services.push_back("pollMusic"), 0; }
int RecordKeyboard(int pumpFirst) { return g_services.push_back("keyboard" + std::to_string(pumpFirst)), 0; }
int RecordVibration() { return g_services.push_back("vibration"), 0; }
int RecordNetwork(int flag) { return g_services.push_back("network" + std::to_string(flag)), 0; }
int RecordKeyInput() {
  // A pass nested in key input pumps and runs the other services (left out of the order
  // under test), never key input again.
  static int depth = 0;
  static bool reentered = false;
  if (depth > 0) {
    reentered = true;
    return 0;
  }
  ++depth;
  reentered = false;
  const size_t before = g_services.size();
  const int result = ProcessWindowMessages();
  g_services.resize(before);
  --depth;
  g_services.push_back(reentered ? "keyInput re-entered" : result == 0 ? "keyInput" : "keyInput?");
  return 0;
}

TEST_F(MessagePump, PerFrameServicesRunInOrder) {
  FrameServiceTable& table = FrameServices();
  table = FrameServiceTable{RecordRefillStreams, RecordRefillRaw, RecordRequests, RecordMusic, RecordKeyboard,
                            RecordVibration,     RecordNetwork,   RecordKeyInput, table.refreshMovieOverlays};
  int processors = SystemState().processorCount;
  SystemState().processorCount = 1;  // one processor: the stream refills run in the pass
  g_services.clear();
  EXPECT_EQ(ProcessEngineMessages(), 0);
  std::vector<std::string> onOne = g_services;
  SystemState().processorCount = 2;
  g_services.clear();
  EXPECT_EQ(ProcessEngineMessages(), 0);
  std::vector<std::string> onTwo = g_services;
  SystemState().processorCount = processors;
  ResetFrameServices();
  EXPECT_EQ(onOne, (std::vector<std::string>{"refillStreams", "refillRaw", "mainThreadRequests", "pollMusic", "keyboard0",
                                             "vibration", "network1", "keyInput"}));
  EXPECT_EQ(onTwo, (std::vector<std::string>{"mainThreadRequests", "pollMusic", "keyboard0", "vibration", "network1",
                                             "keyInput"}));
}

TEST_F(MessagePump, ActivationChangesDuringAPassAreNotLost) {
  // 513 changes sent from another thread arrive at the first peek of one pass: 512 are
  // queued, the 513th is handled at once, and the queue is drained after the pump.
  std::thread sender([] {
    for (int i = 0; i < 513; ++i) SendNotifyMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  });
  sender.join();
  EXPECT_EQ(ProcessEngineMessages(), 0);
  EXPECT_EQ(g_activations.load(), 513);
  EXPECT_EQ(g_lastActive.load(), 1);
  EXPECT_EQ(SystemState().activation.count, 0);
}

TEST_F(MessagePump, ActivateAppOnlyReportsDeactivation) {
  SendMessageA(Window(), WM_ACTIVATEAPP, 1, 0);  // never reaches the engine's handling
  EXPECT_EQ(SystemState().active, 1);
  SendMessageA(Window(), WM_ACTIVATEAPP, 0, 0);  // handled: the window is inactive
  EXPECT_EQ(SystemState().active, 0);
  SendMessageA(Window(), WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(SystemState().active, 0);
  EXPECT_EQ(g_activations.load(), 0);  // the callback hears WM_ACTIVATE only
  SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(SystemState().active, 1);
  EXPECT_EQ(g_activations.load(), 1);
}

TEST_F(MessagePump, WheelCountsAndRefusedSystemCommands) {
  EngineSystemState& s = SystemState();
  int wheel = s.wheel, hwheel = s.hwheel;
  SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
  SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  SendMessageA(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, 0), 0);  // a zero delta counts down
  EXPECT_EQ(s.wheel - wheel, 0);
  SendMessageA(Window(), WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(s.hwheel - hwheel, 1);
  EXPECT_EQ(SendMessageA(Window(), WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
  EXPECT_EQ(SendMessageA(Window(), WM_SYSCOMMAND, SC_MONITORPOWER, 2), 1);
}

TEST_F(MessagePump, SizingKeepsTheAspectRatio) {
  EngineSystemState& s = SystemState();
  RECT outer, client;
  GetWindowRect(Window(), &outer);
  GetClientRect(Window(), &client);
  int fw = (outer.right - outer.left) - client.right, fh = (outer.bottom - outer.top) - client.bottom;
  struct Case {
    int edge;
    int w, h;          // proposed client size
    int wantW, wantH;  // client size after the rule
  } cases[] = {
      {WMSZ_RIGHT, 800, 100, 800, 600},   {WMSZ_LEFT, 320, 900, 320, 240},      {WMSZ_BOTTOM, 50, 360, 480, 360},
      {WMSZ_TOP, 900, 300, 400, 300},      {WMSZ_BOTTOMRIGHT, 700, 300, 700, 525}, {WMSZ_TOPLEFT, 100, 600, 800, 600},
      {WMSZ_RIGHT, 60, 60, 170, 128},      {WMSZ_BOTTOMLEFT, 10, 10, 170, 128},
  };
  for (const Case& c : cases) {
    RECT r{100, 100, 100 + fw + c.w, 100 + fh + c.h};
    SendMessageA(Window(), WM_SIZING, c.edge, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.right - r.left - fw, c.wantW) << "edge " << c.edge;
    EXPECT_EQ(r.bottom - r.top - fh, c.wantH) << "edge " << c.edge;
    EXPECT_DOUBLE_EQ(s.scaleX, (c.wantW < 170 || c.wantH == 128) ? 170.0 / 640 : c.wantW / 640.0) << "edge " << c.edge;
  }
  s.scaleX = s.scaleY = 1.0;
}

TEST_F(MessagePump, DisplayChangeToTwentyFourBitsClosesOnce) {
  EngineSystemState& s = SystemState();
  dir_->ClearPieces();
  SendMessageA(Window(), WM_DISPLAYCHANGE, 24, MAKELPARAM(640, 480));
  SendMessageA(Window(), WM_DISPLAYCHANGE, 24, MAKELPARAM(640, 480));
  EXPECT_EQ(s.closePosted, 1);
  EXPECT_EQ(s.displayChanged, 0);
  MSG msg;
  int closes = 0;
  while (PeekMessageA(&msg, Window(), WM_CLOSE, WM_CLOSE, PM_REMOVE)) ++closes;
  EXPECT_EQ(closes, 1);
  s.closePosted = 0;
  const std::string pieces = dir_->Pieces();
  EXPECT_EQ(FindInOrder(pieces, {"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n",
                                 "またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\r\n"}),
            -1)
      << pieces;
  // Same mode: nothing happens. A larger 32-bit desktop is followed.
  SendMessageA(Window(), WM_DISPLAYCHANGE, 16, MAKELPARAM(640, 480));
  EXPECT_EQ(s.closePosted, 0);
  EXPECT_EQ(s.displayChanged, 0);
  SendMessageA(Window(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  EXPECT_EQ(s.closePosted, 0);
  EXPECT_EQ(s.displayChanged, 1);
  s.displayChanged = 0;
}

TEST_F(MessagePump, CursorClipUsesHalfOpenClientRectangle) {
  EngineSystemState& s = SystemState();
  RECT client;
  GetClientScreenRect(&client);
  s.cursorClipSetting = 1;
  // On the right edge (x == right) the cursor is outside: no clip.
  SetCursorPos(client.right, client.top + 10);
  ProcessEngineMessages();
  EXPECT_EQ(s.cursorClipped, 0);
  // On the top-left pixel it is inside.
  SetCursorPos(client.left, client.top);
  ProcessEngineMessages();
  EXPECT_EQ(s.cursorClipped, 1);
  ClipCursor(nullptr);
  s.cursorClipped = 0;
  s.cursorClipSetting = 0;
}

TEST_F(MessagePump, ResumedLoaderThreadWithoutJobsSuspendsItselfAgain) {
  EngineSystemState& s = SystemState();
  ASSERT_EQ(CountRunningLoaderThreads(), 0);
  int before[kLoaderThreadCount];
  for (int i = 0; i < kLoaderThreadCount; ++i) before[i] = s.loaders[i].suspendedSince;
  Sleep(20);
  // All slots suspended since start-up; the first, created first, has waited longest.
  ResumeLoaderThread(0);
  for (int i = 0; i < 200 && !(s.loaders[0].suspended && CountRunningLoaderThreads() == 0); ++i) Sleep(5);
  EXPECT_EQ(CountRunningLoaderThreads(), 0);
  EXPECT_EQ(s.loaders[0].suspended, 1);
  EXPECT_NE(s.loaders[0].suspendedSince, before[0]);
  for (int i = 1; i < kLoaderThreadCount; ++i) EXPECT_EQ(s.loaders[i].suspendedSince, before[i]) << i;
  // Once the thread has suspended itself, its suspend count is 1 again.
  for (int i = 0; i < 200; ++i) {
    DWORD count = SuspendThread(static_cast<HANDLE>(s.loaders[0].thread));
    ResumeThread(static_cast<HANDLE>(s.loaders[0].thread));
    if (count == 1) break;
    Sleep(5);
  }
  EXPECT_EQ(s.loaders[0].exited, 0);
}

// ---- a loader thread's pass ----------------------------------------------------------

std::atomic<DWORD> g_mainThread{0};
std::atomic<int> g_onMain{0}, g_elsewhere{0};
// Every WM_ACTIVATE the window procedure receives, the window system's own included.
std::atomic<int> g_received{0};
// What each thread was doing, for the note of a stall: the sender's count, the tick at
// which the main thread's current pass began (0 outside one), the latest WM_ACTIVATE
// and the activation queue's length as it arrived, and the load job's latest pass.
std::atomic<int> g_sent{0};
std::atomic<DWORD> g_mainPassSince{0}, g_lastActivateTick{0}, g_lastLoaderPassTick{0};
std::atomic<int> g_queuedAtLastActivate{0};
intptr_t CountActivateMessages(void*, unsigned message, uintptr_t, intptr_t) {
  if (message != WM_ACTIVATE) return 0;
  ++g_received;
  g_lastActivateTick = GetTickCount();
  g_queuedAtLastActivate = SystemState().activation.count;
  return 0;
}
// Every change handled is progress: the main thread may handle thousands of them inside
// one pass (its message peek serves every sent message waiting), so the pass's own end
// is no measure of whether it moves.
void CountActivationByThread(int, void*) {
  ++(GetCurrentThreadId() == g_mainThread.load() ? g_onMain : g_elsewhere);
  NoteProgress();
}

std::atomic<bool> g_stopPumping{false};
std::atomic<int> g_loaderPasses{0};

std::string MillisecondsAgo(DWORD tick) {
  return tick == 0 ? "never" : std::to_string(GetTickCount() - tick) + " ms ago";
}
// Which thread waited on what when the activations stopped moving.
std::string ActivationThreadsState() {
  const DWORD passSince = g_mainPassSince.load();
  return "main thread " +
         (passSince != 0 ? "inside one message pass for " + std::to_string(GetTickCount() - passSince) + " ms"
                         : std::string("between its passes")) +
         ", WM_ACTIVATE received " + std::to_string(g_received.load()) + " (the latest " +
         MillisecondsAgo(g_lastActivateTick.load()) + ", " + std::to_string(g_queuedAtLastActivate.load()) +
         " queued then), handled on the main thread " + std::to_string(g_onMain.load()) + ", elsewhere " +
         std::to_string(g_elsewhere.load()) + "; sender thread: sent " + std::to_string(g_sent.load()) +
         "; loader thread: " + std::to_string(g_loaderPasses.load()) + " passes of its own messages (the latest " +
         MillisecondsAgo(g_lastLoaderPassTick.load()) + ")";
}
// What the waiting side sees while a queued job has made no pass yet: whether a thread
// took it, and the wake-up counts.
std::string LoaderWakeState(const AsyncLoadJob* job, DWORD waitedMs) {
  EnterAsyncLoadLock();
  const EngineSystemState& s = SystemState();
  int suspended = 0, busy = 0;
  for (const LoaderThreadSlot& slot : s.loaders) {
    suspended += slot.thread && slot.suspended;
    busy += slot.busy != 0;
  }
  std::string text = "waited " + std::to_string(waitedMs) + " ms; the job ";
  if (job->started) {
    const LoaderThreadSlot& taker = s.loaders[job->thread];
    text += "taken by thread " + std::to_string(job->thread) + " (suspended " + std::to_string(taker.suspended) +
            ", waiting " + std::to_string(taker.waiting) + ")";
  } else {
    text += "not taken";
  }
  text += "; running " + std::to_string(s.loaderRunning) + " of " + std::to_string(s.loaderMaxRunning) +
          ", suspended " + std::to_string(suspended) + ", busy " + std::to_string(busy);
  LeaveAsyncLoadLock();
  return text;
}

// A load job that serves its own messages while it waits, as the MP3 conversion does.
int PumpUntilStopped(AsyncLoadJob*) {
  while (!g_stopPumping.load()) {
    ProcessWindowMessages();
    ++g_loaderPasses;
    g_lastLoaderPassTick = GetTickCount();
  }
  return 0;
}

// Activation changes arrive while the main thread makes its passes and a load job makes
// passes of its own on a loader thread: every change is handled once, on the main
// thread, and the run ends (with DirectInput running, whose re-acquisition the
// activation handling calls). Run in a child copy with a time limit, so that a deadlock
// fails the test instead of hanging it.
TEST(MessagePumpLoaderThread, ActivationsAreHandledOnceOnTheMainThreadOnly) {
  constexpr int kActivations = 3000;
  if (std::getenv("KORVEX_LOADER_PASS_CHILD")) {
    WatchForAStall(ActivationThreadsState);
    NoteStep("InitEngine");
    PrepareWindowedStart("KvLoaderPass");
    // Hidden: the window system activates no hidden window, so every change counted is
    // one of those sent below.
    SystemState().hiddenWindow = 1;
    SystemState().runWhileInactive = 1;  // a hidden window is not the active one
    if (InitEngine() != 0) ExitProcess(3);
    for (int i = 0; i < 20; ++i) ProcessEngineMessages();  // what start-up left queued
    g_mainThread = GetCurrentThreadId();
    SystemState().activationCallback = CountActivationByThread;
    SystemState().messageHook = CountActivateMessages;
    const std::string firstPass = "the load job's first pass";
    NoteStep(firstPass);
    const AsyncLoadJob* job = QueueTestLoadJob(PumpUntilStopped);
    // Bounded by the stall watch; the note says whether the job's thread was woken at all.
    for (const DWORD start = GetTickCount(); g_loaderPasses.load() == 0;) {
      Sleep(500);
      NoteWithinStep(firstPass, LoaderWakeState(job, GetTickCount() - start));
    }
    HWND window = static_cast<HWND>(SystemState().window);
    std::thread sender([window] {
      for (int i = 0; i < kActivations; ++i) {
        SendNotifyMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0);
        ++g_sent;
      }
    });
    // Until every change is handled, or the handling stops moving for kStallMs.
    const DWORD sendStart = GetTickCount();
    int passes = 0;
    DWORD longestPassMs = 0;
    for (int handled = -1; g_onMain + g_elsewhere < kActivations || SystemState().activation.count > 0;) {
      const DWORD passStart = GetTickCount();
      g_mainPassSince = passStart | 1;  // never 0, which means outside a pass
      ProcessEngineMessages();
      g_mainPassSince = 0;
      ++passes;
      longestPassMs = std::max<DWORD>(longestPassMs, GetTickCount() - passStart);
      if (g_onMain + g_elsewhere == handled) continue;
      handled = g_onMain + g_elsewhere;
      NoteStep("activations handled: " + std::to_string(handled));
    }
    NoteStep("the sender ends");
    sender.join();
    for (int i = 0; i < 10; ++i) ProcessEngineMessages();  // nothing more may come
    g_stopPumping = true;
    SystemState().activationCallback = nullptr;
    SystemState().messageHook = nullptr;
    NoteStep("EndEngine");
    EndEngine();
    std::ofstream("activations.txt") << g_received.load() << " " << g_onMain.load() << " " << g_elsewhere.load() << " "
                                     << g_loaderPasses.load() << " " << passes << " " << longestPassMs << " "
                                     << GetTickCount() - sendStart;
    ExitProcess(0);
  }
  EngineTestDir dir;
  const ChildRun run =
      RunChildCopyWithin("MessagePumpLoaderThread.*", "KORVEX_LOADER_PASS_CHILD", dir.Folder().string(), 900000);
  const std::string progress = ReadText(dir.Folder() / "progress.txt");
  ASSERT_NE(run.endTick, 0u) << "the child did not end within 900 s, at: " << progress;
  ASSERT_NE(run.code, 9u) << "no step and no activation handled for " << kStallMs << " ms at: " << progress;
  ASSERT_EQ(run.code, 0u) << progress << "\n" << dir.LogFile();
  std::ifstream counts(dir.Folder() / "activations.txt");
  int received = -1, onMain = -1, elsewhere = -1, passes = -1, mainPasses = -1, longestPassMs = -1, handlingMs = -1;
  counts >> received >> onMain >> elsewhere >> passes >> mainPasses >> longestPassMs >> handlingMs;
  std::printf(
      "WM_ACTIVATE received %d; handled on the main thread %d, elsewhere %d, in %d ms over %d passes of the main "
      "thread (the longest %d ms); loader-thread passes %d\n",
      received, onMain, elsewhere, handlingMs, mainPasses, longestPassMs, passes);
  EXPECT_GE(received, kActivations);
  EXPECT_EQ(onMain, received);  // each once
  EXPECT_EQ(elsewhere, 0);
  EXPECT_GT(passes, 0);
}

// Last: these end the window.
TEST_F(MessagePump, QuitMessageEndsAndStays) {
  PostQuitMessage(0);
  EXPECT_EQ(ProcessEngineMessages(), -1);
  EXPECT_EQ(ProcessEngineMessages(), -1);
  EXPECT_EQ(GetQuitFlag(), 1);
}

TEST(MessagePumpClose, CloseFromTheUserEndsTheLoop) {
  EngineTestDir dir;
  PrepareWindowedStart("KvClose");
  ASSERT_EQ(InitEngine(), 0);
  HWND window = static_cast<HWND>(SystemState().window);
  PostMessageA(window, WM_CLOSE, 0, 0);
  int result = 0;
  for (int i = 0; i < 20 && result == 0; ++i) result = ProcessEngineMessages();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(SystemState().windowDestroyed, 1);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(FindInOrder(dir.LogFile(), {"ウインドウを閉じようとしています\r\n", "ウインドウが破棄されようとしています\r\n",
                                        "ソフトを終了する準備が整いました\r\n"}),
            -1);
}

}  // namespace

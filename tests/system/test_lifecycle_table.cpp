// The engine's lifecycle by table, each case in a child copy of this program with a
// time limit (a hang fails the case instead of the program):
//  - InitEngine / EndEngine cycles back to back, while other threads go in and out of
//    the API lock through ProcessEngineMessages, and with graphics and sound started
//    and no thread besides the engine's own; every cycle's loader threads are gone
//    when its EndEngine returns;
//  - a fatal error at each point of a table (start-up, key input, activation handling,
//    a load refused by a full job table under the creator's locks and without, a load
//    job on a loader thread), with the user's screen saver off and on: the process ends
//    promptly with -1, well inside the fatal exit's time limit, after the shut-down's
//    end where the engine had started, and the user's setting is as it was.
#include <windows.h>

#include <gtest/gtest.h>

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
#include "engine/system/message_pump.h"
#include "engine/system/startup.h"
#include "tests/support/slow_loader_thread_end.h"
#include "tests/system/engine_test_env.h"

namespace {

constexpr DWORD kFatalCode = 0xFFFFFFFFu;
// Well inside the fatal exit's 10 s limit: a shut-down that waits for anything hits it.
constexpr DWORD kPromptMs = 5000;
const char kTestFatal[] = "テスト用の致命的なエラーです";
const char kTimeLimitLine[] = "終了処理が時間内に終わらなかったため強制終了します";

// ---- InitEngine / EndEngine cycles -------------------------------------------------------

constexpr DWORD kChildLimitMs = 900000;

// One way of running the cycles: `lockUsers` other threads go in and out of the API
// lock through ProcessEngineMessages at every moment; `withDevices` starts graphics and
// sound too (their threads and the loader threads then are the only others). Cycles
// with the devices take seconds each, so they are fewer.
struct CyclesCase {
  const char* name;
  int lockUsers;
  bool withDevices;
  int cycles;
};

const CyclesCase kCyclesCases[] = {
    {"ThreeApiLockUsers", 3, false, 30},
    {"EngineThreadsOnly", 0, false, 30},
    {"EngineThreadsOnlyWithDevices", 0, true, 8},
};

// The cycles' child: each end is followed by the next start at once.
[[noreturn]] void RunCyclesChild(const CyclesCase& c) {
  PrepareWindowedStart("KvCycles");
  if (c.withDevices) {
    SystemState().noGraphics = 0;
    SystemState().noSound = 0;
  }
  SystemState().runWhileInactive = 1;  // the display may give the window no focus
  WatchForAStall();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> users;
  for (int t = 0; t < c.lockUsers; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        ProcessEngineMessages();
        ++calls;
      }
    });
  }
  for (int cycle = 0; cycle < c.cycles; ++cycle) {
    NoteStep("cycle " + std::to_string(cycle) + ": InitEngine");
    if (InitEngine() != 0) ExitProcess(10);
    const std::vector<DWORD> loaderThreads = LoaderThreadIds();
    for (int frame = 0; frame < 3; ++frame) ProcessEngineMessages();
    NoteStep("cycle " + std::to_string(cycle) + ": EndEngine");
    EndEngine();
    if (const int running = CountStillRunning(loaderThreads)) {
      NoteStep("cycle " + std::to_string(cycle) + ": " + std::to_string(running) +
               " loader thread(s) still running after EndEngine returned");
      ExitProcess(12);
    }
  }
  NoteStep("the other threads end");
  stop = true;
  for (auto& user : users) user.join();
  NoteStep(std::to_string(c.cycles) + " cycles, " + std::to_string(calls.load()) + " calls from other threads");
  ExitProcess(0);
}

class LifecycleCycles : public ::testing::TestWithParam<CyclesCase> {};

TEST_P(LifecycleCycles, BackToBack) {
  if (const char* child = std::getenv("KORVEX_CYCLES_CHILD")) {
    for (const CyclesCase& c : kCyclesCases) {
      if (std::string(child) == c.name) RunCyclesChild(c);
    }
    ExitProcess(11);
  }
  EngineTestDir dir;
  const DWORD start = GetTickCount();
  const std::string filter = std::string("*LifecycleCycles.BackToBack/") + GetParam().name;
  const ChildRun run =
      RunChildCopyWithin(filter, "KORVEX_CYCLES_CHILD", dir.Folder().string(), kChildLimitMs, GetParam().name);
  const std::string progress = ReadText(dir.Folder() / "progress.txt");
  std::printf("%s; %lu ms\n", progress.c_str(), static_cast<unsigned long>(GetTickCount() - start));
  EXPECT_NE(run.endTick, 0u) << "still running after " << kChildLimitMs / 1000 << " s at: " << progress;
  EXPECT_NE(run.code, 9u) << "stuck for " << kStallMs << " ms at: " << progress;
  EXPECT_EQ(run.code, 0u) << progress << "\n" << dir.LogFile();
}

INSTANTIATE_TEST_SUITE_P(Table, LifecycleCycles, ::testing::ValuesIn(kCyclesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- public calls from a second thread ---------------------------------------------------

// What the main thread does while a second thread makes its calls.
enum class MainThreadState { InProcessEngineMessages, BlockedInItsOwnWait, Idle };

struct SecondThreadCase {
  const char* name;
  MainThreadState main;
};

const SecondThreadCase kSecondThreadCases[] = {
    {"MainInProcessEngineMessages", MainThreadState::InProcessEngineMessages},
    {"MainBlockedInItsOwnWait", MainThreadState::BlockedInItsOwnWait},
    {"MainIdle", MainThreadState::Idle},
};

// Each call from the second thread returns (or refuses) within this.
constexpr DWORD kSecondThreadCallMs = 5000;
const char kRefusedEndLine[] = "EndEngine が InitEngine を呼んだスレッド以外から呼ばれたため終了処理を行いません";

// A public call from the second thread and the result it must give.
struct SecondThreadCall {
  const char* name;
  int (*call)();
  int expected;
};

int SecondInitEngine() { return InitEngine(); }
int SecondEndEngine() { return EndEngine(); }
int SecondProcessEngineMessages() { return ProcessEngineMessages(); }
int SecondLoadSound() { return LoadSoundFile("never_read.wav", 1, -1); }
int SecondGraphicSize() {
  int w = 0, h = 0;
  return GetGraphicSize(-1, &w, &h);
}
int SecondDeleteGraphic() { return DeleteGraphicHandle(-1); }
int SecondQuitFlag() { return GetQuitFlag(); }
int SecondJobCount() { return GetAsyncLoadJobCount(); }

const SecondThreadCall kSecondThreadCalls[] = {
    {"ProcessEngineMessages", SecondProcessEngineMessages, 0},
    {"InitEngine", SecondInitEngine, 0},  // already running: nothing to do
    {"EndEngine", SecondEndEngine, -1},   // the window's thread ends the engine
    {"ProcessEngineMessages after EndEngine", SecondProcessEngineMessages, 0},
    {"LoadSoundFile", SecondLoadSound, -1},
    {"GetGraphicSize", SecondGraphicSize, -1},
    {"DeleteGraphicHandle", SecondDeleteGraphic, -1},
    {"GetQuitFlag", SecondQuitFlag, 0},
    {"GetAsyncLoadJobCount", SecondJobCount, 0},
    {"EndEngine again", SecondEndEngine, -1},
};

// The child: the second thread makes every call in turn while the main thread stays in
// its state; a call that does not come back within the bound ends the child (code 20)
// naming it, a wrong result too (21). Then the main thread ends the engine itself.
[[noreturn]] void RunSecondThreadChild(const SecondThreadCase& c) {
  PrepareWindowedStart("KvSecondThread");
  SystemState().runWhileInactive = 1;  // the display may give the window no focus
  if (InitEngine() != 0) ExitProcess(3);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> current{-1};
  std::atomic<DWORD> callStart{0};
  std::atomic<int> wrong{-1};
  std::thread second([&] {
    for (int i = 0; i < static_cast<int>(sizeof(kSecondThreadCalls) / sizeof(kSecondThreadCalls[0])); ++i) {
      callStart = GetTickCount();
      current = i;
      if (kSecondThreadCalls[i].call() != kSecondThreadCalls[i].expected && wrong.load() < 0) wrong = i;
    }
    current = -2;
    SetEvent(done);
  });
  // A call that overstays its bound ends the child from here, whatever the main thread does.
  std::thread watch([&] {
    while (current.load() != -2) {
      Sleep(20);
      const int i = current.load();
      if (i >= 0 && GetTickCount() - callStart.load() > kSecondThreadCallMs) {
        NoteStep(std::string("the second thread's ") + kSecondThreadCalls[i].name + " did not come back");
        ExitProcess(20);
      }
    }
  });
  switch (c.main) {
    case MainThreadState::InProcessEngineMessages:
      while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0) ProcessEngineMessages();
      break;
    case MainThreadState::BlockedInItsOwnWait:
      WaitForSingleObject(done, INFINITE);
      break;
    case MainThreadState::Idle:
      while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0) Sleep(5);
      break;
  }
  second.join();
  watch.join();
  CloseHandle(done);
  if (wrong.load() >= 0) {
    NoteStep(std::string("the second thread's ") + kSecondThreadCalls[wrong.load()].name + " gave a wrong result");
    ExitProcess(21);
  }
  NoteStep("the main thread's EndEngine");
  const std::vector<DWORD> loaderThreads = LoaderThreadIds();
  if (EndEngine() != 0) ExitProcess(22);
  if (CountStillRunning(loaderThreads) != 0) ExitProcess(12);
  NoteStep("ended");
  ExitProcess(0);
}

class SecondThreadCalls : public ::testing::TestWithParam<SecondThreadCase> {};

TEST_P(SecondThreadCalls, EachReturnsWithinItsBoundAndTheMainThreadEndsCleanly) {
  if (const char* child = std::getenv("KORVEX_SECOND_THREAD_CHILD")) {
    for (const SecondThreadCase& c : kSecondThreadCases) {
      if (std::string(child) == c.name) RunSecondThreadChild(c);
    }
    ExitProcess(11);
  }
  EngineTestDir dir;
  const std::string filter = std::string("*SecondThreadCalls.*/") + GetParam().name;
  const ChildRun run =
      RunChildCopyWithin(filter, "KORVEX_SECOND_THREAD_CHILD", dir.Folder().string(), 60000, GetParam().name);
  const std::string progress = ReadText(dir.Folder() / "progress.txt");
  const std::string log = dir.LogFile();
  ASSERT_NE(run.endTick, 0u) << "still running after 60 s at: " << progress;
  EXPECT_EQ(run.code, 0u) << progress << "\n" << log;
  // Both refusals are logged, and the main thread's own end ran to the memory dump.
  EXPECT_EQ(FindInOrder(log, {kRefusedEndLine, kRefusedEndLine, "ウインドウが破棄されようとしています\r\n",
                              "ＣＯＭを終了... 完了\r\n", "Alloc memory dump\r\n", "\tTotal size:"}),
            -1)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Table, SecondThreadCalls, ::testing::ValuesIn(kSecondThreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- fatal errors by table -----------------------------------------------------------------

// The child notes the clock just before the fatal error; the parent measures to the end.
void NoteFatalStart() { std::ofstream("fatal_tick.txt") << GetTickCount(); }

[[noreturn]] void RaiseTestFatal() {
  NoteFatalStart();
  ExitOnFatalError(kTestFatal);
}

// Frames until the process ends (a fatal error on another thread hands the shut-down
// to this one); a loop that runs out ends the child with a code of its own.
[[noreturn]] void RunFramesUntilTheEnd() {
  for (int frame = 0; frame < 3000; ++frame) {
    ProcessEngineMessages();
    Sleep(5);
  }
  ExitProcess(7);
}

void StartOrLeave() {
  if (InitEngine() != 0) ExitProcess(3);
}

intptr_t FailOnCreate(void*, unsigned message, uintptr_t, intptr_t) {
  if (message == WM_CREATE) RaiseTestFatal();
  return 0;
}
intptr_t FailOnShow(void*, unsigned message, uintptr_t, intptr_t) {
  if (message == WM_SHOWWINDOW) RaiseTestFatal();
  return 0;
}

void StartFailingAtCreate() {
  SystemState().messageHook = FailOnCreate;
  InitEngine();
  ExitProcess(4);
}

void StartFailingAtShow() {
  SystemState().messageHook = FailOnShow;
  InitEngine();
  ExitProcess(4);
}

int FailingKeyInput() { RaiseTestFatal(); }

void FailInKeyInput() {
  StartOrLeave();
  FrameServices().processKeyInput = FailingKeyInput;
  ProcessEngineMessages();
  ExitProcess(4);
}

void FailingActivationCallback(int, void*) { RaiseTestFatal(); }

// Sent from another thread, the change arrives during the main thread's pass and is
// handled after its pump.
void FailInActivation() {
  StartOrLeave();
  SystemState().activationCallback = FailingActivationCallback;
  HWND window = static_cast<HWND>(SystemState().window);
  std::thread([window] { SendNotifyMessageA(window, WM_ACTIVATE, WA_ACTIVE, 0); }).join();
  RunFramesUntilTheEnd();
}

int NeverRun(AsyncLoadJob*) { return 0; }

// Fills the job table with jobs marked started, so no loader thread takes them; the
// shut-down frees them.
void FillTheJobTable() {
  EnterAsyncLoadLock();
  for (int i = GetAsyncLoadJobCount(); i < kAsyncJobTableSize; ++i) {
    AsyncLoadJob* job = AllocAsyncLoadJob(0);
    if (!job) ExitProcess(5);
    job->function = NeverRun;
    if (AddAsyncLoadJob(job) != 0) ExitProcess(5);
    job->started = 1;
  }
  LeaveAsyncLoadLock();
}

// A refused load is no end: the child goes on and raises its own fatal error, with no
// lock held. A fatal error for the full table itself would end the process under the
// creator's locks.
[[noreturn]] void ExpectRefusedThenFail(bool refused) {
  if (!refused) ExitProcess(6);
  RaiseTestFatal();
}

// One more job on the full table, added with no lock held: it must be refused.
[[noreturn]] void AddOneMoreThenFail() {
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  if (!job) ExitProcess(5);
  job->function = NeverRun;
  NoteFatalStart();
  ExpectRefusedThenFail(AddAsyncLoadJob(job) == -1);
}

void FullTableGraphicLoad() {
  SystemState().noGraphics = 0;
  SetUseHardwareRendering(0);
  StartOrLeave();
  SetAsyncLoadSwitch(1);
  FillTheJobTable();
  int handle = -1;
  NoteFatalStart();  // a load that ended the program itself would be timed from here
  ExpectRefusedThenFail(LoadDivGraphicFromFile("never_read.bmp", 1, 1, 1, 8, 8, &handle, 0) == -1);
}

void FullTableSoundLoad() {
  SystemState().noSound = 0;
  StartOrLeave();
  SetAsyncLoadSwitch(1);
  FillTheJobTable();
  NoteFatalStart();
  ExpectRefusedThenFail(LoadSoundFile("never_read.wav", 1, -1) == -1);
}

void FullTableBareAdd() {
  StartOrLeave();
  FillTheJobTable();
  AddOneMoreThenFail();
}

int FailingJob(AsyncLoadJob*) { RaiseTestFatal(); }

void FailInALoadJob() {
  StartOrLeave();
  QueueTestLoadJob(FailingJob);
  RunFramesUntilTheEnd();
}

// Waits until the main thread has filled the table (this job is one of its entries).
int AddToTheFullTableThenFail(AsyncLoadJob*) {
  for (int waited = 0; GetAsyncLoadJobCount() < kAsyncJobTableSize && waited < 10000; ++waited) Sleep(1);
  AddOneMoreThenFail();
}

void FullTableInALoadJob() {
  StartOrLeave();
  QueueTestLoadJob(AddToTheFullTableThenFail);
  FillTheJobTable();
  RunFramesUntilTheEnd();
}

// The job waits, on its loader thread, for EndEngine to begin and then fails: the end
// under way runs to its last step before the process ends with the fatal code.
int FailOnceTheEndBegins(AsyncLoadJob*) {
  while (!SystemState().engineEnding) Sleep(1);
  RaiseTestFatal();
}

void FailInALoadJobDuringEndEngine() {
  StartOrLeave();
  AsyncLoadJob* job = QueueTestLoadJob(FailOnceTheEndBegins);
  for (int waited = 0; !job->started && waited < 10000; ++waited) Sleep(1);
  if (!job->started) ExitProcess(6);
  EndEngine();
  ExitProcess(7);  // EndEngine ends the process after the end
}

struct FatalRow {
  const char* name;
  void (*run)();  // in the child; ends the process
  bool started;   // the engine had started: the shut-down runs to its end
};

const FatalRow kRows[] = {
    {"start-up: window created", StartFailingAtCreate, false},
    {"start-up: window shown", StartFailingAtShow, false},
    {"key input", FailInKeyInput, true},
    {"activation handling", FailInActivation, true},
    {"full job table: graphic load under the graphic and job locks", FullTableGraphicLoad, true},
    {"full job table: sound load under the sound and job locks", FullTableSoundLoad, true},
    {"full job table: no caller lock", FullTableBareAdd, true},
    {"load job on a loader thread", FailInALoadJob, true},
    {"full job table: add from a load job on a loader thread", FullTableInALoadJob, true},
    {"load job on a loader thread during EndEngine", FailInALoadJobDuringEndEngine, true},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

int ReadUserScreenSaver(const EngineTestDir& dir) {
  return ScreenSaverInANewProcess("LifecycleFatal.*", dir.Folder().string());
}

bool SetUserScreenSaver(const EngineTestDir& dir, int active) {
  return SetScreenSaverSetting(active) && ReadUserScreenSaver(dir) == active;
}

// One row with the user's setting `saver`: failures name the row and the setting.
void CheckRow(int index, int saver) {
  const FatalRow& row = kRows[index];
  const std::string what = std::string(row.name) + ", user's screen saver " + (saver ? "on" : "off");
  EngineTestDir dir;
  SetEnvironmentVariableA("KORVEX_FATAL_ROW", std::to_string(index).c_str());
  const ChildRun run = RunChildCopyWithin("LifecycleFatal.*", "KORVEX_FATAL_CHILD", dir.Folder().string(), 30000);
  SetEnvironmentVariableA("KORVEX_FATAL_ROW", nullptr);
  const std::string log = dir.LogFile();
  const std::string tick = ReadText(dir.Folder() / "fatal_tick.txt");
  EXPECT_EQ(run.code, kFatalCode) << what << "\n" << log;
  ASSERT_FALSE(tick.empty()) << what << ": the child did not reach its fatal error\n" << log;
  ASSERT_NE(run.endTick, 0u) << what << ": the child still ran after 30 s";
  const DWORD elapsed = run.endTick - static_cast<DWORD>(std::stoul(tick));
  std::printf("%-70s %5lu ms\n", what.c_str(), static_cast<unsigned long>(elapsed));
  EXPECT_LT(elapsed, kPromptMs) << what << ": from the fatal error to the end of the process, ms";
  EXPECT_EQ(log.find(kTimeLimitLine), std::string::npos) << what << "\n" << log;
  const std::string fatalLine = std::string(kTestFatal) + "\r\n";
  if (row.started) {
    // The shut-down's end: the window went, and the memory dump is the last step that logs.
    // (A loader thread's message may share its line with the main thread's pieces.)
    EXPECT_EQ(FindInOrder(log, {kTestFatal, "ウインドウが破棄されようとしています\r\n", "Alloc memory dump\r\n",
                                "\tTotal size:"}),
              -1)
        << what << "\n" << log;
  } else {
    // Before start-up has finished the shut-down has nothing to end: the error is the end.
    const size_t at = log.find(fatalLine);
    EXPECT_NE(at, std::string::npos) << what << "\n" << log;
    EXPECT_EQ(at == std::string::npos ? 0 : log.size() - at, fatalLine.size()) << what << "\n" << log;
  }
  const int after = ReadUserScreenSaver(dir);
  EXPECT_EQ(after, saver) << what;
  if (after != saver) SetUserScreenSaver(dir, saver);  // the next row starts from the user's setting
}

TEST(LifecycleFatal, AFatalErrorAtEachPointEndsPromptlyAndPutsTheScreenSaverBack) {
  ExitWithScreenSaverSettingWhenAsked();
  if (std::getenv("KORVEX_FATAL_CHILD")) {
    const int index = std::atoi(std::getenv("KORVEX_FATAL_ROW"));
    if (index < 0 || index >= kRowCount) ExitProcess(2);
    PrepareWindowedStart("KvFatalRow");
    SystemState().runWhileInactive = 1;  // the display may give the window no focus
    kRows[index].run();
    ExitProcess(8);
  }
  EngineTestDir dir;
  const int original = ReadUserScreenSaver(dir);
  ASSERT_NE(original, -1);
  for (int saver = 0; saver <= 1; ++saver) {
    ASSERT_TRUE(SetUserScreenSaver(dir, saver)) << "the user's screen saver cannot be set " << (saver ? "on" : "off");
    for (int index = 0; index < kRowCount; ++index) CheckRow(index, saver);
  }
  SetUserScreenSaver(dir, original);
}

}  // namespace

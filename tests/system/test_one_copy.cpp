// Copies of the program started together, and a program started in a folder whose name
// the ANSI code page cannot spell. Each copy is a child process running this program
// again, with the test's flag in its environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/log.h"
#include "tests/system/engine_test_env.h"

namespace {

constexpr DWORD kRanCode = 0, kRefusedCode = 3, kOtherFolderCode = 7, kNotRunCode = 0x7FFFFFFF;
// How long a copy may take to reach its check on a slow, loaded machine. Only a failing
// round waits this long for a copy that never ends.
constexpr DWORD kSlowestStartMs = 120000;

// Signals the named semaphore of the round once.
void Signal(const std::string& name) {
  if (HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name.c_str())) {
    ReleaseSemaphore(semaphore, 1, nullptr);
    CloseHandle(semaphore);
  }
}

// A copy of the program: says it is loaded and waits for the round's start, which lets
// every copy go at one instant (however slowly each was loaded), notes when it went on,
// then starts the engine windowed with the class name given, tells the parent it runs,
// keeps it running until the parent says the other copies are done (a copy slow to start
// must not find this one already ended), ends it. Ends the process: 0 ran, 3 refused.
[[noreturn]] void RunOneCopy(const char* className) {
  const std::string name = className;
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (name + "-go").c_str());
  Signal(name + "-ready");
  if (!go || WaitForSingleObject(go, kSlowestStartMs) != WAIT_OBJECT_0) ExitProcess(kNotRunCode);
  LARGE_INTEGER wentOn;
  QueryPerformanceCounter(&wentOn);
  CloseHandle(go);
  std::ofstream("went-" + std::to_string(GetCurrentProcessId()) + ".txt") << wentOn.QuadPart;
  EngineSystemState& s = SystemState();
  s.noGraphics = 1;
  s.noSound = 1;
  // The display is shared: a window shown there later takes the focus, and an inactive
  // engine's message pass would wait for it back instead of seeing the parent's word.
  s.runWhileInactive = 1;
  ChangeWindowMode(1);
  std::snprintf(s.className, sizeof(s.className), "%s", className);
  s.title[0] = '\0';
  if (InitEngine() != 0) {
    EndEngine();
    ExitProcess(kRefusedCode);
  }
  Signal(name + "-ran");
  HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, (std::string(className) + "-done").c_str());
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kSlowestStartMs + 30000 && ProcessEngineMessages() == 0) {
    if (!done || WaitForSingleObject(done, 5) == WAIT_OBJECT_0) break;
  }
  if (done) CloseHandle(done);
  EndEngine();
  ExitProcess(kRanCode);
}

struct Child {
  PROCESS_INFORMATION process{};
  bool made = false;
};

// This program again, with `flag`=`value`, in `folder`, its main thread not yet running.
Child MakeSuspendedChild(const std::string& filter, const char* flag, const std::string& value,
                         const std::wstring& folder) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + std::wstring(filter.begin(), filter.end());
  SetEnvironmentVariableA(flag, value.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  Child child;
  child.made = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                              folder.c_str(), &si, &child.process) != 0;
  SetEnvironmentVariableA(flag, nullptr);
  return child;
}

// Waits for the child (60 s at most, then ends it) and gives its exit code.
DWORD EndOfChild(Child& child) {
  if (!child.made) return kNotRunCode;
  DWORD code = kNotRunCode;
  if (WaitForSingleObject(child.process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process.hProcess, &code);
  } else {
    TerminateProcess(child.process.hProcess, kNotRunCode);
    WaitForSingleObject(child.process.hProcess, 10000);
  }
  CloseHandle(child.process.hThread);
  CloseHandle(child.process.hProcess);
  return code;
}

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// What a whole log of a copy that ran holds, from its first line to its end.
void ExpectWholeRunningLog(const std::string& log, const std::string& where) {
  const size_t firstLineEnd = log.find("\r\n");
  ASSERT_NE(firstLineEnd, std::string::npos) << where << ": empty log";
  EXPECT_NE(log.substr(0, firstLineEnd).find("システムの情報を出力します"), std::string::npos)
      << where << ": the log does not begin with the copy's first line\n" << log;
  EXPECT_EQ(FindInOrder(log, {"ソフトの二重起動検査... 二重起動はされていませんでした\r\n", "ウインドウが破棄されようとしています\r\n",
                              "ＣＯＭを終了... 完了\r\n"}),
            -1)
      << where << "\n" << log;
  EXPECT_EQ(Count(log, "システムの情報を出力します"), 1) << where << ": another start wrote into it\n" << log;
  EXPECT_EQ(log.find("二重起動されています"), std::string::npos) << where << "\n" << log;
}

// When each copy of a round went on, in performance-counter ticks.
std::vector<long long> WentOnTicks(const std::filesystem::path& folder) {
  std::vector<long long> ticks;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("went-", 0) != 0) continue;
    long long tick = 0;
    std::ifstream(entry.path()) >> tick;
    ticks.push_back(tick);
  }
  return ticks;
}

// Takes `count` signals of a semaphore, each within the bound; false when one is missing.
bool TakeSignals(HANDLE semaphore, int count) {
  for (int i = 0; i < count; ++i) {
    if (WaitForSingleObject(semaphore, kSlowestStartMs) != WAIT_OBJECT_0) return false;
  }
  return true;
}

// Copies let go at one instant (each loaded and waiting for the round's start, which one
// event gives them all): exactly one runs, its Log.txt whole from its first line; the
// others are refused with the refusal line, in a log of their own. Two and three copies,
// a bounded number of rounds (50 of each with KORVEX_FULL_SWEEP=1). How far apart the
// copies went on is shown, not checked: on a loaded machine with fewer cores than copies
// one waits for a core, which is the race's business, not the test's.
TEST(OneCopy, CopiesStartedTogetherLeaveExactlyOneRunning) {
  if (const char* className = std::getenv("KORVEX_ONE_COPY_CHILD")) RunOneCopy(className);
  const int rounds = std::getenv("KORVEX_FULL_SWEEP") ? 50 : 4;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  for (int copies : {2, 3}) {
    double widestSpreadMs = 0;
    for (int round = 0; round < rounds; ++round) {
      const std::string where = std::to_string(copies) + " copies, round " + std::to_string(round);
      EngineTestDir dir;
      const std::string className =
          "KvOneCopy-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(copies * 1000 + round);
      HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (className + "-go").c_str());
      HANDLE othersDone = CreateEventA(nullptr, TRUE, FALSE, (className + "-done").c_str());
      HANDLE copiesReady = CreateSemaphoreA(nullptr, 0, copies, (className + "-ready").c_str());
      HANDLE copiesRan = CreateSemaphoreA(nullptr, 0, copies, (className + "-ran").c_str());
      ASSERT_TRUE(go && othersDone && copiesReady && copiesRan) << where;
      std::vector<Child> children;
      for (int i = 0; i < copies; ++i) {
        children.push_back(MakeSuspendedChild("OneCopy.CopiesStartedTogether*", "KORVEX_ONE_COPY_CHILD", className,
                                               dir.Folder().wstring()));
        ASSERT_TRUE(children.back().made) << where;
        ResumeThread(children.back().process.hThread);
      }
      EXPECT_TRUE(TakeSignals(copiesReady, copies)) << where << ": a copy was not loaded in time";
      SetEvent(go);
      // Once all copies but one have ended, the one left ends too; two copies that both
      // said they run end the wait at once (they wait for each other), so the bound is
      // only for a copy that never ends.
      std::vector<HANDLE> processes;
      for (Child& child : children) processes.push_back(child.process.hProcess);
      const DWORD deadline = GetTickCount() + kSlowestStartMs;
      for (int running = 0;;) {
        int ended = 0;
        for (HANDLE process : processes) ended += WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        running += WaitForSingleObject(copiesRan, 0) == WAIT_OBJECT_0;
        if (ended >= copies - 1 || running >= 2 || static_cast<int>(deadline - GetTickCount()) <= 0) break;
        Sleep(10);
      }
      SetEvent(othersDone);
      int ran = 0, refused = 0;
      for (Child& child : children) {
        const DWORD code = EndOfChild(child);
        ran += code == kRanCode;
        refused += code == kRefusedCode;
      }
      for (HANDLE handle : {go, othersDone, copiesReady, copiesRan}) CloseHandle(handle);
      EXPECT_EQ(ran, 1) << where;
      EXPECT_EQ(refused, copies - 1) << where;
      ExpectWholeRunningLog(dir.LogFile(), where);
      const std::string refusedLog = ReadText(dir.Folder() / kSecondCopyLogName);
      EXPECT_NE(refusedLog.find("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"), std::string::npos)
          << where << "\n" << refusedLog;
      const std::vector<long long> ticks = WentOnTicks(dir.Folder());
      if (ticks.size() == static_cast<size_t>(copies)) {
        const auto [first, last] = std::minmax_element(ticks.begin(), ticks.end());
        widestSpreadMs = std::max(widestSpreadMs, static_cast<double>(*last - *first) * 1000.0 / frequency.QuadPart);
      }
    }
    std::printf("%d copies, %d rounds: went on at most %.3f ms apart\n", copies, rounds, widestSpreadMs);
  }
}

// The name the ANSI code page gives a folder name (characters it lacks become their
// look-alikes), read back as a wide name.
std::wstring AnsiSpelling(const std::wstring& name) {
  char ansi[MAX_PATH * 2] = {};
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof(ansi), nullptr, nullptr);
  wchar_t back[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, MAX_PATH);
  return back;
}

// A copy started in a folder: runs the engine, then tells whether the end left the folder
// it started in current (0) or another (7).
[[noreturn]] void RunInThisFolder() {
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  PrepareWindowedStart("KvWideFolder");
  SetLogFolder("");
  if (InitEngine() != 0) ExitProcess(kRefusedCode);
  WriteLog("テスト用の一行です\n");
  EndEngine();
  wchar_t after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, after);
  ExitProcess(std::wstring(before) == after ? kRanCode : kOtherFolderCode);
}

// Started in a folder named with a character the code page lacks (é), or has (Ж, 表),
// beside the folder its ANSI spelling names: the whole log is written in the folder the
// program started in, none in the look-alike, and the end leaves that folder current.
TEST(OneCopy, TheLogIsWrittenInTheFolderTheProgramStartedIn) {
  if (std::getenv("KORVEX_WIDE_FOLDER_CHILD")) RunInThisFolder();
  const std::wstring names[] = {L"jeu-\u00E9", L"\u0416-jeu", L"\u8868-jeu"};
  EngineTestDir dir;
  int withLookAlike = 0;
  for (const std::wstring& name : names) {
    const std::filesystem::path folder = dir.Folder() / name;
    const std::wstring lookAlikeName = AnsiSpelling(name);
    const bool lookAlike = lookAlikeName != name && lookAlikeName.find(L'?') == std::wstring::npos;
    const std::filesystem::path other = dir.Folder() / lookAlikeName;
    std::filesystem::create_directories(folder);
    if (lookAlike) {
      std::filesystem::create_directories(other);
      ++withLookAlike;
    }
    const std::string where = folder.u8string();
    Child child = MakeSuspendedChild("OneCopy.TheLogIsWritten*", "KORVEX_WIDE_FOLDER_CHILD", "1", folder.wstring());
    ASSERT_TRUE(child.made) << where;
    ResumeThread(child.process.hThread);
    EXPECT_EQ(EndOfChild(child), kRanCode) << where << ": 7 is the end leaving another folder current";
    const std::string log = ReadText(folder / "Log.txt");
    ExpectWholeRunningLog(log, where);
    EXPECT_NE(log.find("テスト用の一行です\r\n"), std::string::npos) << where << "\n" << log;
    if (lookAlike) {
      EXPECT_FALSE(std::filesystem::exists(other / "Log.txt")) << where << ": written to the look-alike";
    }
  }
  // The code page used here lacks é: without its look-alike folder the first row would
  // show nothing.
  EXPECT_GE(withLookAlike, 1) << "no name here has a look-alike in the ANSI code page";
}

}  // namespace

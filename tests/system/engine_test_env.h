// Test helpers for engine start-up tests under Wine: a fresh current directory (the
// start directory, where Log.txt goes), the debugger-output pieces, and message
// pumping with a time limit.
#pragma once
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/platform.h"

class EngineTestDir {
 public:
  EngineTestDir() {
    static int serial = 0;
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
              ("korvex-engine-" + std::to_string(stamp) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    SetLogFolder("");  // start-up fills it with the start directory
    SetDebugOutputSink(&EngineTestDir::Receive, this);
  }
  ~EngineTestDir() {
    SystemState().noGraphics = 0;
    SystemState().noSound = 0;
    SetDebugOutputSink(nullptr, nullptr);
    SetLogFolder("");
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  EngineTestDir(const EngineTestDir&) = delete;
  EngineTestDir& operator=(const EngineTestDir&) = delete;

  std::string LogFile() const {
    std::ifstream in(folder_ / "Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool LogFileExists() const { return std::filesystem::exists(folder_ / "Log.txt"); }
  std::string Pieces() const {
    std::string all;
    for (const auto& p : pieces_) all += p;
    return all;
  }
  void ClearPieces() { pieces_.clear(); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  static void Receive(const char* text, void* user) { static_cast<EngineTestDir*>(user)->pieces_.emplace_back(text); }
  std::filesystem::path folder_;
  std::filesystem::path previous_;
  std::vector<std::string> pieces_;
};

// The pre-start settings most engine tests start from: window mode, a class name of
// its own (so other test programs running at the same time are no "second copy"), and
// no graphics or sound, which these tests do not need and which take seconds to start.
inline void PrepareWindowedStart(const char* className) {
  EngineSystemState& s = SystemState();
  s.noGraphics = 1;
  s.noSound = 1;
  ChangeWindowMode(1);
  std::snprintf(s.className, sizeof(s.className), "%s-%lu", className, GetCurrentProcessId());
  s.title[0] = '\0';
}

// The whole engine started through InitEngine with graphics (hardware, 640x480 32-bit
// windowed, no wait for the vertical blank) and sound, running while inactive (the X
// server's focus is not the tests' business). The start directory is the caller's.
// Returns whether it started.
inline bool StartWholeEngineWithDevices(const char* className) {
  PrepareWindowedStart(className);
  EngineSystemState& s = SystemState();
  s.noGraphics = 0;
  s.noSound = 0;
  s.runWhileInactive = 1;
  SetUseHardwareRendering(1);
  SetScreenMode(640, 480, 32, 60);
  SetFlipVBlankWait(0);
  return InitEngine() == 0;
}

// Positions of `needles` in `text`, each searched after the previous one; -1 when one
// is missing.
inline int FindInOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (size_t i = 0; i < needles.size(); ++i) {
    size_t found = text.find(needles[i], at);
    if (found == std::string::npos) return static_cast<int>(i);
    at = found + needles[i].size();
  }
  return -1;
}

// Runs this test program again in `folder` with only the tests of `filter` and the
// environment variable `childFlag` set to `childValue` (the child does the part that ends
// the process).
// A child still running after `limitMs` is ended; its code is then 0x7FFFFFFF, as for a
// child that did not start. `endTick` is GetTickCount when the child was seen to end.
struct ChildRun {
  DWORD code = 0x7FFFFFFF;
  DWORD endTick = 0;
};

inline ChildRun RunChildCopyWithin(const std::string& filter, const char* childFlag, const std::string& folder,
                                   DWORD limitMs, const char* childValue = "1") {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, sizeof(exe));
  std::string command = std::string("\"") + exe + "\" --gtest_filter=" + filter;
  SetEnvironmentVariableA(childFlag, childValue);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  BOOL created = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi);
  SetEnvironmentVariableA(childFlag, nullptr);
  ChildRun run;
  if (!created) return run;
  if (WaitForSingleObject(pi.hProcess, limitMs) == WAIT_OBJECT_0) {
    run.endTick = GetTickCount();
    GetExitCodeProcess(pi.hProcess, &run.code);
  } else {
    TerminateProcess(pi.hProcess, 0x7FFFFFFF);
    WaitForSingleObject(pi.hProcess, 10000);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

// The same within 60 s, giving the exit code alone.
inline DWORD RunChildCopy(const char* filter, const char* childFlag, const std::string& folder) {
  return RunChildCopyWithin(filter, childFlag, folder, 60000).code;
}

// ---- a child's progress -------------------------------------------------------------------

// A step of a child takes well under a second here and half a minute at most in an
// emulated machine starting graphics; one that takes this long is stuck.
constexpr DWORD kStallMs = 90000;

inline std::atomic<int> g_childStep{0};  // rises at every step the child notes

// The child notes each step in progress.txt of its folder, where the parent reads it.
inline void NoteStep(const std::string& text) {
  std::ofstream("progress.txt") << text;
  ++g_childStep;
}

// Adds what a long step sees to its note without counting as a step: a stall is still a
// stall, and its report says more of where it stood.
inline void NoteWithinStep(const std::string& step, const std::string& detail) {
  std::ofstream("progress.txt") << step << " (" << detail << ")";
}

// Counts as a step without a note: work that moves one small piece at a time (each of
// thousands of messages handled) is progress, however long the pass that holds it.
inline void NoteProgress() { ++g_childStep; }

// Ends the child (code 9) when its steps stop moving, so that a hang fails within
// kStallMs and names its step (progress.txt), while a slow machine only runs slowly.
// `describe`, when given, tells what each thread was doing at the stall (it runs on the
// watching thread while the others may be stuck: it reads only atomics); its text
// follows the step's note.
inline void WatchForAStall(std::string (*describe)() = nullptr) {
  std::thread([describe] {
    int last = -1;
    DWORD since = GetTickCount();
    for (;;) {
      Sleep(250);
      const int now = g_childStep.load();
      if (now != last) {
        last = now;
        since = GetTickCount();
      } else if (GetTickCount() - since > kStallMs) {
        if (describe) std::ofstream("progress.txt", std::ios::app) << "; at the stall: " << describe();
        ExitProcess(9);
      }
    }
  }).detach();
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A load job that runs `function` on a loader thread, queued as the engine's creators
// queue theirs; a child that cannot have one ends with code 5.
inline AsyncLoadJob* QueueTestLoadJob(int (*function)(AsyncLoadJob*)) {
  AsyncLoadJob* job = AllocAsyncLoadJob(0);
  if (!job) ExitProcess(5);
  job->function = function;
  EnterAsyncLoadLock();
  AddAsyncLoadJob(job);
  LeaveAsyncLoadLock();
  return job;
}

// SPI_GETSCREENSAVEACTIVE as a new process reads it (a process keeps the value it read
// once, so the one that changes it would not see another process's change): the test
// named by `filter` calls ExitWithScreenSaverSettingWhenAsked first. 0 off, 1 on, -1
// when it could not be read.
inline int ScreenSaverInANewProcess(const char* filter, const std::string& folder) {
  const DWORD code = RunChildCopy(filter, "KORVEX_SAVER_READ_CHILD", folder);
  return code == 10 || code == 11 ? static_cast<int>(code) - 10 : -1;
}

// Under Wine the screen saver's setting has two homes: once a process holds the display
// (a window or a screen DC), it is the X server's screen-saver timeout; before that, a
// copy in the registry, which the X server never sees. The engine holds the display when
// it reads the setting and puts it back, so the tests' readers and setters hold it too.
inline void HoldTheDisplay() { ReleaseDC(nullptr, GetDC(nullptr)); }

inline void ExitWithScreenSaverSettingWhenAsked() {
  if (!std::getenv("KORVEX_SAVER_READ_CHILD")) return;
  HoldTheDisplay();
  BOOL active = FALSE;
  SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  ExitProcess(active ? 11 : 10);
}

// Sets the setting as the user would; the read that follows makes sure the change has
// left this process (the X server gets it with the next request that waits for an
// answer).
inline bool SetScreenSaverSetting(int active) {
  HoldTheDisplay();
  if (!SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, static_cast<UINT>(active), nullptr, SPIF_SENDCHANGE))
    return false;
  BOOL now = FALSE;
  return SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &now, 0) && (now != FALSE) == (active != 0);
}

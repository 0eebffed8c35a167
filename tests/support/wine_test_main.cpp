// Test entry for the suites that touch the sound and MIDI drivers under Wine (DirectMusic
// port enumeration, the MCI sequencer, DirectSound): Wine's ALSA MIDI driver can crash
// while the process unloads its libraries, after every test has passed. The results are
// printed and flushed first; the process then ends without the unload.
#include <windows.h>
#include <tlhelp32.h>

#include "tests/support/test_exit.h"

#include <cstdio>

namespace {

int CountOwnThreads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == self;
  CloseHandle(snapshot);
  return count;
}

// The sound drivers end some threads of their own a moment after the last device is
// released (the PulseAudio driver's stream timer, for one). Wine's end of the process
// crashes when it stops such a thread inside its own exit, after the results are out;
// so the end waits until the number of threads has held still for a while (2 s at most).
void LetEndingThreadsGo() {
  constexpr DWORD kStillMs = 250, kStepMs = 10, kMostMs = 2000;
  int last = CountOwnThreads();
  DWORD still = 0;
  for (DWORD waited = 0; still < kStillMs && waited < kMostMs; waited += kStepMs) {
    Sleep(kStepMs);
    const int now = CountOwnThreads();
    still = now == last ? still + kStepMs : 0;
    last = now;
  }
}

}  // namespace

int main(int argc, char** argv) {
  EndAtOnceOnCrash();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = TestExitCode(RUN_ALL_TESTS());
  std::fflush(stdout);
  std::fflush(stderr);
  LetEndingThreadsGo();
  TerminateProcess(GetCurrentProcess(), UINT(result));
  return result;
}

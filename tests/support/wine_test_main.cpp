// Test entry for the suites that touch the MIDI drivers under Wine (DirectMusic port
// enumeration, the MCI sequencer): Wine's ALSA MIDI driver can crash while the process
// unloads its libraries, after every test has passed. The results are printed and
// flushed first; the process then ends without the unload.
#include <windows.h>

#include "tests/support/test_exit.h"

#include <cstdio>

int main(int argc, char** argv) {
  EndAtOnceOnCrash();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = TestExitCode(RUN_ALL_TESTS());
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), UINT(result));
  return result;
}

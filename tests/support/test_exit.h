// How a test program ends for ctest: a run in which some test skipped itself and none
// failed ends with kSkippedExitCode, which every test entry declares as "skipped", so
// the summary lists it instead of counting it as passed.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

constexpr int kSkippedExitCode = 77;

inline int TestExitCode(int runAllTestsResult) {
  if (runAllTestsResult != 0) return runAllTestsResult;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  return unit.skipped_test_count() > 0 ? kSkippedExitCode : 0;
}

// A crash in any thread ends the program at once, named: left to the system, the exit
// that follows an unhandled exception can wait for ever on a lock that the crashed
// thread held, and the entry then only ends at its time limit.
#ifdef _WIN32
inline LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info) {
  std::fflush(stdout);
  std::fprintf(stderr, "crash: exception %08lx at %p in thread %lu; the program ends here\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), info->ExceptionRecord->ExceptionAddress,
               static_cast<unsigned long>(GetCurrentThreadId()));
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
inline void EndAtOnceOnCrash() { SetUnhandledExceptionFilter(EndOnCrash); }
#else
inline void EndAtOnceOnCrash() {}
#endif

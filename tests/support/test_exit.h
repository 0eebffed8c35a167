// How a test program ends for ctest: a run in which some test skipped itself and none
// failed ends with kSkippedExitCode, which every test entry declares as "skipped", so
// the summary lists it instead of counting it as passed.
#pragma once

#include <gtest/gtest.h>

constexpr int kSkippedExitCode = 77;

inline int TestExitCode(int runAllTestsResult) {
  if (runAllTestsResult != 0) return runAllTestsResult;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  return unit.skipped_test_count() > 0 ? kSkippedExitCode : 0;
}

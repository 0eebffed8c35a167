// A case on the shared display, run again when another program disturbed it: other
// programs' windows take the focus from the test's window or give it back, which ends
// waits a case times or takes a full-screen window away. The failures of an attempt so
// disturbed are set aside and the case runs again; the last attempt's failures count.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

// Runs `body` up to `attempts` times: again while an attempt failed and `disturbances()`
// changed during it (or `disturbed()` says so), with `between()` run before each new
// attempt. False when every attempt failed disturbed; their failures are then reported
// only when `reportDisturbed` (a caller that reports itself skipped passes false).
inline bool RunUndisturbed(const std::function<void()>& body, const std::function<int()>& disturbances,
                           const std::function<void()>& between, int attempts, bool reportDisturbed) {
  for (int attempt = 1;; ++attempt) {
    ::testing::TestPartResultArray results;
    const int before = disturbances();
    {
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      body();
    }
    const bool disturbed = disturbances() != before;
    if (disturbed && results.size() > 0 && attempt < attempts) {
      std::printf("another program on the display took or gave back the window during the case: once more\n");
      between();
      continue;
    }
    const bool failedDisturbed = disturbed && results.size() > 0;
    if (failedDisturbed && !reportDisturbed) return false;
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& r = results.GetTestPartResult(i);
      ADD_FAILURE_AT(r.file_name() != nullptr ? r.file_name() : "?", r.line_number())
          << r.message() << (failedDisturbed ? "\n(another program on the display disturbed every attempt)" : "");
    }
    return !failedDisturbed;
  }
}

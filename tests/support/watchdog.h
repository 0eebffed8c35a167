// A bound on one call: a call that does not come back within it ends the program with a
// message, so that a hang is a failure of the test's own and not ctest's time-out. The
// bound grows with the machine's time scale (time_scale.h).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/time_scale.h"

class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::seconds limit) {
    limit = ScaledHangBound(limit);
    thread_ = std::thread([this, what, limit] {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done_.load()) {
        if (std::chrono::steady_clock::now() > end) {
          std::fprintf(stderr, "FAILED: %s did not return within %d s\n", what, int(limit.count()));
          std::fflush(stderr);
          std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Watchdog() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

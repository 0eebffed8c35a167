// A bound on each step of a sweep: the test names the run and the step it begins, and a
// step that has not ended within the limit ends the program with a failure code, naming
// the run, the step and what `describe` tells of the threads, instead of holding the
// whole entry until ctest's time-out. `describe` runs on the watch thread while the
// others may be stuck: it must take no lock they could hold. The limit grows with the
// machine's time scale (time_scale.h).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/time_scale.h"

class StepWatchdog {
 public:
  StepWatchdog(std::chrono::seconds limit, std::function<std::string()> describe)
      : limit_(ScaledHangBound(limit)), describe_(std::move(describe)), watch_([this] { Watch(); }) {}
  ~StepWatchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    wake_.notify_one();
    watch_.join();
  }
  StepWatchdog(const StepWatchdog&) = delete;
  StepWatchdog& operator=(const StepWatchdog&) = delete;

  void Begin(const std::string& run, const std::string& step) {
    std::lock_guard<std::mutex> hold(lock_);
    run_ = run;
    step_ = step;
    start_ = std::chrono::steady_clock::now();
    active_ = true;
  }
  // No step under way (between runs).
  void End() {
    std::lock_guard<std::mutex> hold(lock_);
    active_ = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!done_) {
      wake_.wait_for(hold, std::chrono::milliseconds(100));
      if (done_ || !active_ || std::chrono::steady_clock::now() - start_ < limit_) continue;
      const std::string run = run_, step = step_;
      hold.unlock();
      const std::string threads = describe_ ? describe_() : std::string();
      std::fflush(stdout);
      std::fprintf(stderr, "FAILED: %s: step \"%s\" did not end within %lld s (%s); the program ends here\n",
                   run.c_str(), step.c_str(), static_cast<long long>(limit_.count()), threads.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  const std::chrono::seconds limit_;
  const std::function<std::string()> describe_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false, active_ = false;
  std::string run_, step_;
  std::chrono::steady_clock::time_point start_;
  std::thread watch_;  // last: started once the members it reads exist
};

// A bound on a call that might never return: while a CallDeadline lives, a watch thread
// waits for its end; when the time runs out first, the program ends at once, naming the
// call, instead of holding the whole entry until ctest's time limit. The call itself
// runs on the test's own thread (device and window calls belong to the thread that
// made the window). The limit grows with the machine's time scale (time_scale.h).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/time_scale.h"

class CallDeadline {
 public:
  CallDeadline(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), watch_([this, limit] { Watch(ScaledHangBound(limit)); }) {}
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      returned_ = true;
    }
    wake_.notify_one();
    watch_.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    if (wake_.wait_for(hold, limit, [this] { return returned_; })) return;
    hold.unlock();
    std::fflush(stdout);
    std::fprintf(stderr, "deadline: %s did not return within %lld s; the program ends here\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool returned_ = false;
  std::thread watch_;  // last: started once the members it reads exist
};

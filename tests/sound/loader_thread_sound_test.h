// Sound loads on loader threads, natively: the engine starts no loader threads here, so
// the test runs its own over the job table, with the asynchronous-loading switch on and
// the sound system on the buffer stand-in.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/korvex.h"
#include "engine/sound/sound_table.h"
#include "engine/system/async_load.h"
#include "engine/system/platform.h"
#include "tests/sound/host_sound_test.h"
#include "tests/support/leak_watch.h"

// From creation until destruction each thread takes jobs from the job table as the
// engine's loader threads do.
class TestLoaderThreads {
 public:
  explicit TestLoaderThreads(int count) {
    for (int t = 0; t < count; ++t)
      threads_.emplace_back([this, t] {
        while (!stop_.load())
          if (RunNextAsyncLoadJob(t) != 1) PlatformSleep(0);
      });
  }
  ~TestLoaderThreads() { Stop(); }
  TestLoaderThreads(const TestLoaderThreads&) = delete;
  TestLoaderThreads& operator=(const TestLoaderThreads&) = delete;
  void Stop() {
    stop_.store(true);
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class LoaderThreadSoundTest : public HostSoundTest {
 protected:
  void SetUp() override {
    HostSoundTest::SetUp();
    SetAsyncLoadSwitch(1);
  }
  void TearDown() override {
    SetAsyncLoadSwitch(0);
    EXPECT_EQ(GetAsyncLoadJobCount(), 0);
    EXPECT_EQ(SoundHandles().liveCount, 0) << "sounds left behind";
    HostSoundTest::TearDown();
  }
  // Waits at most `limit` for every queued job to have run, calling `meanwhile` (what
  // the game's thread does in the time) between looks. False when jobs are left.
  template <typename Meanwhile>
  static bool WhileJobsRun(std::chrono::seconds limit, Meanwhile meanwhile) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (GetAsyncLoadJobCount() != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      meanwhile();
    }
    return true;
  }

  LeakWatch leaks_{LeakWatch::Count::BlocksOnly};
};

// Platform services that pure code relies on: one-time init, heap, files, debugger sink.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/platform.h"

namespace {

std::atomic<int> g_initRuns{0};
void CountingInit(void*) {
  g_initRuns.fetch_add(1);
  PlatformSleep(20);  // keep the others waiting inside PlatformRunOnce
}

TEST(PlatformOnce, RacingThreadsRunInitExactlyOnce) {
  PlatformOnceGuard guard;
  std::atomic<bool> go{false};
  std::atomic<int> finishedAfterInit{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go.load()) {
      }
      PlatformRunOnce(&guard, CountingInit, nullptr);
      if (g_initRuns.load() == 1) finishedAfterInit.fetch_add(1);
    });
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_initRuns.load(), 1);
  EXPECT_EQ(finishedAfterInit.load(), 8);  // nobody returned before init was done
  PlatformResetOnce(&guard);
  PlatformRunOnce(&guard, CountingInit, nullptr);
  EXPECT_EQ(g_initRuns.load(), 2);
}

// The owner check behind the engine's locking rules: held only by the thread inside,
// through every level of a re-entry, and by no one once the last level is left.
TEST(PlatformLock, HeldHereOnlyByItsOwnerWhileInside) {
  PlatformLock lock;
  PlatformLockInit(&lock);
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
  PlatformLockEnter(&lock);
  PlatformLockEnter(&lock);
  EXPECT_TRUE(PlatformLockHeldHere(&lock));
  bool elsewhere = true;
  std::thread([&] { elsewhere = PlatformLockHeldHere(&lock); }).join();
  EXPECT_FALSE(elsewhere) << "another thread counted as the owner";
  PlatformLockLeave(&lock);
  EXPECT_TRUE(PlatformLockHeldHere(&lock)) << "one level is still held";
  PlatformLockLeave(&lock);
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
  // Another thread's hold is its own, not this one's.
  std::atomic<int> stage{0};
  auto reach = [&](int value) {  // at most 10 s
    for (int i = 0; i < 10000 && stage.load() != value; ++i) PlatformSleep(1);
    return stage.load() == value;
  };
  std::thread other([&] {
    PlatformLockEnter(&lock);
    stage = 1;
    reach(2);
    PlatformLockLeave(&lock);
  });
  EXPECT_TRUE(reach(1));
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
  stage = 2;
  other.join();
  PlatformLockDelete(&lock);
}

TEST(PlatformHeap, ReallocZeroesTheGrownTail) {
  unsigned char* block = static_cast<unsigned char*>(PlatformHeapAlloc(10));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) block[i] = 0xCD;
  block = static_cast<unsigned char*>(PlatformHeapReAllocZeroed(block, 4000));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], 0xCD);
  for (int i = 10; i < 4000; ++i) ASSERT_EQ(block[i], 0) << i;
  PlatformHeapFree(block);
}

TEST(PlatformFiles, CreateAppendDelete) {
  auto path = std::filesystem::temp_directory_path() / "korvex-platform-file.txt";
  std::string name = path.string();
  PlatformDeleteFile(name.c_str());
  EXPECT_EQ(PlatformCreateNewFile(name.c_str()), 0);
  EXPECT_EQ(PlatformCreateNewFile(name.c_str()), -1);  // already there
  EXPECT_EQ(PlatformAppendFile(name.c_str(), "ab", 2), 0);
  EXPECT_EQ(PlatformAppendFile(name.c_str(), "cd\r\n", 4), 0);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(text, "abcd\r\n");
  EXPECT_EQ(PlatformDeleteFile(name.c_str()), 0);
  EXPECT_EQ(PlatformDeleteFile(name.c_str()), -1);
  EXPECT_EQ(PlatformAppendFile((name + "/no/such/dir/x").c_str(), "x", 1), -1);
}

TEST(PlatformDebugOutput, SinkSeesEveryPiece) {
  std::vector<std::string> seen;
  SetDebugOutputSink([](const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                     &seen);
  PlatformDebugOutput("one");
  PlatformDebugOutput("two");
  SetDebugOutputSink(nullptr, nullptr);
  PlatformDebugOutput("three");
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

}  // namespace

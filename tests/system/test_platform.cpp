// Platform services that pure code relies on: one-time init, the lock's owner, heap, files,
// debugger sink.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// The locking-rule checks ask the lock whether the calling thread holds it: only the
// owner does, through every level of a re-entry and only until its last leave, and a
// thread that gets the lock handed over from a waiting entry does at once.
TEST(PlatformLock, HeldHereNamesOnlyTheOwnerThroughReEntry) {
  PlatformLock lock;
  PlatformLockInit(&lock);
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
  PlatformLockEnter(&lock);
  PlatformLockEnter(&lock);
  PlatformLockLeave(&lock);
  EXPECT_TRUE(PlatformLockHeldHere(&lock)) << "an inner leave gave up the outer hold";
  std::atomic<int> step{0};
  std::atomic<bool> otherHeldBeforeEntry{true}, otherHeldInside{false};
  std::thread other([&] {
    otherHeldBeforeEntry = PlatformLockHeldHere(&lock);
    step = 1;
    PlatformLockEnter(&lock);  // waits for the main thread's leave
    otherHeldInside = PlatformLockHeldHere(&lock);
    step = 2;
    while (step.load() != 3) PlatformSleep(1);
    PlatformLockLeave(&lock);
  });
  for (int waited = 0; step.load() != 1 && waited < 5000; ++waited) PlatformSleep(1);
  PlatformSleep(20);  // the other thread is (most likely) waiting inside its entry
  EXPECT_TRUE(PlatformLockHeldHere(&lock));
  PlatformLockLeave(&lock);
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
  for (int waited = 0; step.load() != 2 && waited < 5000; ++waited) PlatformSleep(1);
  EXPECT_EQ(2, step.load());
  EXPECT_FALSE(PlatformLockHeldHere(&lock)) << "the other thread's hold was taken for this one's";
  step = 3;
  other.join();
  EXPECT_FALSE(otherHeldBeforeEntry.load());
  EXPECT_TRUE(otherHeldInside.load());
  EXPECT_FALSE(PlatformLockHeldHere(&lock));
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

#ifdef _WIN32
// Copies of the program started together append to one log: an append that meets the
// file held by another writer waits its turn instead of losing its text.
TEST(PlatformFiles, AnAppendWaitsForAnotherWritersHold) {
  const std::string name = (std::filesystem::temp_directory_path() / "korvex_append_held.txt").string();
  PlatformDeleteFile(name.c_str());
  HANDLE held = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  int appended = 1;
  std::thread writer([&] { appended = PlatformAppendFile(name.c_str(), "line\r\n", 6); });
  PlatformSleep(100);
  DWORD written = 0;
  WriteFile(held, "first\r\n", 7, &written, nullptr);
  CloseHandle(held);
  writer.join();
  EXPECT_EQ(appended, 0);
  std::ifstream in(name, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(text, "first\r\nline\r\n");
  PlatformDeleteFile(name.c_str());
}
#endif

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

// The job table and the packed job arguments: items read back in order, lengths that do
// not fit are refused, the table's rules for queued and started jobs, and the table
// shared by threads that take turns at it while jobs are added and removed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "tests/support/leak_watch.h"

namespace {

int Pack(void* buffer, const std::string& text) {
  const uint8_t block[3] = {7, 8, 9};
  int offset = 0;
  PackJobArgBlock(buffer, &offset, block, 3);
  PackJobArgInt(buffer, &offset, -123456);
  PackJobArgString(buffer, &offset, text.c_str());
  PackJobArgString(buffer, &offset, nullptr);
  PackJobArgInt(buffer, &offset, 42);
  return offset;
}

TEST(AsyncJobArgs, ItemsReadBackInTheOrderTheyWereWritten) {
  const std::string text = "dir\\pic.png";
  const int size = Pack(nullptr, text);
  // block: 2 + 3; int: 4; string: 2 + length + zero; NULL string: 2; int: 4.
  EXPECT_EQ(size, 5 + 4 + 2 + static_cast<int>(text.size()) + 1 + 2 + 4);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  EXPECT_EQ(Pack(buffer.data(), text), size);
  EXPECT_EQ(buffer[0] | buffer[1] << 8, 5);  // the length counts its own two bytes

  int offset = 0;
  const auto* block = static_cast<const uint8_t*>(UnpackJobArgBlock(buffer.data(), &offset));
  EXPECT_EQ(std::vector<uint8_t>(block, block + 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(UnpackJobArgInt(buffer.data(), &offset), -123456);
  EXPECT_STREQ(UnpackJobArgString(buffer.data(), &offset), text.c_str());
  EXPECT_EQ(UnpackJobArgString(buffer.data(), &offset), nullptr);
  EXPECT_EQ(UnpackJobArgInt(buffer.data(), &offset), 42);
  EXPECT_EQ(offset, size);
}

TEST(AsyncJobArgs, ItemsLongerThanTheirLengthFieldAreRefused) {
  int offset = 10;
  EXPECT_EQ(PackJobArgBlock(nullptr, &offset, nullptr, 0xFFFF - 1), -1);
  EXPECT_EQ(offset, 10);
  EXPECT_EQ(PackJobArgBlock(nullptr, &offset, nullptr, 0xFFFF - 2), 0);
  EXPECT_EQ(offset, 10 + 0xFFFF);
  const std::string huge(0xFFFF - 2, 'a');  // with its zero one byte too long
  offset = 0;
  EXPECT_EQ(PackJobArgString(nullptr, &offset, huge.c_str()), -1);
  EXPECT_EQ(offset, 0);
}

int g_ran[4];
int CountRun(AsyncLoadJob* job) {
  ++g_ran[job->slot];
  return 0;
}

AsyncLoadJob* NewJob() {
  AsyncLoadJob* job = AllocAsyncLoadJob(4);
  job->function = CountRun;
  return job;
}

TEST(AsyncJobTable, QueuedJobsAreRemovedStartedOnesOnlyWhenAllowed) {
  LeakWatch leaks;
  AsyncLoadJob* a = NewJob();
  AsyncLoadJob* b = NewJob();
  EXPECT_EQ(AddAsyncLoadJob(a), 0);
  EXPECT_EQ(AddAsyncLoadJob(b), 0);
  EXPECT_EQ(a->slot, 0);
  EXPECT_EQ(b->slot, 1);
  EXPECT_EQ(GetAsyncLoadJobCount(), 2);
  EXPECT_EQ(DeleteAsyncLoadJob(5, 1), -1);
  EXPECT_EQ(DeleteAsyncLoadJob(-1, 0), -1);
  EXPECT_EQ(GetAsyncLoadJobThread(1), -1);  // queued: no thread runs it
  b->started = 1;
  b->thread = 5;
  EXPECT_EQ(GetAsyncLoadJobThread(1), 5);
  EXPECT_EQ(GetAsyncLoadJobThread(7), -1);
  EXPECT_EQ(DeleteAsyncLoadJob(1, 1), -2);
  EXPECT_EQ(DeleteAsyncLoadJob(1, 0), 0);
  EXPECT_EQ(DeleteAsyncLoadJob(1, 0), -1);
  EXPECT_EQ(DeleteAsyncLoadJob(0, 1), 0);
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
  // The emptied table starts again at slot 0.
  AsyncLoadJob* c = NewJob();
  AddAsyncLoadJob(c);
  EXPECT_EQ(c->slot, 0);
  DeleteAllAsyncLoadJobs();
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
}

TEST(AsyncJobTable, ALoaderTurnRunsTheFirstJobNotStartedAndRemovesIt) {
  LeakWatch leaks;
  std::memset(g_ran, 0, sizeof(g_ran));
  EXPECT_EQ(RunNextAsyncLoadJob(0), -1);  // empty table
  AsyncLoadJob* a = NewJob();
  AsyncLoadJob* b = NewJob();
  AddAsyncLoadJob(a);
  AddAsyncLoadJob(b);
  a->started = 1;  // another thread runs it
  EXPECT_EQ(RunNextAsyncLoadJob(3), 1);
  EXPECT_EQ(g_ran[0], 0);
  EXPECT_EQ(g_ran[1], 1);
  EXPECT_EQ(GetAsyncLoadJobCount(), 1);
  EXPECT_EQ(RunNextAsyncLoadJob(3), 0);  // jobs exist, none is free
  EXPECT_EQ(DeleteAsyncLoadJob(0, 0), 0);
  EXPECT_EQ(RunNextAsyncLoadJob(3), -1);
}

// A full table refuses the next job instead of ending the program: the creator that
// adds it holds its own table's lock, under which nothing may end the process.
TEST(AsyncJobTable, AFullTableRefusesTheNextJob) {
  LeakWatch leaks;
  std::vector<AsyncLoadJob*> jobs;
  for (int i = 0; i < kAsyncJobTableSize; ++i) {
    jobs.push_back(NewJob());
    ASSERT_EQ(AddAsyncLoadJob(jobs.back()), 0) << i;
  }
  AsyncLoadJob* extra = NewJob();
  EnterAsyncLoadLock();  // as the creators call it
  EXPECT_EQ(AddAsyncLoadJob(extra), -1);
  LeaveAsyncLoadLock();
  EXPECT_EQ(GetAsyncLoadJobCount(), kAsyncJobTableSize);
  // A freed slot takes the next job.
  EXPECT_EQ(DeleteAsyncLoadJob(100, 0), 0);
  EXPECT_EQ(AddAsyncLoadJob(extra), 0);
  EXPECT_EQ(extra->slot, 100);
  DeleteAllAsyncLoadJobs();
  EXPECT_EQ(GetAsyncLoadJobCount(), 0);
}

// Several loader threads at the table at once. Natively the job lock always exists; in
// the Windows build it is made with the loader threads themselves, so there the table is
// driven from several threads by the real loader threads' own tests.
#ifndef _WIN32
// Jobs that name themselves by a number in their arguments and count their runs.
constexpr int kSharedJobs = 3000;
std::atomic<int> g_sharedRuns[kSharedJobs];

int CountSharedRun(AsyncLoadJob* job) {
  int offset = 0;
  g_sharedRuns[UnpackJobArgInt(JobArgs(job), &offset)].fetch_add(1);
  return 0;
}

// Adds job `id` and returns its slot, read under the lock as the engine's creators do:
// once the lock is left a loader thread may run and free the job.
int AddSharedJob(int id) {
  AsyncLoadJob* job = AllocAsyncLoadJob(4);
  int offset = 0;
  PackJobArgInt(JobArgs(job), &offset, id);
  job->function = CountSharedRun;
  EnterAsyncLoadLock();
  AddAsyncLoadJob(job);
  const int slot = job->slot;
  LeaveAsyncLoadLock();
  return slot;
}

bool WaitForEmptyTable(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (GetAsyncLoadJobCount() != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    PlatformSleep(1);
  }
  return true;
}

TEST(AsyncJobTable, LoaderThreadsShareItWhileJobsComeAndGo) {
  LeakWatch leaks;
  for (auto& runs : g_sharedRuns) runs.store(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 3; ++t) {
    loaders.emplace_back([t, &stop] {
      while (!stop.load()) {
        if (RunNextAsyncLoadJob(t) != 1) PlatformSleep(0);
      }
    });
  }
  // Every third job is taken back at once: removed while still queued, or left to the
  // thread that has started it.
  std::vector<bool> removed(kSharedJobs, false);
  for (int id = 0; id < kSharedJobs; ++id) {
    const int slot = AddSharedJob(id);
    if (id % 3 == 0) removed[id] = DeleteAsyncLoadJob(slot, 1) == 0;
  }
  const bool emptied = WaitForEmptyTable(std::chrono::seconds(20));
  stop.store(true);
  for (auto& loader : loaders) loader.join();
  ASSERT_TRUE(emptied) << GetAsyncLoadJobCount() << " jobs never ran";
  int wrong = 0;
  for (int id = 0; id < kSharedJobs; ++id) wrong += g_sharedRuns[id].load() != (removed[id] ? 0 : 1);
  EXPECT_EQ(wrong, 0) << "jobs run other than once, or run after their removal";
  EXPECT_EQ(RunNextAsyncLoadJob(0), -1);
}
#endif

TEST(AsyncJobTable, TheSwitchIsOffUntilSet) {
  EXPECT_EQ(GetAsyncLoadSwitch(), 0);
  SetAsyncLoadSwitch(5);
  EXPECT_EQ(GetAsyncLoadSwitch(), 1);
  SetAsyncLoadSwitch(0);
  EXPECT_EQ(GetAsyncLoadSwitch(), 0);
}

}  // namespace

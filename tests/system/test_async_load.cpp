// The job table and the packed job arguments, without loader threads: items read back
// in order, lengths that do not fit are refused, and the table's rules for queued and
// started jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/korvex.h"
#include "engine/system/async_load.h"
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

TEST(AsyncJobTable, TheSwitchIsOffUntilSet) {
  EXPECT_EQ(GetAsyncLoadSwitch(), 0);
  SetAsyncLoadSwitch(5);
  EXPECT_EQ(GetAsyncLoadSwitch(), 1);
  SetAsyncLoadSwitch(0);
  EXPECT_EQ(GetAsyncLoadSwitch(), 0);
}

}  // namespace

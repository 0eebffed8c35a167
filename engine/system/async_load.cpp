/*
 * Queues loads as self-contained job records and lets loader threads run them. A creator measures
 * its arguments, allocates a job, packs them and adds it to a shared slot table; a loader thread
 * claims the lowest unstarted slot, calls the job's function and then removes and frees the job.
 * Claims and table changes happen under one lock, but the function runs outside it. Arguments
 * carry no type marks, so they must be unpacked in exactly the order they were packed.
 */
#include "engine/system/async_load.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {

constexpr int kMaxItemLength = 0xFFFF;  // an item's 16-bit length counts its own two bytes

// Slots at or past areaEnd are empty, while holes may lie below it. liveCount counts the occupied
// slots, running jobs included.
struct AsyncJobTable {
  AsyncLoadJob* jobs[kAsyncJobTableSize];
  int liveCount;
  // Changed under the AsyncLoadLock; a loader thread's first look reads it without.
  std::atomic<int> areaEnd;
};
AsyncJobTable g_jobs{};

// Taken again while already held, as when DeleteAllAsyncLoadJobs calls DeleteAsyncLoadJob, so the
// lock must be re-entrant.
struct JobLock {
  JobLock() { EnterAsyncLoadLock(); }
  ~JobLock() { LeaveAsyncLoadLock(); }
};

// The stored length includes itself: 5 bytes of data store 7 and move the offset by 7. The largest
// payload is 65533 bytes.
int PackItem(void* buffer, int* offset, const void* data, int size) {
  if (size < 0 || size + 2 > kMaxItemLength) return -1;
  if (buffer != nullptr) {
    auto* out = static_cast<unsigned char*>(buffer) + *offset;
    const uint16_t length = static_cast<uint16_t>(size + 2);
    std::memcpy(out, &length, 2);
    if (size > 0) std::memcpy(out + 2, data, static_cast<size_t>(size));
  }
  *offset += size + 2;
  return 0;
}

int ItemLength(const void* buffer, int offset) {
  uint16_t length = 0;
  std::memcpy(&length, static_cast<const unsigned char*>(buffer) + offset, 2);
  return length;
}

}  // namespace

AsyncLoadJob* AllocAsyncLoadJob(int argSize) {
  auto* job = static_cast<AsyncLoadJob*>(AllocMem(sizeof(AsyncLoadJob) + static_cast<size_t>(argSize), "", 0));
  if (job == nullptr) {
    WriteLogFormat("非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました", argSize);
    return nullptr;
  }
  // Clears the record only; the argument area holds garbage until it is packed.
  std::memset(job, 0, sizeof(AsyncLoadJob));
  return job;
}

void FreeAsyncLoadJob(AsyncLoadJob* job) { FreeMem(job); }

int PackJobArgBlock(void* buffer, int* offset, const void* data, int size) { return PackItem(buffer, offset, data, size); }

int PackJobArgInt(void* buffer, int* offset, int value) {
  if (buffer != nullptr) std::memcpy(static_cast<unsigned char*>(buffer) + *offset, &value, 4);
  *offset += 4;
  return 0;
}

// The terminator is packed too, so an empty string has length 3 and a null one length 2, which is
// how the reader tells them apart.
int PackJobArgString(void* buffer, int* offset, const char* string) {
  if (string == nullptr) return PackItem(buffer, offset, nullptr, 0);
  return PackItem(buffer, offset, string, static_cast<int>(std::strlen(string)) + 1);
}

// The result points into the job's own block and dies with the job.
const void* UnpackJobArgBlock(const void* buffer, int* offset) {
  const int length = ItemLength(buffer, *offset);
  const void* payload = static_cast<const unsigned char*>(buffer) + *offset + 2;
  *offset += length;
  return payload;
}

int UnpackJobArgInt(const void* buffer, int* offset) {
  int value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(buffer) + *offset, 4);
  *offset += 4;
  return value;
}

const char* UnpackJobArgString(const void* buffer, int* offset) {
  const int length = ItemLength(buffer, *offset);
  const char* text = static_cast<const char*>(UnpackJobArgBlock(buffer, offset));
  return length <= 2 ? nullptr : text;
}

int AddAsyncLoadJob(AsyncLoadJob* job) {
  // Callers hold their table's lock and this one: a full table refuses the load instead
  // of ending the program under them, and the creator returns -1.
  JobLock lock;
  if (g_jobs.liveCount >= kAsyncJobTableSize) {
    return WriteLog("非同期読み込みデータの数が許容量を越えたため読み込みを受け付けません\n");
  }
  // New jobs go at the end until it reaches the table size; only then are holes searched. The
  // count check above guarantees that one exists.
  int slot = g_jobs.areaEnd;
  if (slot >= kAsyncJobTableSize) {
    slot = 0;
    while (g_jobs.jobs[slot] != nullptr) ++slot;
  }
  job->slot = slot;
  job->started = 0;
  if (slot == g_jobs.areaEnd) g_jobs.areaEnd = g_jobs.areaEnd + 1;
  g_jobs.jobs[slot] = job;
  ++g_jobs.liveCount;
  ResumeLoaderThread(0);
  return 0;
}

int DeleteAsyncLoadJob(int slot, int refuseIfStarted) {
  JobLock lock;
  if (slot < 0 || slot >= kAsyncJobTableSize || g_jobs.jobs[slot] == nullptr) return -1;
  AsyncLoadJob* job = g_jobs.jobs[slot];
  if (job->started && refuseIfStarted) return -2;
  g_jobs.jobs[slot] = nullptr;
  --g_jobs.liveCount;
  if (slot == g_jobs.areaEnd - 1) {
    // Drops trailing holes as well: with slot 1 already empty, deleting slot 2 while slot 0 is in
    // use moves areaEnd from 3 to 1.
    int end = slot;
    while (end > 0 && g_jobs.jobs[end - 1] == nullptr) --end;
    g_jobs.areaEnd = g_jobs.liveCount == 0 ? 0 : end;
  }
  FreeAsyncLoadJob(job);
  return 0;
}

int GetAsyncLoadJobThread(int slot) {
  JobLock lock;
  if (slot < 0 || slot >= kAsyncJobTableSize) return -1;
  const AsyncLoadJob* job = g_jobs.jobs[slot];
  return job != nullptr && job->started ? job->thread : -1;
}

int RunNextAsyncLoadJob(int threadIndex) {
  if (g_jobs.areaEnd == 0) return -1;
  AsyncLoadJob* job = nullptr;
  {
    JobLock lock;
    for (int i = 0; i < g_jobs.areaEnd && job == nullptr; ++i)
      if (g_jobs.jobs[i] != nullptr && !g_jobs.jobs[i]->started) job = g_jobs.jobs[i];
    if (job == nullptr) return 0;
    // Set under the lock, so two threads cannot claim the same job.
    job->started = 1;
    job->thread = threadIndex;
    SystemState().loaders[threadIndex].busy = 1;
  }
  job->function(job);
  // The job stays in the table while it runs, so its thread can be looked up. Here it is freed and
  // must not be touched again.
  DeleteAsyncLoadJob(job->slot, 0);
  // The waking side reads the flag under the same lock when it picks a thread.
  JobLock lock;
  SystemState().loaders[threadIndex].busy = 0;
  return 1;
}

int HasUnstartedAsyncLoadJob() {
  JobLock lock;
  for (int i = 0; i < g_jobs.areaEnd; ++i)
    if (g_jobs.jobs[i] != nullptr && !g_jobs.jobs[i]->started) return 1;
  return 0;
}

int DeleteAllAsyncLoadJobs() {
  JobLock lock;
  // Started jobs are freed too, so a function still running would lose its arguments.
  for (int i = 0; i < kAsyncJobTableSize; ++i)
    if (g_jobs.jobs[i] != nullptr) DeleteAsyncLoadJob(i, 0);
  return 0;
}

// Serves main-thread requests while waiting, so a load that depends on one can finish. Loads may
// still be pending on return if the jobs were abandoned.
void WaitForStartedLoad(int (*pendingLoads)(int handle), int handle) {
  while (pendingLoads(handle) > 0 && !LoadJobsAbandoned()) {
    ProcessMainThreadRequests();
    PlatformSleep(0);
  }
}

int GetAsyncLoadJobCount() {
  JobLock lock;
  return g_jobs.liveCount;
}

// Jobs already queued are unaffected, and the setting survives the state reset.
int SetAsyncLoadSwitch(int on) {
  SystemState().asyncLoading = on != 0 ? 1 : 0;
  return 0;
}

int GetAsyncLoadSwitch() { return SystemState().asyncLoading; }

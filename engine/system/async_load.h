// Asynchronous loading: the job table the loader threads take their work from, the
// packed arguments of a job, and the engine's switch that makes creators queue jobs
// instead of loading at once (the switch and the job count are public: engine/korvex.h).
#pragma once
#include <cstring>

// One queued load. The packed arguments (JobArgs) follow the record in the same block.
struct AsyncLoadJob {
  int slot;
  volatile int started;
  int thread;  // loader thread running it
  int (*function)(AsyncLoadJob* job);
};

inline unsigned char* JobArgs(AsyncLoadJob* job) { return reinterpret_cast<unsigned char*>(job + 1); }

constexpr int kAsyncJobTableSize = 32768;

// Tracked memory for a job with room for `argSize` bytes of packed arguments; NULL
// (after a log line) when it cannot be had.
AsyncLoadJob* AllocAsyncLoadJob(int argSize);
void FreeAsyncLoadJob(AsyncLoadJob* job);

// Packed arguments, read back in the order they were written. With a NULL buffer the
// pack functions only advance the offset (measuring). A block or string too long for
// its 16-bit length returns -1 and leaves the offset alone.
int PackJobArgBlock(void* buffer, int* offset, const void* data, int size);
int PackJobArgInt(void* buffer, int* offset, int value);
int PackJobArgString(void* buffer, int* offset, const char* string);
// Block payloads may sit at any address: copy them out, do not cast.
const void* UnpackJobArgBlock(const void* buffer, int* offset);
int UnpackJobArgInt(const void* buffer, int* offset);
const char* UnpackJobArgString(const void* buffer, int* offset);  // NULL for a NULL string
// A block item that holds one record, copied out.
template <typename T>
T UnpackJobArgRecord(const void* buffer, int* offset) {
  T value;
  std::memcpy(&value, UnpackJobArgBlock(buffer, offset), sizeof(T));
  return value;
}

// Enters the job into the table and wakes a loader thread: 0. A full table refuses the
// job (-1, after a log line); it stays the caller's to free.
int AddAsyncLoadJob(AsyncLoadJob* job);
// 0 removed and freed, -1 the slot is empty, -2 the job has started and refuseIfStarted is set.
int DeleteAsyncLoadJob(int slot, int refuseIfStarted);
// The loader thread running the job in `slot`; -1 when the slot is empty or not started.
int GetAsyncLoadJobThread(int slot);
// A loader thread's turn at the table: 1 it ran a job, 0 jobs exist but none was free,
// -1 the table is empty.
int RunNextAsyncLoadJob(int threadIndex);
// 1 when a job waits that no thread has started. Under the AsyncLoadLock this is the
// last look a loader thread takes before it suspends itself: a job added after its
// turn found the table empty, while it still counted as running, woke nobody.
int HasUnstartedAsyncLoadJob();
// Shut-down, after the loader threads have ended: frees the jobs that never ran.
int DeleteAllAsyncLoadJobs();

// The 32 loader threads: created suspended with the main window, idle until jobs
// come, ended at shut-down. Jobs and main-thread requests build on this.
#pragma once

struct MainThreadRequest {
  int (*function)(MainThreadRequest* request);
  int thread;
  int result;
};

int StartLoaderThreads();  // 0, or -1 when a thread cannot be created
int EndLoaderThreads();
int ResumeLoaderThread(int extra);
int ProcessMainThreadRequests();
int RequestMainThreadCall(MainThreadRequest* request);

// Serialises the loader-thread slots, the running count and the request queue.
void EnterAsyncLoadLock();
void LeaveAsyncLoadLock();

// Number of loader threads that are counted as running (tests).
int CountRunningLoaderThreads();
// Job-table hook: the loader threads ask it for work. Returns 1 when a job ran, 0 when
// jobs exist but none was free, -1 when the table is empty.
void SetLoaderJobRunner(int (*runner)(int threadIndex));

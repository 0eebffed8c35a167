// The 32 loader threads: created suspended with the main window, idle until jobs
// come, ended at shut-down; and the queue through which they hand work that must run
// on the main thread (Direct3D calls) to it.
#pragma once

// Lives on the requesting thread's stack; the call's own arguments follow it (callers
// derive their request record from it).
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

// A loader thread that must wait for the main thread to end something (a device loss)
// gives up its running place meanwhile: while stillWaiting () holds (looked at under the
// AsyncLoadLock) it stays suspended, not counted as running, until the main thread, once
// the wait is over, calls WakeParkedLoaderThreads; it is then resumed into a free place.
// On any other thread it sleeps until stillWaiting () is 0.
// Once the loader threads are asked to end (LoaderThreadsEnding () 1 until they are gone)
// nobody ends such a wait any more: the end wakes the parked threads, and a park returns
// at once.
void ParkLoaderThreadWhile(int (*stillWaiting)());
void WakeParkedLoaderThreads();
int LoaderThreadsEnding();

// Serialises the loader-thread slots, the running count and the request queue.
void EnterAsyncLoadLock();
void LeaveAsyncLoadLock();

// How a deletion waits for a load job that has started: serves the loader threads'
// main-thread requests until pendingLoads (handle) is 0. Call with the table locks left,
// so that the job can finish.
void WaitForStartedLoad(int (*pendingLoads)(int handle), int handle);

// A handle table's lock and then the AsyncLoadLock, the order every table keeps; left
// in the reverse order at the end of the scope, or earlier (and taken again) by hand.
template <void (*EnterTableLock)(), void (*LeaveTableLock)()>
class TableAndLoadLocks {
 public:
  TableAndLoadLocks() { Enter(); }
  ~TableAndLoadLocks() {
    if (held_) Leave();
  }
  TableAndLoadLocks(const TableAndLoadLocks&) = delete;
  TableAndLoadLocks& operator=(const TableAndLoadLocks&) = delete;
  void Enter() {
    EnterTableLock();
    EnterAsyncLoadLock();
    held_ = true;
  }
  void Leave() {
    LeaveAsyncLoadLock();
    LeaveTableLock();
    held_ = false;
  }
  // Lets a started load job of the handle end, with both locks left meanwhile.
  void WaitForLoad(int (*pendingLoads)(int handle), int handle) {
    Leave();
    WaitForStartedLoad(pendingLoads, handle);
    Enter();
  }

 private:
  bool held_ = false;
};

// A loader thread that will not come back from its job (a fatal error on it hands the
// shut-down to the main thread) leaves its slot: shut-down does not wait for it, and
// waits for started loads end (LoadJobsAbandoned () is 1 from then on).
void LeaveLoaderThreadForGood();
int LoadJobsAbandoned();
// 1 when the loader thread of slot `index` left it that way.
int LoaderThreadLeftForGood(int index);

// Number of loader threads that are counted as running (tests).
int CountRunningLoaderThreads();
// The calling thread's loader-thread index, -1 when it is no loader thread.
int CurrentLoaderThread();
inline int IsOnLoaderThread() { return CurrentLoaderThread() >= 0 ? 1 : 0; }
// Ends the program for a broken rule of the job table or the request queue.
[[noreturn]] void AsyncLoadFatal(const char* message);

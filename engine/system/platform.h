// The few operating-system services that pure engine code needs. Implemented once for
// Windows (engine/system/win32/) and once as native stand-ins (engine/system/host/)
// that behave the same, so allocator, log and clocks run and test in both trees.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/system/scoped_hold.h"

// ---- process heap --------------------------------------------------------------------
void* PlatformHeapAlloc(size_t size);
// Grows or shrinks a heap block; bytes beyond the old size are zero. On failure the old
// block is left as it was and NULL comes back.
void* PlatformHeapReAllocZeroed(void* block, size_t size);
void PlatformHeapFree(void* block);
// The usable size of a heap block (at least what was asked for it).
size_t PlatformHeapSize(void* block);

// ---- re-entrant lock -----------------------------------------------------------------
// Opaque storage big enough for a critical section (or a recursive mutex natively).
struct PlatformLock {
  alignas(16) unsigned char storage[64];
};
void PlatformLockInit(PlatformLock* lock);
void PlatformLockDelete(PlatformLock* lock);
void PlatformLockEnter(PlatformLock* lock);
void PlatformLockLeave(PlatformLock* lock);
// Whether the calling thread holds the lock: for checks of a locking rule.
bool PlatformLockHeldHere(PlatformLock* lock);
// Holds a lock for its own lifetime.
using PlatformLockScope = ScopedHold<PlatformLock, PlatformLockEnter, PlatformLockLeave>;

// Runs `init` exactly once per guard, however many threads arrive at the same time;
// late arrivals wait until the first caller's `init` has finished.
struct PlatformOnceGuard {
  std::atomic<int> state{0};  // 0 not run, 1 running, 2 done
};
void PlatformRunOnce(PlatformOnceGuard* guard, void (*init)(void* context), void* context);
// Makes the guard run its init again on the next PlatformRunOnce (after a teardown).
void PlatformResetOnce(PlatformOnceGuard* guard);

// A re-entrant lock made on first use, for state that any thread may reach first, and
// the scope that holds it.
struct LazyPlatformLock {
  PlatformLock lock{};
  PlatformOnceGuard created;
};
void EnterLazyPlatformLock(LazyPlatformLock* lock);
void LeaveLazyPlatformLock(LazyPlatformLock* lock);
using LazyPlatformLockScope = ScopedHold<LazyPlatformLock, EnterLazyPlatformLock, LeaveLazyPlatformLock>;

// ---- debugger output -----------------------------------------------------------------
void PlatformDebugOutput(const char* text);
// An extra receiver of every debugger-output piece (tests watch the log through it).
// NULL removes it.
using DebugOutputSink = void (*)(const char* text, void* user);
void SetDebugOutputSink(DebugOutputSink sink, void* user);
// Back-ends: hands one piece to that receiver.
void PassToDebugOutputSink(const char* text);

// ---- files by path -------------------------------------------------------------------
// Opens (creating when missing) without sharing, appends the bytes at the end, closes.
// 0 when every byte was written, -1 otherwise.
int PlatformAppendFile(const char* path, const void* data, size_t size);
// 0 when the file was deleted, -1 when it was not there or could not be deleted.
int PlatformDeleteFile(const char* path);
// Creates the file empty; fails (-1) when it already exists.
int PlatformCreateNewFile(const char* path);

// The start folder: the process's current directory kept whole (on Windows as its wide
// path: the ANSI code page may lack characters of its name, whose ANSI spelling then
// names another folder, or none). 0, or -1 when the directory cannot be read.
int PlatformKeepStartFolder();
// Makes the kept start folder the current directory again; -1 when none is kept or it
// cannot be entered.
int PlatformReturnToStartFolder();
// The three calls above for a file of that name in the kept start folder (-1 when none
// is kept).
int PlatformAppendStartFolderFile(const char* name, const void* data, size_t size);
int PlatformDeleteStartFolderFile(const char* name);
int PlatformCreateNewStartFolderFile(const char* name);

// ---- clocks and threads --------------------------------------------------------------
// The multimedia millisecond clock (timeGetTime), unmasked.
uint32_t PlatformMillisecondClock();
// Start-up binds the multimedia library at run time; from then on the clock goes through
// the bound entry point. NULL goes back to the default.
void SetPlatformMillisecondClock(uint32_t (*clock)());
uint64_t PlatformReadTimeStampCounter();
// 0 when the performance counter is missing.
uint64_t PlatformPerformanceCounter();
uint64_t PlatformPerformanceFrequency();
struct DateTimeRecord;
void PlatformLocalDateTime(DateTimeRecord* record);
uint32_t PlatformCurrentThreadId();
void PlatformSleep(uint32_t milliseconds);
// 1 when the processor reports MMX (CPUID leaf 1, EDX bit 23).
int PlatformHasMmx();

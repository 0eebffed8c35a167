// The ApiLock: serialises engine start-up, shut-down and message processing across
// threads. Re-entrant for its owner; waiting threads are served in arrival order. Made
// by the first EnterApiLock and kept until the process ends.
#pragma once
#include <cstdint>

void EnterApiLock();
void LeaveApiLock();
// The owner's thread id, 0xFFFFFFFF after a release (0 before first use).
uint32_t GetApiLockOwnerThreadId();
int IsApiLockLocked();
// Threads queued for the lock.
int GetApiLockWaiterCount();

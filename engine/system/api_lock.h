// The ApiLock: serialises engine start-up, shut-down and message processing across
// threads. Re-entrant for its owner; waiting threads are served in arrival order.
#pragma once
#include <cstdint>

void EnterApiLock();
void LeaveApiLock();
// Closes the waiters' events and the internal lock (EndEngine and the fatal exit); the
// next EnterApiLock creates them again.
void DeleteApiLock();
// The owner's thread id, 0xFFFFFFFF after a release (0 before first use).
uint32_t GetApiLockOwnerThreadId();
int IsApiLockLocked();
// Threads queued for the lock.
int GetApiLockWaiterCount();

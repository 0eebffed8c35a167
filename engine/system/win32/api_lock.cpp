// ApiLock: a re-entrant lock that hands ownership over first come, first served. Each
// waiter sleeps on an event of its own; the events move with the queue slots. Made on
// first use and kept for the process's life: EndEngine's release hands the lock to a
// thread that waits for it, and a thread may be entering at any moment, so there is no
// moment at which removing it would be safe.
#include <windows.h>

#include "engine/system/api_lock.h"
#include "engine/system/platform.h"

namespace {

constexpr int kWaiterSlots = 4096;

struct WaiterSlot {
  DWORD threadId;
  HANDLE event;
};

struct ApiLockState {
  int nesting;
  int locked;
  DWORD owner;
  WaiterSlot slots[kWaiterSlots];
  int initialised;
  int waiterCount;
  CRITICAL_SECTION internal;
};

ApiLockState g_apiLock;
// Creation runs exactly once even when several threads arrive first at the same time.
PlatformOnceGuard g_apiLockCreated;

void CreateApiLock(void*) {
  for (WaiterSlot& slot : g_apiLock.slots) {
    slot.threadId = 0;
    slot.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  InitializeCriticalSection(&g_apiLock.internal);
  g_apiLock.initialised = 1;
}

// Slot 0 leaves the queue: the others move down with their events, and the leaving
// event goes to the freed last slot.
void LeaveQueueFront() {
  HANDLE leaving = g_apiLock.slots[0].event;
  int count = g_apiLock.waiterCount;
  for (int i = 1; i < count; ++i) g_apiLock.slots[i - 1] = g_apiLock.slots[i];
  g_apiLock.slots[count - 1].event = leaving;
  g_apiLock.slots[count - 1].threadId = 0;
  g_apiLock.waiterCount = count - 1;
}

}  // namespace

void EnterApiLock() {
  PlatformRunOnce(&g_apiLockCreated, CreateApiLock, nullptr);
  DWORD self = GetCurrentThreadId();
  for (;;) {
    EnterCriticalSection(&g_apiLock.internal);
    bool take = false;
    if (g_apiLock.locked) {
      take = g_apiLock.owner == self;
    } else if (g_apiLock.waiterCount == 0 || g_apiLock.owner == self) {
      take = true;
    } else if (g_apiLock.slots[0].threadId == self) {
      LeaveQueueFront();
      take = true;
    }
    if (take) {
      g_apiLock.nesting += 1;
      g_apiLock.locked = 1;
      g_apiLock.owner = self;
      LeaveCriticalSection(&g_apiLock.internal);
      return;
    }
    if (g_apiLock.waiterCount >= kWaiterSlots) {
      LeaveCriticalSection(&g_apiLock.internal);
      Sleep(1);
      continue;
    }
    WaiterSlot& slot = g_apiLock.slots[g_apiLock.waiterCount];
    slot.threadId = self;
    HANDLE event = slot.event;
    g_apiLock.waiterCount += 1;
    LeaveCriticalSection(&g_apiLock.internal);
    WaitForSingleObject(event, INFINITE);
    ResetEvent(event);
  }
}

void LeaveApiLock() {
  if (!g_apiLock.initialised) return;
  EnterCriticalSection(&g_apiLock.internal);
  bool wake = false;
  HANDLE event = nullptr;
  if (g_apiLock.nesting == 1) {
    g_apiLock.locked = 0;
    g_apiLock.owner = 0xFFFFFFFFu;
    if (g_apiLock.waiterCount > 0) {
      wake = true;
      event = g_apiLock.slots[0].event;
    }
  }
  if (g_apiLock.nesting > 0) g_apiLock.nesting -= 1;
  LeaveCriticalSection(&g_apiLock.internal);
  if (wake) {
    SetEvent(event);
    Sleep(0);
  }
}

uint32_t GetApiLockOwnerThreadId() { return g_apiLock.owner; }

int IsApiLockLocked() { return g_apiLock.locked; }

int GetApiLockWaiterCount() {
  if (!g_apiLock.initialised) return 0;
  EnterCriticalSection(&g_apiLock.internal);
  int count = g_apiLock.waiterCount;
  LeaveCriticalSection(&g_apiLock.internal);
  return count;
}

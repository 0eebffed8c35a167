// One-time initialisation shared by both platform back-ends.
#include "engine/system/platform.h"

void PlatformRunOnce(PlatformOnceGuard* guard, void (*init)(void* context), void* context) {
  // The acquire load pairs with the release store of 2, so a caller returning here sees everything
  // init wrote.
  if (guard->state.load(std::memory_order_acquire) == 2) return;
  int expected = 0;
  // Only one caller can move 0 to 1 and run init. An init that reaches its own guard again would
  // wait forever below.
  if (guard->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    init(context);
    guard->state.store(2, std::memory_order_release);
    return;
  }
  // Someone else is initialising: wait for it to finish.
  while (guard->state.load(std::memory_order_acquire) != 2) PlatformSleep(0);
}

void PlatformResetOnce(PlatformOnceGuard* guard) {
  guard->state.store(0, std::memory_order_release);
}

static void CreateLazyLock(void* lock) { PlatformLockInit(&static_cast<LazyPlatformLock*>(lock)->lock); }

void EnterLazyPlatformLock(LazyPlatformLock* lock) {
  PlatformRunOnce(&lock->created, CreateLazyLock, lock);
  PlatformLockEnter(&lock->lock);
}

// Creates nothing, so it must follow an EnterLazyPlatformLock on the same lock.
void LeaveLazyPlatformLock(LazyPlatformLock* lock) { PlatformLockLeave(&lock->lock); }

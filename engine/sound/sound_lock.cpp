/*
 * Keeps a platform lock in a heap block whose pointer stays null until creation succeeds, which
 * lets enter and leave pass over a missing lock.
 */
#include "engine/sound/sound_lock.h"

#include "engine/system/memory.h"
#include "engine/system/platform.h"

struct SoundLock {
  PlatformLock lock;
};

void CreateSoundLock(SoundLock** lock) {
  if (*lock) return;
  auto* created = static_cast<SoundLock*>(AllocMem(sizeof(SoundLock), "", 0));
  if (!created) return;
  // Initialised before `*lock` is set.
  PlatformLockInit(&created->lock);
  *lock = created;
}

void DeleteSoundLock(SoundLock** lock) {
  if (!*lock) return;
  PlatformLockDelete(&(*lock)->lock);
  FreeMem(*lock);
  *lock = nullptr;
}

void EnterSoundLock(SoundLock* lock) {
  if (lock) PlatformLockEnter(&lock->lock);
}

void LeaveSoundLock(SoundLock* lock) {
  if (lock) PlatformLockLeave(&lock->lock);
}

// The sound layer's two locks (sound lock and raw-sound lock): recursive, created at
// sound start-up and deleted at shut-down or after a failed start-up.
#pragma once

#include "engine/system/scoped_hold.h"

struct SoundLock;

// Creates the lock when `*lock` is null; leaves an existing one alone.
void CreateSoundLock(SoundLock** lock);
// Deletes it and clears the pointer; null is ignored.
void DeleteSoundLock(SoundLock** lock);
// Entering or leaving a lock that does not exist does nothing.
void EnterSoundLock(SoundLock* lock);
void LeaveSoundLock(SoundLock* lock);

// Holds a lock for a scope.
using ScopedSoundLock = ScopedHold<SoundLock, EnterSoundLock, LeaveSoundLock>;

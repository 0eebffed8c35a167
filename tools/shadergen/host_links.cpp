// The archive reader code the writer shares never closes files or frees images when it
// only builds archives; these keep the host build of the generator self-contained.
#include <cstdlib>

#include "engine/system/archive.h"
#include "engine/system/memory.h"
#include "engine/system/win_file.h"

void FreeMem(void* block) { std::free(block); }
void CompleteArchiveLoad(ArchiveState*) {}
int CloseWinFile(WinFileRecord*) { return 0; }
// The generator opens no archive and runs on one thread: archive locks are never made.
void PlatformLockInit(PlatformLock*) {}
void PlatformLockDelete(PlatformLock*) {}
void PlatformLockEnter(PlatformLock*) {}
void PlatformLockLeave(PlatformLock*) {}

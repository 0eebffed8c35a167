#include "engine/sound/sound_seams.h"


// Asynchronous loading is off in this engine until the job table exists: loads run
// on the calling thread, and nothing is ever pending.
int ReadAsyncLoadSwitch() { return 0; }
int QueueSoundLoadJob(const SoundLoadParams*, int, const char*, int, int) { return -1; }
void LockAsyncLoadTable() {}
void UnlockAsyncLoadTable() {}
int CancelSoundLoadJob(int) { return -1; }
void ServeMainThreadRequests() {}

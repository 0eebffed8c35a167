// Sound loads as jobs on the loader threads: queuing, the job itself, and the job
// table's lock and cancellation as the sound table uses them.
#include "engine/korvex.h"
#include "engine/sound/sound_load.h"
#include "engine/sound/sound_lock.h"
#include "engine/sound/sound_seams.h"
#include "engine/sound/sound_table.h"
#include "engine/system/async_load.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform.h"
#include "engine/system/win_file.h"

namespace {

// The job's arguments: the load settings, the sound, the full file name, the buffer
// count and the shared-buffer sound. With a NULL buffer: the size only.
int PackSoundJob(void* buffer, const SoundLoadParams* params, int sound, const char* fileName, int bufferCount,
                 int sharedSound) {
  int offset = 0;
  PackJobArgBlock(buffer, &offset, params, sizeof(SoundLoadParams));
  PackJobArgInt(buffer, &offset, sound);
  if (PackJobArgString(buffer, &offset, fileName) != 0) return -1;
  PackJobArgInt(buffer, &offset, bufferCount);
  PackJobArgInt(buffer, &offset, sharedSound);
  return offset;
}

int RunSoundLoadJob(AsyncLoadJob* job) {
  const unsigned char* args = JobArgs(job);
  int offset = 0;
  auto params = UnpackJobArgRecord<SoundLoadParams>(args, &offset);
  const int sound = UnpackJobArgInt(args, &offset);
  const char* fileName = UnpackJobArgString(args, &offset);
  const int bufferCount = UnpackJobArgInt(args, &offset);
  const int sharedSound = UnpackJobArgInt(args, &offset);
  const int result = LoadSoundHandleFile(&params, sound, 1, sharedSound, fileName, bufferCount);
  // The count falls and a failed sound goes in one step under the sound lock, which
  // lookups take: the game's thread finds the record pending or gone, never being freed.
  ScopedSoundLock lock(SoundState().soundLock);
  if (SoundHandleRecord* r = FindSoundRecord(sound, true)) --r->pendingJobs;
  if (result == -1) DeleteSoundHandle(sound);
  return result;
}

}  // namespace

int ReadAsyncLoadSwitch() { return GetAsyncLoadSwitch(); }

int QueueSoundLoadJob(const SoundLoadParams* params, int sound, const char* fileName, int bufferCount,
                      int sharedSound) {
  char fullName[kMaxPathBytes];
  if (fileName == nullptr || MakeFullPathForward(fileName, fullName, nullptr) != 0) return -1;
  const int size = PackSoundJob(nullptr, params, sound, fullName, bufferCount, sharedSound);
  if (size < 0) return -1;
  AsyncLoadJob* job = AllocAsyncLoadJob(size);
  if (job == nullptr) return -1;
  job->function = RunSoundLoadJob;
  PackSoundJob(JobArgs(job), params, sound, fullName, bufferCount, sharedSound);
  // Marked before any loader thread can take the job, end it and lower the count.
  SoundLock* lock = SoundState().soundLock;
  EnterSoundLock(lock);
  EnterAsyncLoadLock();
  const int added = AddAsyncLoadJob(job);
  const int slot = job->slot;
  if (added == 0) MarkSoundAsyncLoad(sound, slot);
  LeaveAsyncLoadLock();
  LeaveSoundLock(lock);
  if (added == 0) return slot;
  FreeAsyncLoadJob(job);
  return -1;
}

void LockAsyncLoadTable() { EnterAsyncLoadLock(); }
void UnlockAsyncLoadTable() { LeaveAsyncLoadLock(); }
int CancelSoundLoadJob(int jobSlot) { return DeleteAsyncLoadJob(jobSlot, 1); }

int StartedLoadsAbandoned() { return LoadJobsAbandoned(); }

void ServeMainThreadRequests() {
  ProcessMainThreadRequests();
  PlatformSleep(0);
}

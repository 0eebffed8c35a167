#include "tests/sound/device_trace_wine.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include "engine/sound/sound_play.h"

DevicePlayTrace::DevicePlayTrace(IDirectSoundBuffer* buffer, uint32_t ringBytes, int64_t from)
    : buffer_(buffer), ring_(ringBytes) {
  DWORD now = 0;
  if (from < 0) buffer_->GetCurrentPosition(&now, nullptr);
  last_ = from < 0 ? now : uint32_t(from);
}

void DevicePlayTrace::Look() {
  DWORD now = 0;
  if (buffer_->GetCurrentPosition(&now, nullptr) != DS_OK) return;
  bytes_ += now >= last_ ? now - last_ : ring_ - last_ + now;
  last_ = now;
}

void DevicePlayTrace::LookFor(uint32_t ms) {
  const DWORD started = GetTickCount();
  while (GetTickCount() - started < ms) {
    Sleep(2);
    Look();
  }
}

SoundStopTrace TraceUntilStopped(int sound, DevicePlayTrace* trace, uint64_t deviceLimitBytes, uint32_t wallLimitMs,
                                 bool (*done)(void*), void* doneContext) {
  SoundStopTrace out;
  const DWORD started = GetTickCount();
  while (trace->Bytes() <= deviceLimitBytes && GetTickCount() - started < wallLimitMs) {
    // The status first: a cursor read after the stop may already stand elsewhere.
    const bool playing = done ? !done(doneContext) : CheckSoundHandlePlaying(sound) == 1;
    if (!playing) {
      out.stopped = true;
      break;
    }
    trace->Look();
    Sleep(2);
  }
  out.deviceBytes = trace->Bytes();
  return out;
}

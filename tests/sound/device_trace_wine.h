// The real device's own progress under Wine: how far a buffer's play cursor has moved,
// looked at often enough that the ring never wraps between two looks. Waits and bounds
// measured on it hold on an emulated machine whose mixer plays slower than the wall
// clock, where wall-clock bounds would fail or would have to be too loose to catch a
// stream that plays on for another revolution.
#pragma once
#include <cstdint>

struct IDirectSoundBuffer;

class DevicePlayTrace {
 public:
  // From the cursor as it stands, or from `from` (where a play that is starting begins).
  DevicePlayTrace(IDirectSoundBuffer* buffer, uint32_t ringBytes, int64_t from = -1);
  // Adds the cursor's forward move since the last look.
  void Look();
  // Looks every 2 ms for `ms` of the wall clock.
  void LookFor(uint32_t ms);
  uint64_t Bytes() const { return bytes_; }

 private:
  IDirectSoundBuffer* buffer_;
  uint32_t ring_;
  uint32_t last_ = 0;
  uint64_t bytes_ = 0;
};

struct SoundStopTrace {
  bool stopped = false;  // the sound reported not playing before the limits
  uint64_t deviceBytes = 0;
};

// Looks at the sound every 2 ms until it reports not playing (or `done` says so, when
// given), up to `deviceLimitBytes` of the device's progress or `wallLimitMs`.
SoundStopTrace TraceUntilStopped(int sound, DevicePlayTrace* trace, uint64_t deviceLimitBytes, uint32_t wallLimitMs,
                                 bool (*done)(void*) = nullptr, void* doneContext = nullptr);

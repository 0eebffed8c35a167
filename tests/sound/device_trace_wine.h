// The real device's own progress under Wine: how far a buffer's play cursor has moved,
// looked at often enough that the ring never wraps between two looks. Waits and bounds
// measured on it hold on an emulated machine whose mixer plays slower than the wall
// clock, where wall-clock bounds would fail or would have to be too loose to catch a
// stream that plays on for another revolution.
//
// A trace adds the cursor's forward move modulo the ring, so a look gap in which the
// cursor could have gone round the ring (the test's thread descheduled on a loaded
// machine) leaves it a revolution short without a sign. Each trace therefore times its
// looks, and the cases judged by a trace run under JudgeOnSteadyTraces, which does not
// judge a try whose trace had such a gap.
#pragma once
#include <cstdint>
#include <functional>

struct IDirectSoundBuffer;

// The longest wall-clock gap between two looks of the traces that report to it.
struct LookGaps {
  double longestMs = 0;
  double ringMs = 0;  // the shortest ring's length at its buffer's nominal rate
  // A mixer catching up may move the cursor at up to twice its rate for a while, so a
  // gap of half a ring's length could already hide a wrap.
  bool CouldHideAWrap() const { return ringMs > 0 && longestMs * 2 >= ringMs; }
};

class DevicePlayTrace {
 public:
  // From the cursor as it stands, or from `from` (where a play that is starting begins:
  // the trace's first gap then runs from here). Its looks' gaps go to `gaps` as well.
  DevicePlayTrace(IDirectSoundBuffer* buffer, uint32_t ringBytes, int64_t from = -1, LookGaps* gaps = nullptr);
  // Adds the cursor's forward move since the last look.
  void Look();
  // Looks every 2 ms for `ms` of the wall clock.
  void LookFor(uint32_t ms);
  uint64_t Bytes() const { return bytes_; }
  // From before one read of the cursor to after the next, the longest.
  double LongestGapMs() const { return longestGapMs_; }
  double RingMs() const { return ringMs_; }

 private:
  void Read(uint32_t* cursor, bool* ok);
  IDirectSoundBuffer* buffer_;
  uint32_t ring_;
  double ringMs_ = 0;
  LookGaps* gaps_;
  uint32_t last_ = 0;
  uint64_t bytes_ = 0;
  double lastReadFromMs_ = 0;  // the clock before the last read
  double longestGapMs_ = 0;
};

struct SoundStopTrace {
  bool stopped = false;  // the sound reported not playing before the limits
  uint64_t deviceBytes = 0;
};

// Looks at the sound every 2 ms until it reports not playing (or `done` says so, when
// given), up to `deviceLimitBytes` of the device's progress or `wallLimitMs`.
SoundStopTrace TraceUntilStopped(int sound, DevicePlayTrace* trace, uint64_t deviceLimitBytes, uint32_t wallLimitMs,
                                 bool (*done)(void*) = nullptr, void* doneContext = nullptr);

// Runs a case judged by device traces (which report to the LookGaps it is handed) up to
// `tries` times. A try whose traces had a look gap that could hide a wrap is not judged:
// its failures are printed and set aside and the case runs again. A trusted try's
// failures stand. When every try had such a gap the case fails, naming the gaps: the
// engine went unchecked, which a pass or a skip would hide. Prints each try's longest
// gap either way.
void JudgeOnSteadyTraces(const char* what, const std::function<void(LookGaps*)>& attempt, int tries = 3);

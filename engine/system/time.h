// Clocks, local date and time, and the engine's MT19937 random generator.
#pragma once
#include <cstdint>

struct DateTimeRecord {
  int year, month, day, hour, minute, second;  // local time
};

int GetMillisecondCount();
uint64_t GetMicrosecondCount(int useTsc);
int ReadLocalDateTime(DateTimeRecord* record);
void SeedRandom(uint32_t seed);
uint32_t NextRandomWord();
int GetRandomUpTo(int max);

// What start-up and window creation measured about the clocks (read from the engine's
// system state); the microsecond clock picks its source from these: the time-stamp
// counter, else the performance counter, else the multimedia clock.
struct MicrosecondClockFacts {
  int engineInitialised;
  int timeStampCounterPresent;
  uint64_t timeStampFrequency;  // ticks per second
  int usePerformanceCounter;
  uint64_t performanceFrequency;
};
// Forces other facts (tests); NULL goes back to the engine's own.
void SetMicrosecondClockFacts(const MicrosecondClockFacts* facts);
void GetMicrosecondClockFacts(MicrosecondClockFacts* facts);

enum MicrosecondClockSource { ClockSourceTimeStampCounter, ClockSourcePerformanceCounter, ClockSourceMultimedia };
MicrosecondClockSource SelectMicrosecondClockSource(int useTsc);

// The raw counters behind the microsecond clock; tests replace them with fakes.
// NULL restores the platform's own.
struct MicrosecondClockReaders {
  uint64_t (*timeStampCounter)();
  uint64_t (*performanceCounter)();
  uint32_t (*multimediaMilliseconds)();
};
void SetMicrosecondClockReaders(const MicrosecondClockReaders* readers);

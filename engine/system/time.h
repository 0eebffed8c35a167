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

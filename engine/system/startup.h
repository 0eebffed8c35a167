// Engine start-up and shut-down sequences and the fatal-error exit.
#pragma once
#include <cstdint>

int StartEngineSystems();
int StopEngineSystems();
int LogSystemInfo();
// Time-stamp counter ticks per second over at least 100 ms of the millisecond clock.
int64_t MeasureTimeStampFrequency();
[[noreturn]] void ExitOnFatalError(const char* message);
[[noreturn]] void ExitOnFatalErrorFormat(const char* format, ...);

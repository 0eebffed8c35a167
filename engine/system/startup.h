// Engine start-up and shut-down sequences and the fatal-error exit.
#pragma once
#include <cstdint>

int StartEngineSystems();
int StopEngineSystems();
int LogSystemInfo();
// Time-stamp counter ticks per second over at least 100 ms of the millisecond clock.
int64_t MeasureTimeStampFrequency();
// Writes the message, runs the shut-down on the main thread (a loader thread hands it
// over) and ends the process with -1.
[[noreturn]] void ExitOnFatalError(const char* message);
[[noreturn]] void ExitOnFatalErrorFormat(const char* format, ...);
// On the main thread: when a loader thread has handed its fatal error over, runs the
// shut-down now and ends the process (does not return then). Called where the main
// thread comes back to its messages or waits for a load job.
void RunHandedOverFatalExit();

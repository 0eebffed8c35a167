// Engine start-up and shut-down sequences and the fatal-error exit.
#pragma once

int StartEngineSystems();
int StopEngineSystems();
int LogSystemInfo();
[[noreturn]] void ExitOnFatalError(const char* message);
[[noreturn]] void ExitOnFatalErrorFormat(const char* format, ...);

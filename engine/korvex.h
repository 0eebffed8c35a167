// Korvex: the engine's public interface. Each subsystem adds its operations in its
// own section below; the game includes only this header.
#pragma once
#include <cstddef>
#include <cstdint>

using HandleValue = int;

// ---- System: start-up, shut-down, messages, window, log, time, input ----------------

// Log output (before InitEngine): 0 turns the log file and its debugger copy off.
int SetLogOutputEnabled(int flag);
// The multimedia millisecond clock masked to 31 bits, never negative.
int GetMillisecondCount();
// A random number from 0 to max inclusive (max 0 or more).
int GetRandomUpTo(int max);

// ---- Image data ------------------------------------------------------------------------

// ---- Graphics --------------------------------------------------------------------------

// ---- Sound and music -------------------------------------------------------------------

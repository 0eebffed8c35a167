// Korvex: the engine's public interface. Each subsystem adds its operations in its
// own section below; the game includes only this header.
#pragma once
#include <cstddef>
#include <cstdint>

using HandleValue = int;

// ---- System: start-up, shut-down, messages, window, log, time, input ----------------

// ---- Image data ------------------------------------------------------------------------

// ---- Graphics --------------------------------------------------------------------------

// ---- Sound and music -------------------------------------------------------------------

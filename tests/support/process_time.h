// Processor time the whole test process has used, in seconds. A bound on work (how much
// a damaged input costs) is taken on this rather than on the wall clock, which a loaded
// machine stretches with waits that cost the process nothing. The C library's clock()
// will not do: under Windows it counts wall time; the POSIX threads layer of both
// toolchains reads the process's own times.
#pragma once

#include <ctime>

inline double ProcessSeconds() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

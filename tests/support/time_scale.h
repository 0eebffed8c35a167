// How many times slower than a plain machine the tests run here: KORVEX_TEST_TIME_SCALE,
// which the emulated guest sets to the factor it puts on ctest's limits; 1 when unset.
// Bounds that only turn a hang into a failure that names the hang (the watchdogs, a
// wait for a child program) grow with it; a bound that is the check itself does not.
#pragma once
#include <chrono>
#include <cstdlib>

inline double TestTimeScale() {
  const char* text = std::getenv("KORVEX_TEST_TIME_SCALE");
  const double scale = text != nullptr ? std::atof(text) : 1.0;
  return scale >= 1.0 && scale <= 1000.0 ? scale : 1.0;
}

template <typename Rep, typename Period>
std::chrono::duration<Rep, Period> ScaledHangBound(std::chrono::duration<Rep, Period> bound) {
  return std::chrono::duration<Rep, Period>(static_cast<Rep>(static_cast<double>(bound.count()) * TestTimeScale()));
}

// Best-of-N wall-clock timing for the image benchmarks.
#pragma once
#include <chrono>

// Times each call of fn on its own, so one slow run cannot raise the result.
template <typename Fn>
double BestSeconds(int repeats, Fn fn) {
  // Comes back unchanged when repeats is zero or negative, as fn then never runs.
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

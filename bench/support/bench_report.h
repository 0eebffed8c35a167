// What every benchmark shares: the brief mode of the test command, best-of-N timing,
// the check that the kernel's output equals its baseline's before anything is timed,
// and one row per kernel in a form tools/run-benchmarks.sh gathers into its table.
#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace bench {

// `--brief` (the test command's smoke run): one short repeat, same checks.
inline bool& BriefMode() {
  static bool brief = false;
  return brief;
}

inline void ParseArgs(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brief") == 0) BriefMode() = true;
  }
}

// Repeats to time: the asked number, or 1 in brief mode.
inline int Repeats(int asked) { return BriefMode() ? 1 : asked; }

template <typename Fn>
double BestSeconds(int repeats, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < Repeats(repeats); ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

// The best times of several pieces of work timed in turn, one run of each per round, so
// that all of them meet the same load of the machine. The round's first piece changes
// from round to round: each piece follows each other one equally often and finds the
// caches as the others leave them.
template <typename... Fn>
std::array<double, sizeof...(Fn)> BestInTurn(int repeats, Fn... fns) {
  constexpr size_t n = sizeof...(Fn);
  const std::array<std::function<void()>, n> work{fns...};
  std::array<double, n> best;
  best.fill(1e30);
  for (int round = 0; round < Repeats(repeats); ++round) {
    for (size_t k = 0; k < n; ++k) {
      const size_t i = (round + k) % n;
      best[i] = std::min(best[i], BestSeconds(1, work[i]));
    }
  }
  return best;
}

// A kernel whose output differs from its baseline's is a failure, never a figure.
inline void RequireSame(bool same, const char* kernel, const char* detail = "") {
  if (same) return;
  std::fprintf(stderr, "bench: %s: output differs from the baseline's %s\n", kernel, detail);
  std::exit(1);
}

// One table row: the ratio is our speed over the baseline's (above 1: ours is faster),
// computed from the two best times of the same work. The tab-separated line is what the
// benchmark command reads; the line above it is for a person.
inline void Row(const char* kernel, const char* baseline, double oursSeconds, double baselineSeconds) {
  const double ratio = oursSeconds > 0 ? baselineSeconds / oursSeconds : 0.0;
  std::printf("%-40s %10.3f ms   %-28s %10.3f ms   ratio %.2f\n", kernel, oursSeconds * 1e3, baseline,
              baselineSeconds * 1e3, ratio);
  std::printf("KORVEX-BENCH\t%s\t%s\t%.3f\n", kernel, baseline, ratio);
  std::fflush(stdout);
}

}  // namespace bench

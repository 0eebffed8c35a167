// The engine's block routines against the C library's (memcpy, memmove, memset, memcmp)
// on pixel-row sized blocks at shifting offsets. Each routine's result is held against
// its baseline's on the same blocks before anything is timed.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/support/bench_report.h"
#include "engine/system/strings.h"

namespace {

constexpr size_t kRow = 4096 * 4;  // one 4096-pixel 32-bit row
constexpr size_t kSlack = 64;
using Block = std::vector<unsigned char>;

volatile int g_sink;

// Hides the pointer's value from the optimiser: the C library's routines are known to it,
// and a memcmp of unchanged blocks would otherwise be done once for the whole loop.
template <typename T>
T* Opaque(T* p) {
  asm volatile("" : "+r"(p));
  return p;
}

// A block whose bytes differ from place to place, so a copy from the wrong offset shows.
Block Pattern(unsigned seed) {
  Block b(kRow + kSlack);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 131 + seed * 7 + (i >> 8));
  return b;
}

void CheckCopies() {
  const Block source = Pattern(1);
  for (size_t offset : {0, 1, 3, 15}) {
    Block ours(kRow + kSlack, 0), theirs(kRow + kSlack, 0);
    const size_t n = kRow - offset;
    bench::RequireSame(CopyBytes(ours.data() + offset, source.data() + offset, n) == n, "CopyBytes", "(count)");
    std::memcpy(theirs.data() + offset, source.data() + offset, n);
    bench::RequireSame(ours == theirs, "CopyBytes");
  }
}

void CheckMoves() {
  // Overlap in both directions: the block moved up and down by a few bytes.
  for (int shift : {-9, -1, 1, 8}) {
    Block ours = Pattern(2), theirs = ours;
    unsigned char* from = ours.data() + 16;
    MoveBytes(from + shift, from, kRow);
    std::memmove(theirs.data() + 16 + shift, theirs.data() + 16, kRow);
    bench::RequireSame(ours == theirs, "MoveBytes");
  }
}

void CheckFills() {
  for (int value : {0, 0x5A, 0x1FF}) {
    Block ours = Pattern(3), theirs = ours;
    FillBytes(ours.data() + 5, value, kRow);
    std::memset(theirs.data() + 5, value, kRow);
    bench::RequireSame(ours == theirs, "FillBytes");
  }
}

// CompareBytes tells equal from different; the difference is put first, inside and last.
void CheckCompares() {
  const Block a = Pattern(4);
  for (size_t at : {size_t(0), kRow / 2, kRow - 1, kRow}) {
    Block b = a;
    if (at < kRow) b[at] ^= 0x40;
    const bool differs = std::memcmp(a.data(), b.data(), kRow) != 0;
    bench::RequireSame((CompareBytes(a.data(), b.data(), kRow) != 0) == differs, "CompareBytes");
  }
}

template <typename Ours, typename Theirs>
void Time(const char* kernel, const char* baseline, int rounds, Ours ours, Theirs theirs) {
  const double o = bench::BestSeconds(5, [&] {
    for (int i = 0; i < rounds; ++i) ours(i);
  });
  const double t = bench::BestSeconds(5, [&] {
    for (int i = 0; i < rounds; ++i) theirs(i);
  });
  bench::Row(kernel, baseline, o, t);
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  CheckCopies();
  CheckMoves();
  CheckFills();
  CheckCompares();

  const int rounds = bench::BriefMode() ? 500 : 20000;
  Block a = Pattern(5), b = Pattern(6);
  Time(
      "CopyBytes 16 KiB", "memcpy", rounds,
      [&](int i) { g_sink = static_cast<int>(CopyBytes(b.data(), a.data() + (i & 15), kRow)); },
      [&](int i) {
        std::memcpy(Opaque(b.data()), a.data() + (i & 15), kRow);
        g_sink = b[i & 15];
      });
  Time(
      "MoveBytes 16 KiB, overlapping", "memmove", rounds,
      [&](int i) { g_sink = static_cast<int>(MoveBytes(a.data() + 8, a.data() + (i & 7), kRow)); },
      [&](int i) {
        std::memmove(Opaque(a.data()) + 8, a.data() + (i & 7), kRow);
        g_sink = a[i & 15];
      });
  Time(
      "FillBytes 16 KiB", "memset", rounds,
      [&](int i) {
        FillBytes(b.data(), i, kRow);
        g_sink = b[i & 15];
      },
      [&](int i) {
        std::memset(Opaque(b.data()), i, kRow);
        g_sink = b[i & 15];
      });
  std::memcpy(b.data(), a.data(), a.size());
  Time(
      "CompareBytes 16 KiB, equal", "memcmp", rounds,
      [&](int) { g_sink = CompareBytes(a.data(), b.data(), kRow); },
      [&](int) { g_sink = std::memcmp(Opaque(a.data()), Opaque(b.data()), kRow); });
  return 0;
}

// Block routines against the C library baseline (memcpy, memmove, memset, memcmp) on
// pixel-row sized blocks. Prints each routine's time as a ratio of its baseline.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/system/strings.h"

namespace {

template <typename F>
double Seconds(F&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile int g_sink;

}  // namespace

int main() {
  constexpr size_t kRow = 4096 * 4;  // one 4096-pixel 32-bit row
  constexpr int kRounds = 20000;
  std::vector<unsigned char> a(kRow + 64, 1), b(kRow + 64, 2);

  double copy = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) g_sink = static_cast<int>(CopyBytes(b.data(), a.data() + (i & 15), kRow));
  });
  double copyBase = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::memcpy(b.data(), a.data() + (i & 15), kRow);
      g_sink = b[i & 15];
    }
  });
  double move = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) g_sink = static_cast<int>(MoveBytes(a.data() + 8, a.data() + (i & 7), kRow));
  });
  double moveBase = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::memmove(a.data() + 8, a.data() + (i & 7), kRow);
      g_sink = a[i & 15];
    }
  });
  double fill = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      FillBytes(b.data(), i, kRow);
      g_sink = b[i & 15];
    }
  });
  double fillBase = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::memset(b.data(), i, kRow);
      g_sink = b[i & 15];
    }
  });
  std::memcpy(b.data(), a.data(), a.size());
  double compare = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) g_sink = CompareBytes(a.data(), b.data(), kRow);
  });
  double compareBase = Seconds([&] {
    for (int i = 0; i < kRounds; ++i) g_sink = std::memcmp(a.data(), b.data(), kRow);
  });

  std::printf("CopyBytes    / memcpy  : %.2f\n", copy / copyBase);
  std::printf("MoveBytes    / memmove : %.2f\n", move / moveBase);
  std::printf("FillBytes    / memset  : %.2f\n", fill / fillBase);
  std::printf("CompareBytes / memcmp  : %.2f\n", compare / compareBase);
  return 0;
}

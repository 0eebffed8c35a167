// The vector instruction sets read from the processor against the compiler runtime's own
// reading of the same bits (which also asks whether the system saves the YMM state), and
// the widest set chosen from them.
#include "engine/system/cpu_features.h"

#include <gtest/gtest.h>

namespace {

TEST(CpuFeaturesTest, Avx2AgreesWithTheCompilerRuntime) {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(ReadCpuFeatures().avx2, __builtin_cpu_supports("avx2") != 0);
#else
  GTEST_SKIP() << "not an x86 build";
#endif
}

TEST(CpuFeaturesTest, Sse2IsTheFloorAndTheWidestSetRuns) {
  const CpuFeatures f = ReadCpuFeatures();
  EXPECT_TRUE(f.sse2);
  EXPECT_TRUE(CanRunSimd(SimdLevel::None));
  EXPECT_TRUE(CanRunSimd(SimdLevel::Sse2));
  EXPECT_EQ(CanRunSimd(SimdLevel::Avx2), f.avx2);
  EXPECT_EQ(WidestSimdLevel(), f.avx2 ? SimdLevel::Avx2 : SimdLevel::Sse2);
}

}  // namespace

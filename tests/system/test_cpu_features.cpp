// The vector instruction sets read from the processor against the compiler runtime's own
// reading of the same bits (which also asks whether the system saves the YMM state), and
// the widest set chosen from them.
#include "engine/system/cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(CpuFeaturesTest, Avx2AgreesWithTheCompilerRuntime) {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  EXPECT_EQ(ReadCpuFeatures().avx2, __builtin_cpu_supports("avx2") != 0);
#else
  GTEST_SKIP() << "not an x86 build";
#endif
}

#if !defined(_WIN32)
// The kernel's reading of the same bit, in the native tree (Windows has no such file).
TEST(CpuFeaturesTest, FastStringsAgreeWithTheKernelsReading) {
  std::ifstream info("/proc/cpuinfo");
  if (!info) GTEST_SKIP() << "no /proc/cpuinfo here";
  std::string line;
  while (std::getline(info, line) && line.rfind("flags", 0) != 0) {
  }
  if (line.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  std::istringstream flags(line);
  bool erms = false;
  for (std::string flag; flags >> flag;) erms = erms || flag == "erms";
  EXPECT_EQ(ReadCpuFeatures().fastStrings, erms);
  EXPECT_EQ(HasFastStringCopy(), erms);
}
#endif

// The dispatch answers come from the shared reading and agree with a fresh one.
TEST(CpuFeaturesTest, Sse2IsTheFloorAndTheWidestSetRuns) {
  const CpuFeatures f = ReadCpuFeatures();
  EXPECT_TRUE(f.sse2);
  EXPECT_TRUE(CanRunSimd(SimdLevel::None));
  EXPECT_TRUE(CanRunSimd(SimdLevel::Sse2));
  EXPECT_EQ(CanRunSimd(SimdLevel::Avx2), f.avx2);
  EXPECT_EQ(WidestSimdLevel(), f.avx2 ? SimdLevel::Avx2 : SimdLevel::Sse2);
  EXPECT_EQ(HasFastStringCopy(), f.fastStrings);
}

}  // namespace

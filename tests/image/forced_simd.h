// Tests run once per instruction set with fast paths, each forced in turn; a set this
// processor or system cannot run skips.
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/system/cpu_features.h"

struct LevelCase {
  const char* name;
  SimdLevel level;
};

inline void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class ForcedSimdTest : public ::testing::TestWithParam<LevelCase> {
 protected:
  void SetUp() override {
    if (!CanRunSimd(GetParam().level)) GTEST_SKIP() << "this processor or system cannot run " << GetParam().name;
  }
  SimdLevel Level() const { return GetParam().level; }
};

// The sets with fast paths, named for the test names.
inline auto EverySimdLevel() {
  return ::testing::Values(LevelCase{"SSE2", SimdLevel::Sse2}, LevelCase{"AVX2", SimdLevel::Avx2});
}
inline std::string SimdLevelName(const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; }

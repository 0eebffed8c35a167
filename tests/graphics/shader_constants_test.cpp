// The user shader constants over the recording device: a range that does not fit the
// user copy (256 vertex, 224 pixel registers) is refused whatever its size, and one that
// fits widens the uploaded range.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/graphics/shaders.h"
#include "tests/graphics/pure_fixture.h"

namespace {

class UserShaderConstants : public RecordedDevice {
 protected:
  void SetUp() override {
    RecordedDevice::SetUp();
    D3DLayer().shadersOn = 1;
    ResetUserShaderState();
  }
  void TearDown() override {
    ResetUserShaderState();
    D3DLayer().shadersOn = 0;
    RecordedDevice::TearDown();
  }
};

struct ConstantCase {
  int start, count, result;
};

TEST_F(UserShaderConstants, RangesOutsideTheUserCopyAreRefused) {
  // Each call gets exactly `count` registers of data (or four when refused), so a copy
  // past them is an overrun the sanitizer reports.
  const struct {
    int vertex, limit;
    int (*set)(int, const float*, int);
  } kinds[] = {{1, kUserVsFloatCount, SetUserVertexShaderConstants}, {0, kUserPsFloatCount, SetUserPixelShaderConstants}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.vertex ? "vertex" : "pixel");
    const ConstantCase cases[] = {
        {0, k.limit, 0},         {k.limit - 6, 6, 0},     {k.limit - 6, 7, -1},  {k.limit, 0, 0},
        {k.limit, 1, -1},        {1, INT_MAX, -1},        {INT_MAX, 1, -1},      {INT_MAX, INT_MAX, -1},
        {k.limit - 1, INT_MAX, -1}, {-1, 2, -1},          {0, -1, -1},           {INT_MIN, 1, -1},
        {0, INT_MIN, -1},
    };
    for (const ConstantCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
      const size_t registers = c.result == 0 ? static_cast<size_t>(c.count) : 4;
      const std::vector<float> data(registers * 4, 0.5f);
      EXPECT_EQ(c.result, k.set(c.start, data.data(), c.count));
    }
    int start = -1, count = -1;
    GetUserConstantRange(k.vertex, 0, &start, &count);
    EXPECT_EQ(0, start);
    EXPECT_EQ(k.limit, count);
  }
  // No data for a non-empty range is refused too.
  EXPECT_EQ(-1, SetUserVertexShaderConstants(0, nullptr, 1));
}

}  // namespace

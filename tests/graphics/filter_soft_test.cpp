// Image filters on the host: the software renderer's graphics filtered on the processor
// (the shared road tests), and the start-up self-test's verdict over an in-place invert.
#include <gtest/gtest.h>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/filter/image_filter.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_targets.h"
#include "tests/graphics/filter_road.h"
#include "tests/graphics/graphic_fixtures.h"

void FilterDevice::SetUpTestSuite() {}
void FilterDevice::TearDownTestSuite() {}

void FilterDevice::SetUp() {
  ASSERT_EQ(FilterRoad::Software, GetParam());  // the host has no device
  ASSERT_EQ(0, StartSoftwareScreenGraphics());
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  leaks_.Restart();
}

void FilterDevice::TearDown() {
  DeleteAllGraphics();
  leaks_.Check();
  StopSoftwareScreenGraphics();
}

namespace {

INSTANTIATE_TEST_SUITE_P(Paths, FilterRoadTest, ::testing::Values(FilterRoad::Software), RoadName);

class FilterSelfTest : public FilterDevice {};

// The processor inverts in place exactly, so the self-test's read-back of the four
// diagonal colours finds each channel at 255 minus its value and allows in-place
// filtering; the 8 x 8 test graphic is gone afterwards.
TEST_P(FilterSelfTest, InvertInPlaceIsAllowedAndLeavesNoGraphic) {
  D3DLayer().inPlaceFiltering = 0;
  const int before = GetGraphicTableInfo().liveCount;
  ASSERT_EQ(0, RunInPlaceFilterSelfTest());
  EXPECT_EQ(1, D3DLayer().inPlaceFiltering);
  EXPECT_EQ(before, GetGraphicTableInfo().liveCount);
  D3DLayer().inPlaceFiltering = 0;
}

INSTANTIATE_TEST_SUITE_P(Paths, FilterSelfTest, ::testing::Values(FilterRoad::Software), RoadName);

}  // namespace

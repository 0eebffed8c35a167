// Mask screens on the software renderer: the draw brackets, mask use without
// resources, mask handles, and draws that reach the screen only where the mask is 0.
// Nothing in the engine turns the mask screen on, so the tests set the created flag and
// write the mask bytes themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/korvex.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "engine/system/handles.h"
#include "engine/system/memory.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/leak_watch.h"

namespace {

constexpr uint32_t kBackground = 0x00203040;

class MaskSoft : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, StartSoftwareScreenGraphics());
    SoftDrawTarget = &PrimarySurfaceMemImg;
    ASSERT_EQ(0, SetDrawClipArea(0, 0, 640, 480));
    FillMemImgRect(&PrimarySurfaceMemImg, nullptr, kBackground);
    leaks_.Restart();
  }
  void TearDown() override {
    EndMaskScreen();
    MaskScreen().reverse = 0;
    MaskScreen().nesting = 0;
    leaks_.Check();
    StopSoftwareScreenGraphics();
  }
  static uint32_t Px(int x, int y) {
    uint32_t v;
    std::memcpy(&v, PrimarySurfaceMemImg.pixels + static_cast<size_t>(y) * PrimarySurfaceMemImg.base->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  }
  // Turns the mask on with the bytes of (x1, y1)-(x2, y2) set to `value`.
  static void UseMask(int x1, int y1, int x2, int y2, uint8_t value) {
    MaskScreen().created = 1;
    ASSERT_EQ(0, CreateMaskScreenResources(1));
    MaskScreenState& m = MaskScreen();
    ASSERT_NE(nullptr, m.buffer);
    ASSERT_EQ(640, m.pitch);
    for (int y = y1; y < y2; ++y) std::memset(m.buffer + static_cast<size_t>(y) * m.pitch + x1, value, static_cast<size_t>(x2 - x1));
    ASSERT_EQ(0, SetMaskScreenUse(1));
    ASSERT_EQ(1, IsMaskScreenActive());
    ASSERT_EQ(&m.softScreen, SoftDrawTarget);
  }
  LeakWatch leaks_;
};

TEST_F(MaskSoft, BracketsWithoutMaskUseCountAndTouchNothing) {
  ASSERT_EQ(0, IsMaskScreenActive());
  EXPECT_EQ(0, BeginMaskRegion(&Settings().drawArea));
  EXPECT_EQ(0, BeginMaskRegion(&Settings().drawArea));
  EXPECT_EQ(2, MaskScreen().nesting);
  EXPECT_EQ(0, EndMaskRegion(&Settings().drawArea));
  EXPECT_EQ(0, EndMaskRegion(&Settings().drawArea));
  EXPECT_EQ(0, MaskScreen().nesting);
  // A stray end leaves nothing below zero for the next bracket to trip over.
  EXPECT_EQ(0, EndMaskRegion(&Settings().drawArea));
  EXPECT_EQ(0, MaskScreen().nesting);
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(kBackground, Px(x, y)) << x << "," << y;

  // A draw with the mask off reaches the screen whole and leaves the count at 0.
  ASSERT_EQ(0, DrawBoxFilled(10, 10, 20, 20, MakeScreenColor(255, 0, 0)));
  EXPECT_EQ(0, MaskScreen().nesting);
  EXPECT_EQ(0xFF0000u, Px(10, 10));
  EXPECT_EQ(0xFF0000u, Px(19, 19));
  EXPECT_EQ(kBackground, Px(20, 20));
}

TEST_F(MaskSoft, UseWithoutResourcesIsRefused) {
  MEMIMG* const target = SoftDrawTarget;
  // Graphics start requests mask use; without a mask screen it is not active.
  EXPECT_EQ(1, IsMaskScreenInUse());
  EXPECT_EQ(0, IsMaskScreenActive());
  EXPECT_EQ(-1, SetMaskScreenUse(0));
  EXPECT_EQ(1, IsMaskScreenInUse());
  EXPECT_EQ(-1, SetMaskScreenUse(1));
  EXPECT_EQ(1, IsMaskScreenInUse());
  EXPECT_EQ(0, IsMaskScreenActive());
  EXPECT_EQ(target, SoftDrawTarget);
  // Without the created flag the resources are not made either.
  EXPECT_EQ(0, CreateMaskScreenResources(0));
  EXPECT_EQ(nullptr, MaskScreen().buffer);
  EXPECT_EQ(-1, SetMaskScreenUse(1));
}

TEST_F(MaskSoft, DeleteMaskHandle) {
  MaskRecord& r = MaskRecordAt(3);
  r.check = 7;
  r.inUse = 1;
  r.pixels = AllocMem(64, __FILE__, __LINE__);
  const int handle = MakeHandleValue(3, 7, HandleTypeMask);
  struct Case {
    const char* what;
    int handle;
  } refused[] = {
      {"graphic kind", MakeHandleValue(3, 7, HandleTypeGraphic)},
      {"slot 512", MakeHandleValue(512, 7, HandleTypeMask)},
      {"slot 0xFFFF", MakeHandleValue(0xFFFF, 7, HandleTypeMask)},
      {"stale check", MakeHandleValue(3, 6, HandleTypeMask)},
      {"empty slot", MakeHandleValue(4, 7, HandleTypeMask)},
      {"no handle", -1},
  };
  for (const Case& c : refused) EXPECT_EQ(-1, DeleteMaskHandle(c.handle)) << c.what;
  EXPECT_EQ(1, r.inUse);
  EXPECT_EQ(0, DeleteMaskHandle(handle));
  EXPECT_EQ(0, r.inUse);
  EXPECT_EQ(nullptr, r.pixels);
  EXPECT_EQ(-1, DeleteMaskHandle(handle));

  MaskRecordAt(0) = MaskRecord{1, AllocMem(16, __FILE__, __LINE__), 1};
  MaskRecordAt(511) = MaskRecord{2, AllocMem(16, __FILE__, __LINE__), 1};
  EXPECT_EQ(0, DeleteAllMaskHandles());
  EXPECT_EQ(0, MaskRecordAt(0).inUse);
  EXPECT_EQ(0, MaskRecordAt(511).inUse);
}

// The left half of the box is masked: the draw shows on the right half only, and with
// the reverse flag on the left half only.
TEST_F(MaskSoft, DrawReachesTheScreenWhereTheMaskIsZero) {
  UseMask(100, 100, 120, 120, 1);
  ASSERT_EQ(0, DrawBoxFilled(100, 100, 140, 120, MakeScreenColor(255, 0, 0)));
  EXPECT_EQ(0, MaskScreen().nesting);
  for (int y = 96; y < 124; ++y)
    for (int x = 96; x < 144; ++x) {
      const bool red = y >= 100 && y < 120 && x >= 120 && x < 140;
      ASSERT_EQ(red ? 0xFF0000u : kBackground, Px(x, y)) << x << "," << y;
    }

  MaskScreen().reverse = 1;
  ASSERT_EQ(0, DrawBoxFilled(100, 100, 140, 120, MakeScreenColor(0, 255, 0)));
  for (int y = 100; y < 120; ++y)
    for (int x = 100; x < 140; ++x) ASSERT_EQ(x < 120 ? 0x00FF00u : 0xFF0000u, Px(x, y)) << x << "," << y;

  ASSERT_EQ(0, SetMaskScreenUse(0));
  EXPECT_EQ(&PrimarySurfaceMemImg, SoftDrawTarget);
}

// A draw inside an open bracket copies nothing until the outer bracket closes; closing
// the region early (as a new draw area does) copies at once.
TEST_F(MaskSoft, NestedDrawCopiesOnceAtTheOuterEnd) {
  UseMask(0, 0, 10, 480, 1);
  const RECT outer{0, 0, 40, 40};
  ASSERT_EQ(0, BeginMaskRegion(&outer));
  ASSERT_EQ(0, DrawBoxFilled(0, 0, 30, 30, MakeScreenColor(0, 0, 255)));
  // The second draw's own bracket must not refresh the mask screen over the first.
  ASSERT_EQ(0, DrawRectangle(20, 20, 40, 40, MakeScreenColor(255, 255, 255), 0));
  EXPECT_EQ(1, MaskScreen().nesting);
  EXPECT_EQ(kBackground, Px(25, 25));
  ASSERT_EQ(0, EndMaskRegion(&outer));
  EXPECT_EQ(0x0000FFu, Px(25, 25));
  EXPECT_EQ(0xFFFFFFu, Px(20, 20));
  EXPECT_EQ(0xFFFFFFu, Px(39, 30));
  EXPECT_EQ(kBackground, Px(5, 5));

  ASSERT_EQ(0, BeginMaskRegion(&outer));
  ASSERT_EQ(0, DrawBoxFilled(30, 30, 40, 40, MakeScreenColor(255, 255, 255)));
  ASSERT_EQ(0, SetDrawClipArea(0, 0, 640, 480));
  EXPECT_EQ(0, MaskScreen().nesting);
  EXPECT_EQ(0xFFFFFFu, Px(35, 35));
}

}  // namespace

// The screen read-back over the memory texture device and the recording device, on the
// host: a drawable graphic's pixels locked in place when locking was measured fast, or
// copied through a render target into system memory otherwise, with every temporary
// surface released at the end of the access; one access at a time.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_access.h"
#include "engine/image/pixel_image.h"
#include "tests/graphics/device_recorder.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 20) << 8 | uint32_t(x + y); }

class ScreenReadback : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestGraphics(true, &device_);
    recorder_.Install();
    GraphicCreateSettings s;
    InitGraphicCreateSettings(&s);
    s.drawable = 1;
    s.drawableAlpha = 0;
    graphic_ = MakeEmptyGraphic(&s, 8, 8, 0, 0);
    ASSERT_NE(-1, graphic_);
    GraphicRecord* r = GetGraphicRecord(graphic_);
    ASSERT_NE(nullptr, r);
    ASSERT_GT(r->drawTileCount, 0);
    const OrigTextureTile* tile = GraphicDrawTiles(r)[0].tile;
    surface_ = tile->renderTarget != nullptr ? tile->renderTarget : tile->surface;
    int pitch = 0, w = 0, h = 0;
    uint8_t* bits = FakeDevice::Level(tile->texture, 0, &pitch, &w, &h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = Pattern(x, y);
        std::memcpy(bits + y * pitch + x * 4, &v, 4);
      }
  }
  void TearDown() override {
    EndScreenPixelAccess();
    D3DLayer().backBufferLock = 0;
    G_D3D_InstallDeviceCalls(nullptr);
    StopTestGraphics();
  }
  FakeDevice device_;
  DeviceRecorder recorder_;
  int graphic_ = -1;
  void* surface_ = nullptr;
};

TEST_F(ScreenReadback, LockedInPlaceWhenLockingIsFast) {
  D3DLayer().backBufferLock = 1;
  const RECT rect{2, 3, 6, 7};
  PixelImage image{};
  ASSERT_EQ(0, BeginScreenPixelAccess(&rect, &image, graphic_, 1, 0));
  EXPECT_EQ(4, image.width);
  EXPECT_EQ(4, image.height);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Pattern(x + 2, y + 3) & 0xFFFFFF, GetPixelImagePixelArgb(&image, x, y) & 0xFFFFFF);
  EXPECT_EQ(-1, recorder_.IndexOf("stretch"));
  // One access at a time.
  PixelImage second{};
  EXPECT_EQ(-1, BeginScreenPixelAccess(&rect, &second, graphic_, 1, 0));
  EXPECT_EQ(0, EndScreenPixelAccess());
}

TEST_F(ScreenReadback, CopiedThroughSystemMemoryOtherwiseAndReleased) {
  const int live = device_.liveObjects;
  const RECT rect{1, 1, 5, 3};
  PixelImage image{};
  ASSERT_EQ(0, BeginScreenPixelAccess(&rect, &image, graphic_, 1, 0));
  EXPECT_EQ(4, image.width);
  EXPECT_EQ(2, image.height);
  // The rectangle of the graphic's surface went into a render target of its own size.
  const int stretch = recorder_.IndexOf("stretch");
  ASSERT_GE(stretch, 0);
  EXPECT_EQ(surface_, recorder_.calls[stretch].p);
  // The render target is gone already; the system-memory copy stays while it is read.
  EXPECT_EQ(live + 1, device_.liveObjects);
  EXPECT_EQ(0, EndScreenPixelAccess());
  EXPECT_EQ(live, device_.liveObjects);
}

TEST_F(ScreenReadback, RectanglesOutsideTheTargetAreRefused) {
  D3DLayer().backBufferLock = 1;
  PixelImage image{};
  const RECT outside[] = {{0, 0, 0, 4}, {4, 0, 2, 4}, {-1, 0, 4, 4}, {0, 0, 641, 4}};
  for (const RECT& r : outside) EXPECT_EQ(-1, BeginScreenPixelAccess(&r, &image, graphic_, 1, 0)) << r.left << " " << r.right;
  // Inside the current target but beyond the graphic's surface.
  const RECT beyond{0, 0, 16, 4};
  EXPECT_EQ(-1, BeginScreenPixelAccess(&beyond, &image, graphic_, 1, 0));
}

}  // namespace

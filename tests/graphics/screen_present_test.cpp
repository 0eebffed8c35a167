// Presenting on the host: the swap chain's Present over the recording device with the
// source and destination rectangles of window, full screen and the 320 x 240 emulation;
// the sub back buffer copied first; no Present while minimised, without a swap chain or
// once quitting; the software screen handed to the window at its shown size; and the
// FrontScreen timer that keeps presenting only while FrontScreen is the target.
#include <gtest/gtest.h>

#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/host/screen_window_host.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/screen_present.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/pure_fixture.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class PresentOnDevice : public RecordedDevice {
 protected:
  void SetUp() override {
    RecordedDevice::SetUp();
    EngineSystemState& e = SystemState();
    e.initialised = 1, e.windowed = 1, e.scaleX = 1.0, e.scaleY = 1.0;
    window_ = HostScreenWindowState();
  }
  void TearDown() override {
    EngineSystemState& e = SystemState();
    e.initialised = 0, e.windowed = 1, e.quit = 0, e.scaleX = 1.0, e.scaleY = 1.0;
    Settings().emulation320 = 0;
    ScreenSurfaces().subBackBuffer = nullptr;
    HostScreenWindowState() = window_;
    RecordedDevice::TearDown();
  }
  std::vector<RecordedCall> Presents() const {
    std::vector<RecordedCall> v;
    for (const auto& c : rec.calls)
      if (c.kind == "present") v.push_back(c);
    return v;
  }
  HostScreenWindow window_{};
};

struct PresentCase {
  const char* name;
  int windowed;
  double scaleX, scaleY;
  int emulated;  // the 320 x 240 emulation flag of the drawing settings
  int rects;     // 0 whole surfaces, 3 both rectangles given
  RECT source, dest;
};

TEST_F(PresentOnDevice, RectanglesFollowTheWindowAndTheEmulation) {
  const PresentCase cases[] = {
      {"window", 1, 1.0, 1.0, 0, 3, {0, 0, 640, 480}, {0, 0, 640, 480}},
      {"window scaled", 1, 2.0, 1.5, 0, 3, {0, 0, 640, 480}, {0, 0, 1280, 720}},
      {"full screen", 0, 1.0, 1.0, 0, 0, {}, {}},
      {"emulated full screen", 0, 1.0, 1.0, 1, 3, {0, 0, 320, 240}, {0, 0, 640, 480}},
      {"emulated window", 1, 2.0, 2.0, 1, 3, {0, 0, 320, 240}, {0, 0, 640, 480}},
  };
  for (const PresentCase& c : cases) {
    SCOPED_TRACE(c.name);
    SystemState().windowed = c.windowed;
    SystemState().scaleX = c.scaleX, SystemState().scaleY = c.scaleY;
    Settings().emulation320 = c.emulated;
    rec.calls.clear();
    ASSERT_EQ(0, PresentScreen());
    const auto presents = Presents();
    ASSERT_EQ(1u, presents.size());
    EXPECT_EQ(c.rects, presents[0].rectCount);
    if (c.rects == 0) continue;
    EXPECT_TRUE(Same(c.source, presents[0].rect));
    EXPECT_TRUE(Same(c.dest, presents[0].rect2));
  }
}

TEST_F(PresentOnDevice, SubBackBufferReachesTheBackBufferBeforePresent) {
  int sub = 0;
  ScreenSurfaces().subBackBuffer = &sub;
  ASSERT_EQ(0, PresentScreen());
  const int stretch = rec.IndexOf("stretch");
  ASSERT_GE(stretch, 0);
  EXPECT_EQ(&sub, rec.calls[stretch].p);
  // The recorder keeps the destination as a truncated number.
  EXPECT_EQ(static_cast<LONG>(reinterpret_cast<intptr_t>(ScreenSurfaces().backBuffer)), rec.calls[stretch].rect.left);
  EXPECT_GT(rec.IndexOf("present"), stretch);
}

struct QuietCase {
  const char* name;
  int minimised, swapChain, quit;
  int result;
};

TEST_F(PresentOnDevice, NoPresentWhenThereIsNothingToShowItIn) {
  const QuietCase cases[] = {
      {"minimised", 1, 1, 0, 0},
      {"without a swap chain", 0, 0, 0, 0},
      {"quitting", 0, 1, 1, -1},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    HostScreenWindowState().minimised = c.minimised;
    rec.swapChain = c.swapChain;
    SystemState().quit = c.quit;
    const int noted = HostScreenWindowState().presentsNoted;
    rec.calls.clear();
    EXPECT_EQ(c.result, PresentScreen());
    EXPECT_TRUE(Presents().empty());
    EXPECT_EQ(noted, HostScreenWindowState().presentsNoted);
  }
}

TEST_F(PresentOnDevice, FailedPresentIsReported) {
  rec.failPresent = true;
  const int noted = HostScreenWindowState().presentsNoted;
  EXPECT_EQ(-1, PresentScreen());
  EXPECT_EQ(noted, HostScreenWindowState().presentsNoted);
  rec.failPresent = false;
  EXPECT_EQ(0, PresentScreen());
  EXPECT_EQ(noted + 1, HostScreenWindowState().presentsNoted);
}

// The timer presents and arms itself again while FrontScreen is the target, and stops
// once another target was selected.
TEST_F(PresentOnDevice, FrontScreenTimerRunsWhileFrontScreenIsTheTarget) {
  struct {
    int target, active;
    int presents, rearmed;
  } cases[] = {{FrontScreen, 1, 1, 1}, {FrontScreen, 0, 0, 1}, {BackScreen, 1, 0, 0}};
  for (const auto& c : cases) {
    Settings().drawTarget = c.target;
    SystemState().active = c.active;
    const int arms = HostScreenWindowState().timerArms;
    rec.calls.clear();
    FrontScreenTick();
    EXPECT_EQ(c.presents, static_cast<int>(Presents().size())) << c.target << " " << c.active;
    EXPECT_EQ(arms + c.rearmed, HostScreenWindowState().timerArms) << c.target << " " << c.active;
  }
  SystemState().active = 1;
}

// The first repaint in full screen makes the sub back buffer, which takes the render
// target; a graphic selected for drawing gets it back, the screen keeps the sub back
// buffer.
TEST_F(PresentOnDevice, FullScreenRepaintKeepsTheSelectedTarget) {
  FakeDevice textures;
  InstallTestTextures(&textures);
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  settings.drawable = 1;
  const int graphic = MakeEmptyGraphic(&settings, 64, 32, 0, 0);
  ASSERT_NE(-1, graphic);
  const DeviceSurface graphicSurface = GraphicDrawTiles(GetGraphicRecord(graphic))[0].tile->surface;
  int sub = 0;
  SetHostSubBackBuffer(&sub);
  SystemState().windowed = 0;
  struct {
    const char* name;
    int target;
    DeviceSurface renderTarget;
  } cases[] = {{"graphic", graphic, graphicSurface}, {"back screen", BackScreen, &sub}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenSurfaces().subBackBuffer = nullptr;
    ASSERT_EQ(0, SelectDrawTarget(c.target));
    rec.calls.clear();
    ASSERT_EQ(0, RepaintScreen());
    EXPECT_EQ(&sub, ScreenSurfaces().subBackBuffer);
    EXPECT_EQ(c.renderTarget, StateCache().renderTarget);
    int last = -1;
    for (int i = 0; (i = rec.IndexOf("rt", i)) >= 0; ++i) last = i;
    ASSERT_GE(last, 0);
    EXPECT_EQ(c.renderTarget, rec.calls[static_cast<size_t>(last)].p);
    EXPECT_EQ(1u, Presents().size());
  }
  SetHostSubBackBuffer(nullptr);
  SelectDrawTarget(BackScreen);
  DeleteAllGraphics();
  G_D3D_DestroyTempTexturePool();
  G_D3D_InstallTextureCalls(nullptr);
  EXPECT_EQ(0, textures.liveObjects);
}

// The software screen goes to the window at the size it is shown at.
class PresentSoftware : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, StartSoftwareScreenGraphics());
    SystemState().windowed = 1;
    window_ = HostScreenWindowState();
  }
  void TearDown() override {
    SystemState().scaleX = SystemState().scaleY = 1.0;
    Settings().emulation320 = 0;
    HostScreenWindowState() = window_;
    StopSoftwareScreenGraphics();
  }
  HostScreenWindow window_{};
};

TEST_F(PresentSoftware, ScreenIsShownAtTheWindowSize) {
  struct {
    double scaleX, scaleY;
    int emulated;
    int destWidth, destHeight;
  } cases[] = {{1.0, 1.0, 0, 640, 480}, {1.5, 2.0, 0, 960, 960}, {2.0, 2.0, 1, 320, 240}};
  for (const auto& c : cases) {
    SystemState().scaleX = c.scaleX, SystemState().scaleY = c.scaleY;
    Settings().emulation320 = c.emulated;
    const int shows = HostScreenWindowState().softwareShows;
    ASSERT_EQ(0, PresentScreen());
    ASSERT_EQ(shows + 1, HostScreenWindowState().softwareShows);
    const SoftwareScreenShow& s = HostScreenWindowState().lastShow;
    EXPECT_EQ(PrimarySurfaceMemImg.pixels, s.pixels);
    EXPECT_EQ(640, s.screenWidth);
    EXPECT_EQ(480, s.screenHeight);
    EXPECT_EQ(c.destWidth, s.destWidth) << c.scaleX;
    EXPECT_EQ(c.destHeight, s.destHeight) << c.scaleY;
    EXPECT_EQ(c.emulated, s.emulated);
  }
}

}  // namespace

// Screen-mode changes after start-up on the host: graphics stop and start again in the
// new mode, and when a start fails the change steps through its fall-backs (320 x 240
// shown through 640 x 480, the mode before the change, 640 x 480 x 16) until one starts;
// the result of SetScreenMode tells which. The host's device start stands for a display
// that refuses the listed modes and runs the software renderer in the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/graphics/forwarded_calls.h"
#include "engine/graphics/graphic_load.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/screen_targets.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/support/call_deadline.h"
#include "tests/support/leak_watch.h"

namespace {

struct Mode {
  int width, height, bits, refresh;
  bool operator==(const Mode& o) const {
    return width == o.width && height == o.height && bits == o.bits && refresh == o.refresh;
  }
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.width << "x" << m.height << "x" << m.bits << "@" << m.refresh; }

std::vector<Mode> g_attempts;
std::vector<Mode> g_refused;

// A start in the mode graphics were given: refused, or the software renderer.
int StartUnlessRefused() {
  const GraphicsSystemState& g = GraphicsSystem();
  const Mode mode{g.screenWidth, g.screenHeight, g.colorBits, g.refreshRate};
  g_attempts.push_back(mode);
  for (const Mode& r : g_refused)
    if (r == mode) return -1;
  GraphicsSystem().direct3DInUse = 0;
  return 0;
}

class ScreenModeChange : public ::testing::Test {
 protected:
  void StartIn(const Mode& mode) {
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    SystemState().active = 1;
    ScreenSettingsState() = ScreenSettings{mode.width, mode.height, mode.bits, mode.refresh, 0, 0};
    SetHostDeviceStart(StartUnlessRefused);
    g_refused.clear();
    ASSERT_EQ(0, StartGraphicsSystem());
    g_attempts.clear();
  }
  void TearDown() override {
    StopGraphicsSystem();
    SetHostDeviceStart(nullptr);
    SetDisplayModeListOverride(nullptr, -1);
    ScreenSettingsState() = ScreenSettings{};
    SystemState().initialised = 0;
    SystemState().windowed = 1;
    leaks_.Check();
  }
  LeakWatch leaks_;
};

struct ModeCase {
  const char* name;
  Mode before, request;
  std::vector<Mode> refused;
  std::vector<Mode> attempts;  // the starts tried, in order
  int result;                  // of SetScreenMode
  Mode after;                  // the screen size, depth and refresh rate afterwards
};

TEST_F(ScreenModeChange, StepsThroughTheFallbacksInOrder) {
  const Mode m1024{1024, 768, 32, 0}, m800{800, 600, 32, 0}, m640x16{640, 480, 16, 0};
  const ModeCase cases[] = {
      {"the new mode starts", m1024, m800, {}, {m800}, 0, m800},
      {"the same mode restarts nothing", m1024, m1024, {}, {}, 0, m1024},
      {"back to the mode before", m1024, m800, {m800}, {m800, m1024}, -1, m1024},
      {"down to 640 x 480 x 16", m1024, m800, {m800, m1024}, {m800, m1024, m640x16}, -2, m640x16},
      // Nothing changed when the mode before was the last fall-back itself.
      {"from 640 x 480 x 16 back to it", m640x16, m800, {m800}, {m800, m640x16}, -1, m640x16},
      // In a window a 32-bit 640 x 480 is not the last fall-back's answer.
      {"320 x 240 shown through 640 x 480", m1024, {320, 240, 32, 0}, {{320, 240, 32, 0}},
       {{320, 240, 32, 0}, {640, 480, 32, 0}}, -1, {640, 480, 32, 0}},
      {"refresh rate dropped with the previous mode", {800, 600, 32, 0}, {1024, 768, 32, 75}, {{1024, 768, 32, 75}},
       {{1024, 768, 32, 75}, {800, 600, 32, 0}}, -1, {800, 600, 32, 0}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartIn(c.before);
    g_refused = c.refused;
    EXPECT_EQ(c.result, SetScreenMode(c.request.width, c.request.height, c.request.bits, c.request.refresh));
    EXPECT_EQ(c.attempts, g_attempts);
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(c.after, (Mode{w, h, GetScreenColorBits(), ScreenSettingsState().refreshRate}));
    // Graphics run in the mode that started.
    const GraphicsSystemState& g = GraphicsSystem();
    EXPECT_EQ(1, g.running);
    EXPECT_EQ(c.after, (Mode{g.screenWidth, g.screenHeight, g.colorBits, g.refreshRate}));
    StopGraphicsSystem();
    ScreenSettingsState().emulation320 = 0;
  }
}

// A window-mode device takes the desktop's colour depth (32 bits here) whatever depth was
// asked for; every query then answers with it, and asking for 16 bits again restarts into
// the same 32 bits: nothing changed, -1.
int StartOnA32BitDesktop() {
  g_attempts.push_back(Mode{GraphicsSystem().screenWidth, GraphicsSystem().screenHeight, GraphicsSystem().colorBits,
                            GraphicsSystem().refreshRate});
  GraphicsSystem().colorBits = 32;
  GraphicsSystem().direct3DInUse = 0;
  return 0;
}

TEST_F(ScreenModeChange, WindowStartTakesTheDesktopColourDepth) {
  StartIn({640, 480, 16, 0});
  StopGraphicsSystem();
  SetHostDeviceStart(StartOnA32BitDesktop);
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(32, GetScreenColorBits());
  int w = 0, h = 0, bits = 0;
  GetScreenInfo(&w, &h, &bits);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(32, bits);
  GetScreenSize(&w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  g_attempts.clear();
  EXPECT_EQ(-1, SetScreenMode(640, 480, 16, 0));
  EXPECT_EQ((std::vector<Mode>{{640, 480, 16, 0}}), g_attempts);
  EXPECT_EQ(32, GetScreenColorBits());
  // A new size in the same request is what changed: 0, at the desktop's depth.
  EXPECT_EQ(0, SetScreenMode(800, 600, 32, 0));
  EXPECT_EQ(32, GetScreenColorBits());
  // Before graphics start the request is what is told.
  StopGraphicsSystem();
  ScreenSettingsState().colorBits = 16;
  EXPECT_EQ(16, GetScreenColorBits());
}

// The 320 x 240 fall-back reports the emulated size while graphics run at 640 x 480.
TEST_F(ScreenModeChange, EmulatedSizeIsReportedAfterThe320Fallback) {
  StartIn({1024, 768, 32, 0});
  g_refused = {{320, 240, 16, 0}};
  SetScreenMode(320, 240, 16, 0);
  int w = 0, h = 0, bits = 0;
  GetScreenInfo(&w, &h, &bits);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  EXPECT_EQ(16, bits);
  GetScreenSize(&w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
}

// Refused requests and full-screen sizes the display does not list change nothing.
TEST_F(ScreenModeChange, RefusedRequestsTouchNothing) {
  StartIn({1024, 768, 32, 0});
  EXPECT_EQ(-1, SetScreenMode(0, 480, 16, 0));
  EXPECT_EQ(-1, SetScreenMode(640, 480, 24, 0));
  const DisplayModeInfo modes[] = {{640, 480, 32, 60}, {1024, 768, 32, 60}};
  SetDisplayModeListOverride(modes, 2);
  SystemState().windowed = 0;
  EXPECT_EQ(-1, SetScreenMode(800, 600, 32, 0));
  EXPECT_TRUE(g_attempts.empty());
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(1024, w);
  EXPECT_EQ(768, h);
  EXPECT_EQ(1, GraphicsSystem().running);
}

// A size no memory can hold for the software screen is a failed start like any other:
// the change falls back to the mode before it instead of ending the program.
TEST_F(ScreenModeChange, ScreenNoMemoryHoldsFallsBack) {
  const Mode before{1024, 768, 32, 0};
  const Mode huge[] = {{40000, 30000, 32, 0}, {INT_MAX, INT_MAX, 16, 0}, {INT_MAX, 1, 32, 0}, {1, INT_MAX, 32, 0}};
  for (const Mode& m : huge) {
    SCOPED_TRACE(testing::PrintToString(m));
    StartIn(before);
    EXPECT_EQ(-1, SetScreenMode(m.width, m.height, m.bits, m.refresh));
    EXPECT_EQ((std::vector<Mode>{m, before}), g_attempts);
    const GraphicsSystemState& g = GraphicsSystem();
    EXPECT_EQ(1, g.running);
    EXPECT_EQ(before, (Mode{g.screenWidth, g.screenHeight, g.colorBits, g.refreshRate}));
    StopGraphicsSystem();
  }
}

// 8 colour bits in a window on the software renderer: the screen runs at 32 bits and says
// so, so that new graphics take its pixel format and draw; a later change to 8 bits gets
// 32 again (nothing changed: -1).
TEST_F(ScreenModeChange, EightBitsRunTheSoftwareScreenAt32AndDraw) {
  StartIn({640, 480, 8, 0});
  EXPECT_EQ(32, GetScreenColorBits());
  EXPECT_EQ(32, GraphicsSystem().colorBits);
  const PixelFn texel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 20 + 10) << 16 | uint32_t(y * 30 + 5) << 8 | 0x40u; };
  const Bytes png = MakePng(4, 4, texel);
  int graphic = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 4, 4, &graphic, 0, 0, nullptr, 0));
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  ASSERT_EQ(0, DrawGraphicAt(20, 30, graphic, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, PrimarySurfaceMemImg.pixels + size_t(30 + y) * PrimarySurfaceMemImg.base->pitch + size_t(20 + x) * 4, 4);
      EXPECT_EQ(texel(x, y) & 0xFFFFFF, v & 0xFFFFFF) << x << "," << y;
    }
  EXPECT_EQ(-1, SetScreenMode(640, 480, 8, 0));
  EXPECT_EQ(32, GetScreenColorBits());
}

// When not even 640 x 480 x 16 starts, the program ends.
TEST_F(ScreenModeChange, EveryFallbackFailingEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartIn({1024, 768, 32, 0});
  g_refused = {{800, 600, 32, 0}, {1024, 768, 32, 0}, {640, 480, 16, 0}};
  EXPECT_EXIT(SetScreenMode(800, 600, 32, 0), ::testing::ExitedWithCode(255), "");
  // The same change with the last fall-back left open returns.
  g_refused.pop_back();
  EXPECT_EQ(-2, SetScreenMode(800, 600, 32, 0));
}

// A mode change stops graphics (the device and the graphic table's lock go) and must not
// do so under a job that still holds the device: a divided load deletes its whole image
// last, after its cells are no longer marked loading, so deleting every graphic does not
// wait for it. The change returns only after the hold ended.
TEST_F(ScreenModeChange, GraphicsStopWaitsForAJobHoldingTheDevice) {
  StartIn({640, 480, 32, 0});
  std::atomic<bool> holding{false}, changeReturned{false}, returnedUnderTheHold{false};
  std::thread job([&] {
    const LoaderDeviceHold hold;
    holding = true;
    // Long enough for a change that does not wait to return meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!changeReturned && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    returnedUnderTheHold = changeReturned.load();
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(0, SetScreenMode(800, 600, 32, 0));
  changeReturned = true;
  job.join();
  EXPECT_FALSE(returnedUnderTheHold) << "graphics stopped while a job held the device";
  EXPECT_EQ(0, CountLoaderDeviceHolds());
}

// The engine's end met a loss still under way (a fatal error in the middle of a
// recovery, EndEngine inside one): that loss never ends, so the job parked until it is
// over must be let go, or the graphics stop's wait for the job's graphic never ends.
TEST_F(ScreenModeChange, GraphicsStopAtTheEndLetsGoAJobParkedByALossLeftOpen) {
  StartIn({640, 480, 32, 0});
  ASSERT_EQ(0, StartOneLoaderThread());
  const Bytes png = MakePng(16, 8, [](int x, int y) { return 0xFF000000u | uint32_t(x * 9) << 16 | uint32_t(y * 20); });
  GraphicLoadParams settings;
  InitGraphicLoadParams(&settings);
  {
    const DeviceLossScope loss;  // still open when the end comes
    ASSERT_NE(-1, LoadGraphicFromMemoryWithParams(&settings, 0, -1, png.data(), int(png.size()), nullptr, 0, 0, 0, 1));
    const auto start = std::chrono::steady_clock::now();
    while (CountParkedLoaderThreads() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(1, CountParkedLoaderThreads()) << "the job never waited for the loss";
    SystemState().engineEnding = 1;
    const CallDeadline bound("the graphics stop at the end with a loss left open", std::chrono::seconds(20));
    StopGraphicsSystem();
  }
  EXPECT_EQ(0, CountParkedLoaderThreads());
  // The job lets its graphic go before it leaves the job table: the count drops a
  // moment after the stop returns, and must drop.
  const auto woken = std::chrono::steady_clock::now();
  while (GetAsyncLoadJobCount() != 0 && std::chrono::steady_clock::now() - woken < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(0, GetAsyncLoadJobCount());
  EXPECT_EQ(0, CountLoaderDeviceHolds());
  EndOneLoaderThread();
  SystemState().engineEnding = 0;
}

}  // namespace

// Switching a running engine between window and full screen: every switch restarts
// graphics, so what existed before is gone (graphics and fonts invalid, settings back
// to their defaults, the default font made again from its remembered settings), the
// window takes the new mode's shape, and graphics loaded afterwards draw their exact
// pixels. In full screen the window menu follows the mouse.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/system/window_extras.h"
#include "tests/support/leak_watch.h"
#include "tests/system/fullscreen_support.h"
#include "tests/system/screen_pattern.h"

namespace {

// What the test sets before each switch and expects the restart to take away.
struct BeforeSwitch {
  int graphic = -1;
  int font = -1;
};

BeforeSwitch SetUpBeforeSwitch(const std::string& when) {
  BeforeSwitch b;
  b.graphic = LoadPatternGraphic();
  EXPECT_NE(b.graphic, -1) << when;
  b.font = CreateFontToHandle(nullptr, 20, -1, -1, -1, -1, 0, -1, -1);
  EXPECT_NE(b.font, -1) << when;
  EXPECT_EQ(SetColorKey(255, 0, 255), 0) << when;
  EXPECT_EQ(SetBlendingMode(1, 128), 0) << when;
  EXPECT_EQ(SelectDrawTarget(BackScreen), 0) << when;
  return b;
}

// The restart left nothing of what existed before, and the settings are the defaults.
void ExpectRestarted(const BeforeSwitch& before, const GraphicsSettings& defaults, const std::string& when) {
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphicSize(before.graphic, &w, &h), -1) << when;
  EXPECT_EQ(DrawGraphicAt(0, 0, before.graphic, 0), -1) << when;
  EXPECT_EQ(GetFontHandleSize(before.font), -1) << when;
  const GraphicsSettings& now = Settings();
  EXPECT_EQ(now.colorKey, defaults.colorKey) << when;
  EXPECT_EQ(now.blendMode, 0) << when;
  EXPECT_EQ(now.blendParam, defaults.blendParam) << when;
  EXPECT_EQ(now.drawTarget, FrontScreen) << when;
}

// The default font has its remembered size and draws.
void ExpectDefaultFont(int size, const std::string& when) {
  EXPECT_EQ(GetDefaultFontSize(), size) << when;
  ASSERT_EQ(SelectDrawTarget(BackScreen), 0) << when;
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(DrawTextWithDefaultFont(10, 10, "WWW", MakeScreenColor(255, 255, 255), 0), 0) << when;
  int fontSize = 0;
  ASSERT_EQ(GetFontHandleInfo(nullptr, &fontSize, nullptr, GetDefaultFont()), 0) << when;
  EXPECT_EQ(fontSize, size) << when;
  EXPECT_GT(CountBrightPixels(10, 10, 10 + 3 * size, 10 + size), 0) << when;
}

// The window's shape in each mode: the whole display without a frame in full screen,
// the screen times the window scale with a caption in window mode.
void ExpectWindowShape(int windowed, int width, int height, double scale, const std::string& when) {
  const HWND window = RunningEngine::Window();
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  if (windowed) {
    ExpectClientSize(int(width * scale), int(height * scale), when);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION) << when;
    return;
  }
  ExpectClientSize(width, height, when);
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.left, 0) << when;
  EXPECT_EQ(outer.top, 0) << when;
  EXPECT_EQ(style & WS_CAPTION, 0) << when;
  EXPECT_EQ(style & WS_POPUP, WS_POPUP) << when;
}

// The bound on waits for activation counts only the time the window is away: a thread
// that works longer than the bound with its window in front (as a slow machine's mode
// switch does, pumping no message meanwhile) leaves it alone, and a window minimised for
// that long is closed.
TEST(ActivationWaitBoundTest, CountsOnlyTheTimeTheWindowIsAway) {
  const HWND window = CreateWindowExA(0, "STATIC", "bound", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  const auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  pump();
  ASSERT_EQ(GetForegroundWindow(), window) << "the display did not give the window the focus";
  {
    const ActivationWaitBound bound(300, window);
    Sleep(1000);
    EXPECT_FALSE(bound.Fired()) << "work with the window in front is no wait for activation";
  }
  const ActivationWaitBound bound(300, window);
  ShowWindow(window, SW_MINIMIZE);
  for (const DWORD start = GetTickCount(); !bound.Fired() && GetTickCount() - start < 5000; Sleep(10)) pump();
  EXPECT_TRUE(bound.Fired()) << "a window minimised past the bound";
  pump();
  EXPECT_FALSE(IsWindow(window)) << "the bound closes the window";
  if (IsWindow(window)) DestroyWindow(window);
}

class WindowModeRoundTrip : public ::testing::TestWithParam<int> {};

// Window -> full screen -> window, each through ChangeWindowMode on a running engine.
TEST_P(WindowModeRoundTrip, EachSwitchRestartsGraphicsAndDrawsAgain) {
  const int hardware = GetParam();
  int width = 0, height = 0;
  if (!DesktopFullScreenMode(&width, &height)) GTEST_SKIP() << "the display lists no 32-bit mode of its own size";
  constexpr double kScale = 0.5;  // the window of a desktop-sized screen fits the desktop
  ChangeWindowScale(kScale, kScale);
  LeakWatch leaks;
  {
    RunningEngine engine("KvRoundTrip", EngineStart{hardware, 1, width, height});
    ASSERT_TRUE(engine.Started()) << engine.Log();
    const ActivationWaitBound bound(60000);
    const GraphicsSettings defaults = Settings();
    RegisterCountingRestore();
    ASSERT_EQ(SetDefaultFontSize(24), 0);
    ExpectDefaultFont(24, "at start");
    const int start = LoadPatternGraphic();
    ASSERT_NE(start, -1);
    ExpectPatternOnScreen(start, 100, 100, "window at start");

    struct Step {
      const char* name;
      int windowed;
    };
    const Step steps[] = {{"full screen", 0}, {"window again", 1}};
    for (const Step& step : steps) {
      const BeforeSwitch before = SetUpBeforeSwitch(step.name);
      ASSERT_EQ(ChangeWindowMode(step.windowed), 0) << step.name;
      ASSERT_EQ(IsWindowedMode(), step.windowed) << step.name;
      ASSERT_EQ(GraphicsSystem().direct3DInUse, hardware) << step.name;
      ExpectWindowShape(step.windowed, width, height, kScale, step.name);
      ExpectRestarted(before, defaults, step.name);
      EXPECT_EQ(RestoreCalls(), 0) << step.name << ": a mode change reloads nothing itself";
      ExpectDefaultFont(24, step.name);

      const int loaded = LoadPatternGraphic();
      ASSERT_NE(loaded, -1) << step.name;
      EXPECT_NE(loaded, before.graphic) << step.name << ": a stale handle must not name the new graphic";
      ExpectPatternOnScreen(loaded, 100, 100, step.name);
      ExpectPatternOnScreen(loaded, width - 8, height - 8, std::string(step.name) + ", bottom-right corner");
    }
    EXPECT_EQ(ChangeWindowMode(1), 0) << "the current mode";
    EXPECT_FALSE(bound.Fired()) << "a switch waited for activation";
    RegisterRestoreFunction(nullptr);
  }
  ChangeWindowScale(1.0, 1.0);
  leaks.Check();
}

// A switch to full screen that the display cannot show (no mode of the screen's size,
// or none of its colour depth) is refused and leaves the window and its graphics as
// they were.
TEST_P(WindowModeRoundTrip, SwitchWithoutMatchingDisplayModeChangesNothing) {
  const int hardware = GetParam();
  int width = 0, height = 0;
  if (!DesktopFullScreenMode(&width, &height)) GTEST_SKIP() << "the display lists no 32-bit mode of its own size";
  ChangeWindowScale(0.5, 0.5);
  RunningEngine engine("KvNoMode", EngineStart{hardware, 1, width, height});
  ASSERT_TRUE(engine.Started()) << engine.Log();
  const int graphic = LoadPatternGraphic();
  ASSERT_NE(graphic, -1);
  struct ModeCase {
    const char* name;
    DisplayModeInfo mode;
  };
  const ModeCase cases[] = {
      {"no mode of the size", {width / 2, height / 2, 32, 60}},
      {"the size at another depth only", {width, height, 16, 60}},
  };
  for (const ModeCase& c : cases) {
    SetDisplayModeListOverride(&c.mode, 1);
    EXPECT_EQ(ChangeWindowMode(0), -1) << c.name;
    SetDisplayModeListOverride(nullptr, -1);
    EXPECT_EQ(IsWindowedMode(), 1) << c.name;
    EXPECT_EQ(GetWindowLongA(RunningEngine::Window(), GWL_STYLE) & WS_CAPTION, WS_CAPTION) << c.name;
    ExpectClientSize(width / 2, height / 2, c.name);
    ExpectPatternOnScreen(graphic, 100, 100, c.name);
  }
  ChangeWindowScale(1.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowModeRoundTrip, ::testing::Values(1, 0), RendererName);

// Moves the mouse to (x, y) of the display and runs message passes.
void MoveMouseTo(int x, int y) {
  ASSERT_TRUE(SetCursorPos(x, y));
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  ASSERT_EQ(p.y, y) << "the display did not move the mouse";
  for (int i = 0; i < 3; ++i) ProcessEngineMessages();
}

class AutomaticMenu : public ::testing::TestWithParam<int> {};

// In full screen without Direct3D the window menu shows while the mouse is in the top
// 60 rows and goes again below them; with Direct3D it is attached whatever the mouse
// does. With the automatic menu off nothing changes.
TEST_P(AutomaticMenu, FollowsTheMouseInFullScreen) {
  const int hardware = GetParam();
  int width = 0, height = 0;
  if (!DesktopFullScreenMode(&width, &height)) GTEST_SKIP() << "the display lists no 32-bit mode of its own size";
  HMENU bar = CreateMenu();
  AppendMenuA(bar, MF_STRING, 201, "Game");
  SystemState().windowMenu = bar;
  SystemState().menuInUse = 1;
  RunningEngine engine("KvAutoMenu", EngineStart{hardware, 0, width, height});
  ASSERT_TRUE(engine.Started()) << engine.Log();
  const ActivationWaitBound bound(60000);
  const HWND window = RunningEngine::Window();
  // Where the mouse was during start-up decided whether the menu shows now; with
  // Direct3D the first pass must attach it again.
  if (hardware) SetMenu(window, nullptr);

  struct MouseCase {
    const char* name;
    int y;
    int autoMenuOff;
    bool menuShown;
  };
  const MouseCase software[] = {
      {"below the top rows", height / 2, 0, false},
      {"row 10", 10, 0, true},
      {"row 59", 59, 0, true},
      {"row 61", 61, 0, false},
      {"automatic menu off, row 10", 10, 1, false},
  };
  const MouseCase direct3D[] = {
      {"below the top rows", height / 2, 0, true},
      {"row 10", 10, 0, true},
      {"back below", height / 2, 0, true},
  };
  const MouseCase* cases = hardware ? direct3D : software;
  const size_t count = hardware ? std::size(direct3D) : std::size(software);
  for (size_t i = 0; i < count; ++i) {
    const MouseCase& c = cases[i];
    SystemState().autoMenuOff = c.autoMenuOff;
    MoveMouseTo(width / 2, c.y);
    EXPECT_EQ(GetMenu(window) == bar, c.menuShown) << c.name;
  }
  SystemState().autoMenuOff = 0;
  EXPECT_FALSE(bound.Fired()) << "a message pass waited for activation";
}

INSTANTIATE_TEST_SUITE_P(Renderers, AutomaticMenu, ::testing::Values(1, 0), RendererName);

}  // namespace

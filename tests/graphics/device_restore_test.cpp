// Losing the device and getting it back, and changing the screen mode, on a real
// Direct3D 9 device under Xvfb: the release takes the whole layer down, the recovery
// builds it again, and graphics show their pixels afterwards from their restore sources
// or through the game's function; a mode change restarts graphics in the new mode.
#include <gtest/gtest.h>

#include "engine/graphics/blend_state.h"
#include "engine/system/engine_state.h"

#include <objbase.h>
#include <windows.h>

#include <vector>

#include "engine/graphics/d3d/d3d_device_lost.h"
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/system/message_pump.h"
#include "engine/system/screen_settings.h"
#include "tests/graphics/device_fixture.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/started_device_fixture.h"
#include "tests/support/leak_watch.h"

namespace {

uint32_t Texel(int x, int y) { return 0xFF000000u | uint32_t(x * 9 + 20) << 16 | uint32_t(y * 11 + 5) << 8 | uint32_t(x ^ y) * 7; }

class DeviceRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = OpenTestWindow("KorvexRestoreTest", "restore");
    UseTestWindow(window_);
  }
  static void TearDownTestSuite() {
    CloseTestWindow(window_);
  }
  void SetUp() override {
    leaks_.Restart();
    ASSERT_EQ(0, StartGraphicsSystem());
    ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
    ASSERT_EQ(0, SelectDrawTarget(BackScreen));
    SetDrawFilterMode(0);
    whiteGraphics_ = GetGraphicTableInfo().liveCount;  // the engine's own, made at start
  }
  void TearDown() override {
    G_D3D_SetCreateHooks(nullptr);
    D3DLayer().extendedCreationFailed = 0;  // a refused device falls back to the plain object
    RegisterRestoreFunction(nullptr);
    G_D3D_SetDeviceRestoreHooks(nullptr);
    StopGraphicsSystem();
    leaks_.Check();
  }
  // Clears to black, draws the cells side by side at (10, 10) and checks every texel.
  static void ExpectCellsDrawn(const int* cells, int count) {
    ClearDrawTarget(nullptr);
    for (int i = 0; i < count; ++i) ASSERT_EQ(0, DrawGraphicAt(10 + 8 * i, 10, cells[i], 0));
    const auto px = ReadBackBuffer(10, 10, 10 + 8 * count, 18);
    ASSERT_EQ(size_t(64 * count), px.size());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8 * count; ++x) ASSERT_EQ(Texel(x, y) & 0xFFFFFF, px[size_t(y) * 8 * count + x]) << x << "," << y;
  }
  static HWND window_;
  LeakWatch leaks_;
  int whiteGraphics_ = 0;
};
HWND DeviceRestore::window_ = nullptr;

// Cells of one image share their storage: the first cell's visit re-creates it, the
// default restore function decodes the image once and every cell shows its part again.
TEST_F(DeviceRestore, DefaultRestoreBringsEveryCellBack) {
  Bytes png = MakePng(24, 8, Texel);
  int cells[3] = {-1, -1, -1};
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 3, 3, 1, 8, 8, cells, 0, 0, nullptr, 0));
  ExpectCellsDrawn(cells, 3);

  ASSERT_EQ(0, ReleaseGraphicsDevice());
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse) << "the release keeps the renderer's choice";
  EXPECT_EQ(nullptr, GetGraphicFirstTileTexture(cells[0]));
  ASSERT_EQ(0, RecoverLostDevice());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_NE(nullptr, GetGraphicFirstTileTexture(cells[0]));
  EXPECT_EQ(GetGraphicFirstTileTexture(cells[0]), GetGraphicFirstTileTexture(cells[2]));
  ExpectCellsDrawn(cells, 3);
}

// The step of the device start being refused, and how many times more.
D3DStartStep g_refusedStep = D3DStartStep::kLibrary;
int g_refusalsLeft = 0;
int RefuseStep(D3DStartStep step) {
  if (step != g_refusedStep || g_refusalsLeft == 0) return 0;
  if (g_refusalsLeft > 0) --g_refusalsLeft;
  return 1;
}

// A recovery that cannot make the device, whichever step of the start is refused (d3d9.dll,
// the DirectDraw object, before anything of the device; the Direct3D object; the device
// itself), says so and leaves the engine waiting for one: the device counts as lost, a
// retry while the step is still refused fails again, and loads made meanwhile get
// storage that waits for the device. Once the step is allowed, the retry of the message
// pass or the next activation brings the device back: the graphics loaded before the
// loss and those loaded while it was awaited draw their pixels, and loads work again.
TEST_F(DeviceRestore, ARecoveryThatCannotMakeTheDeviceIsAwaitedAndTriedAgain) {
  const struct Case {
    const char* what;
    D3DStartStep step;
    bool byActivation;  // else by the message pass's retry
  } cases[] = {
      {"d3d9.dll", D3DStartStep::kLibrary, false},
      {"the DirectDraw object", D3DStartStep::kDirectDraw, true},
      {"the Direct3D object", D3DStartStep::kDirect3D, true},
      {"the device", D3DStartStep::kDevice, false},
  };
  Bytes png = MakePng(24, 8, Texel);
  D3DCreateHooks refuse{};
  refuse.refuse = RefuseStep;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int cells[3] = {-1, -1, -1};
    ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 3, 3, 1, 8, 8, cells, 0, 0, nullptr, 0));
    g_refusedStep = c.step;
    g_refusalsLeft = -1;
    G_D3D_SetCreateHooks(&refuse);
    ASSERT_EQ(0, ReleaseGraphicsDevice());
    EXPECT_EQ(-1, RecoverLostDevice()) << "a recovery without a device reported success";
    ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
    ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(1, IsDirect3DDeviceLost());
    EXPECT_EQ(-1, RetryAwaitedGraphicsDevice());
    EXPECT_EQ(1, GraphicsSystem().deviceAwaited);
    // Loads while the device is awaited: their graphics wait for it, as while released.
    int awaited[3] = {-1, -1, -1};
    EXPECT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 3, 3, 1, 8, 8, awaited, 0, 0, nullptr, 0));
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    const int empty = MakeEmptyGraphic(&settings, 8, 8, 0, 0);
    EXPECT_NE(-1, empty);

    G_D3D_SetCreateHooks(nullptr);
    if (c.byActivation)
      ASSERT_EQ(0, HandleActivation(WA_ACTIVE, 0));
    else
      ASSERT_EQ(0, RetryAwaitedGraphicsDevice());
    ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(0, IsDirect3DDeviceLost());
    ExpectCellsDrawn(cells, 3);
    ExpectCellsDrawn(awaited, 3);
    int late[3] = {-1, -1, -1};
    ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 3, 3, 1, 8, 8, late, 0, 0, nullptr, 0));
    ExpectCellsDrawn(late, 3);
    for (const int* set : {cells, awaited, late})
      for (int i = 0; i < 3; ++i) DeleteGraphicHandle(set[i]);
    if (empty != -1) DeleteGraphicHandle(empty);
    if (HasFatalFailure()) return;
  }
}

// The game's own function runs instead of the default, between the two hooks, and the
// draw area and view matrix set before the loss hold afterwards.
int g_restoreCalls = 0;
std::vector<int> g_order;
int CountingRestore() {
  ++g_restoreCalls;
  g_order.push_back(2);
  return 0;
}

TEST_F(DeviceRestore, GameRestoreFunctionRunsBetweenTheHooksAndSettingsHold) {
  g_restoreCalls = 0;
  g_order.clear();
  RegisterRestoreFunction(CountingRestore);
  DeviceRestoreHooks hooks{[](int user) { g_order.push_back(user); }, 1, [](int user) { g_order.push_back(user); }, 3};
  G_D3D_SetDeviceRestoreHooks(&hooks);
  ASSERT_EQ(0, SetDrawClipArea(5, 6, 300, 200));
  Matrix44 view;
  Mat4Identity(&view);
  view.m[12] = 12.5f;
  ASSERT_EQ(0, SetViewMatrix(&view));

  ASSERT_EQ(0, RestoreGraphicsAfterDeviceLoss(0, -1, -1, -1, -1));
  EXPECT_EQ(1, g_restoreCalls);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), g_order);
  const RECT area = Settings().drawArea;
  EXPECT_EQ(5, area.left);
  EXPECT_EQ(6, area.top);
  EXPECT_EQ(300, area.right);
  EXPECT_EQ(200, area.bottom);
  EXPECT_EQ(12.5f, Settings().viewMatrix.m[12]);

  // NULL puts the default back: the game's function is not called again.
  RegisterRestoreFunction(nullptr);
  G_D3D_SetDeviceRestoreHooks(nullptr);
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ(1, g_restoreCalls);
}

// The 8 x 8 white stage graphic behind untextured modes 12 and 13 is white again after
// the device came back, not whatever a fresh texture holds.
TEST_F(DeviceRestore, WhiteStageGraphicIsWhiteAgain) {
  ASSERT_EQ(0, SetBlendingMode(12, 255));
  ASSERT_EQ(0, DrawRectangle(0, 0, 4, 4, MakeScreenColor(10, 20, 30), 1));
  FlushDrawBatch();
  SetBlendingMode(0, 255);
  const int white = WhiteStageGraphic();
  ASSERT_GE(white, 0);
  ASSERT_EQ(0, ReleaseGraphicsDevice());
  ASSERT_EQ(0, RecoverLostDevice());
  // Made again once the device is (the one before may be gone): the current one.
  const int again = WhiteStageGraphic() > 0 ? WhiteStageGraphic() : white;
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(ReadGraphic(again, &px, &w, &h));
  ASSERT_EQ(8, w);
  ASSERT_EQ(8, h);
  for (uint32_t v : px) ASSERT_EQ(0xFFFFFFu, v & 0xFFFFFF);
}

// A new mode after start-up restarts graphics at that size: graphics are gone, the
// default font keeps its face, size and thickness, and the back buffer has the new size.
TEST_F(DeviceRestore, ScreenModeChangeRestartsGraphicsInTheNewMode) {
  Bytes png = MakePng(8, 8, Texel);
  int cell = -1;
  ASSERT_EQ(0, LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 8, 8, &cell, 0, 0, nullptr, 0));
  ASSERT_EQ(0, SetDefaultFontSize(24));

  // The same mode changes nothing: the graphic stays.
  ASSERT_EQ(0, SetScreenMode(640, 480, 32, 0));
  EXPECT_EQ(1, IsValidGraphicHandle(cell));

  ASSERT_EQ(0, SetScreenMode(800, 600, 32, 0));
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(800, w);
  EXPECT_EQ(600, h);
  ASSERT_EQ(1, GraphicsSystem().running);
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(800, GraphicsSystem().screenWidth);
  EXPECT_EQ(0, IsValidGraphicHandle(cell));
  EXPECT_EQ(24, GetDefaultFontSize());
  // The back buffer is 800 x 600: a box at its far corner reads back.
  ExpectCornerBoxDrawn(800, 600);

  // Refused requests change nothing.
  EXPECT_EQ(-1, SetScreenMode(0, 480, 16, 0));
  EXPECT_EQ(-1, SetScreenMode(640, 480, 24, 0));
  GetScreenSize(&w, &h);
  EXPECT_EQ(800, w);
  ASSERT_EQ(0, SetScreenMode(640, 480, 32, 0));
}

// In full screen a size the display does not list is refused before anything stops.
TEST_F(DeviceRestore, FullScreenModeMissingFromTheDisplayListIsRefused) {
  const DisplayModeInfo modes[] = {{640, 480, 32, 60}, {1024, 768, 32, 60}};
  SetDisplayModeListOverride(modes, 2);
  SystemState().windowed = 0;
  EXPECT_EQ(-1, SetScreenMode(800, 600, 32, 0));
  SystemState().windowed = 1;
  SetDisplayModeListOverride(nullptr, -1);
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(1, GraphicsSystem().running);
}

// The display driver's modes are listed again after every release of the device layer,
// by a device loss as by a restart of graphics, so a display changed meanwhile is seen.
TEST_F(DeviceRestore, DisplayModesAreListedAgainAfterEachRelease) {
  const int count = CountDisplayModes();
  ASSERT_GT(count, 0);
  ASSERT_EQ(1, IsDisplayModeListBuilt());
  ASSERT_EQ(0, ReleaseGraphicsDevice());
  EXPECT_EQ(0, IsDisplayModeListBuilt());
  ASSERT_EQ(0, RecoverLostDevice());
  EXPECT_EQ(count, CountDisplayModes());
  EXPECT_EQ(1, IsDisplayModeListBuilt());
  StopGraphicsSystem();
  EXPECT_EQ(0, IsDisplayModeListBuilt());
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(count, CountDisplayModes());
  EXPECT_EQ(1, IsDisplayModeListBuilt());
}

// A window-mode device takes the desktop's colour depth: asked for 16 bits on this 24-bit
// X display (a 32-bit desktop to Direct3D), the screen runs at 32 bits and every query
// says so; asking for 16 bits again gets the same 32 bits back, so nothing changed: -1.
TEST_F(DeviceRestore, WindowDeviceTakesTheDesktopColourDepth) {
  const ScreenSettings saved = ScreenSettingsState();
  StopGraphicsSystem();
  SystemState().initialised = 0;
  ASSERT_EQ(0, SetScreenMode(640, 480, 16, 0));
  SystemState().initialised = 1;
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(32, GraphicsSystem().colorBits);
  EXPECT_EQ(32, GetScreenColorBits());
  int w = 0, h = 0, bits = 0;
  GetScreenInfo(&w, &h, &bits);
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(32, bits);
  EXPECT_EQ(-1, SetScreenMode(640, 480, 16, 0));
  EXPECT_EQ(1, GraphicsSystem().running);
  EXPECT_EQ(32, GetScreenColorBits());
  EXPECT_EQ(0, SetScreenMode(640, 480, 32, 0));
  StopGraphicsSystem();
  ScreenSettingsState() = saved;
  ASSERT_EQ(0, StartGraphicsSystem());  // for the fixture's tear-down
}

}  // namespace

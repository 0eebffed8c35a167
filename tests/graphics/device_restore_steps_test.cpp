// The device restore on the host, over the recording device that the host's device start
// installs again: the before-release hook, the release, the input restart, the new
// device, the draw target set again, two clears each presented, then the restore
// function and the after-restore hook; the draw area and matrices as they were. The
// in-place mode change takes the new screen values and reloads from the restore sources
// instead; a device that does not come back reloads nothing.
#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <vector>

#include "engine/graphics/device_restore.h"
#include "engine/graphics/draw_api.h"
#include "engine/graphics/draw_settings.h"
#include "engine/korvex.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/host/d3d_host.h"
#include "engine/graphics/host/screen_window_host.h"
#include "engine/system/engine_state.h"
#include "tests/graphics/graphic_fixtures.h"
#include "tests/graphics/pure_fixture.h"

namespace {

DeviceRecorder* g_device = nullptr;
int g_backBuffer = 0;
bool g_deviceComesBack = true;
bool g_startFails = false;  // as a start that finds no d3d9.dll or DirectDraw object
std::vector<std::string> g_events;

int StartRecordedDevice() {
  g_events.push_back("start");
  if (g_startFails) return -1;  // before it chose anything
  GraphicsSystem().direct3DInUse = 0;  // as the device start: chosen again
  if (!g_deviceComesBack) return 0;  // the software renderer: no device
  GraphicsSystem().direct3DInUse = 1;
  ScreenSurfaces().backBuffer = &g_backBuffer;
  g_device->Install();
  return 0;
}

// What the device had been asked when the restore function runs.
int g_presentsBeforeRestore = -1;
int GameRestore() {
  g_events.push_back("restore function");
  g_presentsBeforeRestore = g_device->Count("present");
  return 0;
}

class DeviceRestoreSteps : public RecordedDevice {
 protected:
  void SetUp() override {
    RecordedDevice::SetUp();
    g_device = &rec;
    g_deviceComesBack = true;
    g_startFails = false;
    g_events.clear();
    g_presentsBeforeRestore = -1;
    SystemState().initialised = 1;
    SystemState().windowed = 1;
    SetHostDeviceStart(StartRecordedDevice);
    RegisterRestoreFunction(GameRestore);
    const DeviceRestoreHooks hooks{[](int user) { g_events.push_back("before release " + std::to_string(user)); }, 7,
                                   [](int user) { g_events.push_back("after restore " + std::to_string(user)); }, 9};
    G_D3D_SetDeviceRestoreHooks(&hooks);
    inputRestarts_ = HostScreenWindowState().inputRestarts;
  }
  void TearDown() override {
    G_D3D_SetDeviceRestoreHooks(nullptr);
    RegisterRestoreFunction(nullptr);
    SetHostDeviceStart(nullptr);
    SystemState().initialised = 0;
    SystemState().noGraphics = 0;
    g_device = nullptr;
    RecordedDevice::TearDown();
  }
  int inputRestarts_ = 0;
};

// The recording device keeps the real device's limits: a screen larger than its largest
// texture is refused as the device creation refuses it, and the software renderer takes
// the screen. At INT_MAX x INT_MAX no memory holds the software screen either: the change
// falls back to the mode before it, on the device, and a filled circle draws there.
TEST_F(DeviceRestoreSteps, AScreenPastTheDeviceLimitIsRefusedAsByTheDevice) {
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  ASSERT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(-1, SetScreenMode(INT_MAX, INT_MAX, 32, 0));
  int nw = 0, nh = 0;
  GetScreenSize(&nw, &nh);
  EXPECT_EQ(w, nw);
  EXPECT_EQ(h, nh);
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(0, DrawCircleAt(20, 20, 10, MakeScreenColor(255, 0, 0), 1));
  // A device whose textures reach 1024: a screen 1032 wide is the software renderer's.
  D3DLayer().maxTextureWidth = D3DLayer().maxTextureHeight = 1024;
  EXPECT_EQ(0, SetScreenMode(1032, 64, 32, 0));
  EXPECT_EQ(0, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(0, DrawCircleAt(20, 20, 10, MakeScreenColor(255, 0, 0), 1));
}

TEST_F(DeviceRestoreSteps, RestoreRunsItsStepsInOrder) {
  ASSERT_EQ(0, SetDrawClipArea(10, 20, 300, 200));
  Matrix44 view;
  Mat4Identity(&view);
  view.m[12] = 12.5f;
  ASSERT_EQ(0, SetViewMatrix(&view));
  rec.calls.clear();

  ASSERT_EQ(0, RecoverLostDevice());
  const std::vector<std::string> events{"before release 7", "start", "restore function", "after restore 9"};
  EXPECT_EQ(events, g_events);
  EXPECT_EQ(inputRestarts_ + 1, HostScreenWindowState().inputRestarts);
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
  // The target is set on the new device, then cleared and presented twice, all before
  // the restore function puts the pixels back.
  std::vector<std::string> screen;
  for (const auto& c : rec.calls)
    if (c.kind == "rt" || c.kind == "clear" || c.kind == "present") screen.push_back(c.kind);
  const std::vector<std::string> order{"rt", "clear", "present", "clear", "present"};
  ASSERT_GE(screen.size(), order.size());
  EXPECT_EQ(order, std::vector<std::string>(screen.begin(), screen.begin() + 5));
  EXPECT_EQ(2, g_presentsBeforeRestore);
  // Draw area and view as the game had them.
  const RECT& area = Settings().drawArea;
  EXPECT_EQ(10, area.left);
  EXPECT_EQ(20, area.top);
  EXPECT_EQ(300, area.right);
  EXPECT_EQ(200, area.bottom);
  EXPECT_FLOAT_EQ(12.5f, Settings().viewMatrix.m[12]);
  EXPECT_EQ(1, Settings().lighting.lightsLost);
}

// The blend graphic's texture is made anew with the device; the game still has it
// selected, so selecting it again is a repeat, and the next blended draw must sample
// the new texture, never the released one.
TEST_F(DeviceRestoreSteps, BlendedDrawAfterRestoreBindsTheNewBlendTexture) {
  FakeDevice textures;
  InstallTestTextures(&textures);
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  const int blend = MakeEmptyGraphic(&settings, 16, 16, 0, 0);
  const int drawn = MakeEmptyGraphic(&settings, 16, 16, 0, 0);
  ASSERT_NE(-1, blend);
  ASSERT_NE(-1, drawn);
  ASSERT_EQ(0, SelectBlendImage(blend, 0, 0));
  void* released = GetGraphicFirstTileTexture(blend);
  ASSERT_NE(nullptr, released);
  // A level surface holds the released texture's memory, so the new one cannot take its
  // address and be mistaken for it.
  void* hold = nullptr;
  ASSERT_EQ(0, textures.table.getSurfaceLevel(textures.table.context, released, 0, &hold));

  ASSERT_EQ(0, RecoverLostDevice());
  void* live = GetGraphicFirstTileTexture(blend);
  ASSERT_NE(nullptr, live);
  ASSERT_NE(released, live);
  rec.calls.clear();
  ASSERT_EQ(0, SelectBlendImage(blend, 0, 0));
  ASSERT_EQ(0, DrawGraphicAt(0, 0, drawn, 1));
  FlushDrawBatch();
  ASSERT_EQ(1u, rec.Draws().size());
  bool boundLive = false;
  for (const auto& c : rec.calls) {
    if (c.kind != "tex") continue;
    EXPECT_NE(released, c.p) << "stage " << c.a;
    boundLive = boundLive || (c.a == 0 && c.p == live);
  }
  EXPECT_TRUE(boundLive) << "the blend stage never got the new texture";

  textures.table.release(textures.table.context, hold);
  SelectBlendImage(-1, 0, 0);
  DeleteAllGraphics();
  G_D3D_DestroyTempTexturePool();
  G_D3D_InstallTextureCalls(nullptr);
  EXPECT_EQ(0, textures.liveObjects);
}

TEST_F(DeviceRestoreSteps, InPlaceModeChangeTakesTheNewScreenAndReloadsFromSources) {
  ASSERT_EQ(0, RestoreGraphicsAfterDeviceLoss(1, 800, 600, 16, 75));
  const GraphicsSystemState& g = GraphicsSystem();
  EXPECT_EQ(800, g.screenWidth);
  EXPECT_EQ(600, g.screenHeight);
  EXPECT_EQ(16, g.colorBits);
  EXPECT_EQ(75, g.refreshRate);
  EXPECT_EQ(inputRestarts_, HostScreenWindowState().inputRestarts);
  const std::vector<std::string> events{"before release 7", "start", "after restore 9"};
  EXPECT_EQ(events, g_events);
  EXPECT_EQ(2, rec.Count("present"));
}

// Whether the start chose the software renderer or failed before it could try the
// device, there is no device: the recovery says so, reloads nothing and awaits one.
TEST_F(DeviceRestoreSteps, DeviceThatDoesNotComeBackReloadsNothing) {
  for (const bool startFails : {false, true}) {
    SCOPED_TRACE(startFails ? "the start failed" : "the software renderer chosen");
    g_deviceComesBack = false;
    g_startFails = startFails;
    g_events.clear();
    ASSERT_EQ(-1, RecoverLostDevice()) << "a recovery without a device reported success";
    EXPECT_EQ(1, GraphicsSystem().deviceAwaited);
    const std::vector<std::string> events{"before release 7", "start"};
    EXPECT_EQ(events, g_events);
    EXPECT_EQ(0, GraphicsSystem().direct3DInUse);
    EXPECT_EQ(nullptr, G_D3D_DeviceCalls());
    // The device back: the retry finishes the recovery.
    g_deviceComesBack = true;
    g_startFails = false;
    ASSERT_EQ(0, RetryAwaitedGraphicsDevice());
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
  }
}

// A device that cannot be made is only asked for again: no release, no input restart
// (held keys and pad state would go each time) until it exists; then the recovery
// finishes as an activation's would, restore function and hooks included.
TEST_F(DeviceRestoreSteps, RetryOfADeviceThatCannotBeMadeOnlyAsksForTheDevice) {
  g_deviceComesBack = false;
  ASSERT_EQ(-1, RecoverLostDevice());
  ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
  const int restartsAfterLoss = HostScreenWindowState().inputRestarts;
  g_events.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, RetryAwaitedGraphicsDevice());
  EXPECT_EQ((std::vector<std::string>{"start", "start", "start"}), g_events);
  EXPECT_EQ(restartsAfterLoss, HostScreenWindowState().inputRestarts);
  EXPECT_EQ(1, GraphicsSystem().deviceAwaited);

  g_deviceComesBack = true;
  g_events.clear();
  rec.calls.clear();
  ASSERT_EQ(0, RetryAwaitedGraphicsDevice());
  EXPECT_EQ((std::vector<std::string>{"start", "restore function", "after restore 9"}), g_events);
  EXPECT_EQ(restartsAfterLoss, HostScreenWindowState().inputRestarts);
  EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_EQ(2, g_presentsBeforeRestore);
  // Nothing more is due.
  g_events.clear();
  EXPECT_EQ(0, RetryAwaitedGraphicsDevice());
  EXPECT_TRUE(g_events.empty());
}

TEST_F(DeviceRestoreSteps, WithoutGraphicsOnlyInputRestarts) {
  SystemState().noGraphics = 1;
  ASSERT_EQ(0, RecoverLostDevice());
  const std::vector<std::string> events{"before release 7"};
  EXPECT_EQ(events, g_events);
  EXPECT_EQ(inputRestarts_ + 1, HostScreenWindowState().inputRestarts);
  // Nothing was released: the device is still there.
  EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
  EXPECT_NE(nullptr, G_D3D_DeviceCalls());
}

}  // namespace

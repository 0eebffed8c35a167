// Activations met by message passes nested inside engine calls, on a running engine in
// window mode with the real device and input: the recovery (release, Direct3D creation,
// restore function, input restart) waits for the game's own outermost pass, the nested
// pass pumps and the engine call goes on; a wait while inactive ends once the
// activation is queued; a device that cannot be made is asked for again less and less
// often. "The device lost" is the awaited-device mark, which makes the activation
// recover the device whole as a full-screen activation does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/screen_mode.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/input.h"
#include "engine/system/win32/input_devices.h"
#include "engine/system/platform.h"
#include "tests/support/undisturbed_run.h"
#include "tests/system/recovery_watch.h"
#include "tests/system/running_engine.h"

namespace {

HWND Window() { return RunningEngine::Window(); }

// Draws the graphic at (20, 20) on a black screen and compares every texel read back.
void ExpectGraphicDrawn(int graphic, const std::string& when) {
  ASSERT_EQ(0, SelectDrawTarget(BackScreen)) << when;
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
  ASSERT_EQ(0, DrawGraphicAt(20, 20, graphic, 0)) << when;
  const auto px = ReadScreenPixels(20, 20, 28, 28);
  ASSERT_EQ(64u, px.size()) << when;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(WatchTexel(x, y) & 0xFFFFFF, px[size_t(y) * 8 + x]) << when << " " << x << "," << y;
}

// Other programs on the shared display take the focus from the window, or give it back
// as their windows close: each such change reaches the window as WM_ACTIVATEAPP, which
// the tests' own activation messages never bring.
std::atomic<int> g_displayChanges{0};
intptr_t CountDisplayChanges(void*, unsigned message, uintptr_t, intptr_t) {
  if (message == WM_ACTIVATEAPP) ++g_displayChanges;
  return 0;
}

class NestedPass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine_ = new RunningEngine("KvNestedPass", 1);
    SystemState().messageHook = CountDisplayChanges;
  }
  static void TearDownTestSuite() {
    SystemState().messageHook = nullptr;
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(engine_->Started()) << engine_->Log();
    TakeTheWindowBack();
    ASSERT_EQ(1, SystemState().active);
  }
  void TearDown() override { Reset(); }
  static void Reset() {
    SetMessagePassHook(nullptr);
    RestoreExtra() = nullptr;
    SystemState().runWhileInactive = 1;
    Settle();
    DeleteAllGraphics();
  }
  // The window active again after the display took it (bounded).
  static void TakeTheWindowBack() {
    Settle();
    for (int i = 0; i < 100 && !SystemState().active; ++i) {
      if (SystemState().activation.count == 0) PostMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
      ProcessEngineMessages();
      Sleep(10);
    }
    Settle();
  }
  // A case again when the display took or gave back the window meanwhile (see
  // RunUndisturbed): its activations would end waits the case times, or leave the window
  // inactive where the case checks its own activation.
  static void RunUndisturbed(const std::function<void()>& body) {
    ::RunUndisturbed(
        body, [] { return g_displayChanges + (GetForegroundWindow() != Window() ? 1000000 : 0); },
        [] {
          Reset();
          TakeTheWindowBack();
        },
        3, true);
  }
  // Outer passes until no activation waits and no device is awaited (bounded).
  static void Settle() {
    for (int i = 0; i < 400 && (SystemState().activation.count > 0 || GraphicsSystem().deviceAwaited); ++i) {
      ProcessEngineMessages();
      Sleep(5);
    }
  }
  // Inactive and set to wait, the device counting as lost: the activation that ends it
  // recovers the device whole.
  static void LoseTheWindow() {
    SystemState().runWhileInactive = 0;
    SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_EQ(0, SystemState().active);
    GraphicsSystem().deviceAwaited = 1;
  }
  // The recovery the next outer pass runs: one release, one restore, none nested.
  static void ExpectRecoveredAtTheOuterPass(const std::string& when) {
    ProcessEngineMessages();
    EXPECT_EQ(1, RecoveryWatch::Count("release")) << when;
    EXPECT_EQ(1, RecoveryWatch::Count("restore")) << when;
    EXPECT_EQ("", RecoveryWatch::Nested()) << when;
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited) << when;
    EXPECT_EQ(1, GraphicsSystem().direct3DInUse) << when;
  }
  // A recovery that could not make the device (Direct3D refused once, under a watch):
  // the next activation's recovery is due.
  static void AwaitTheDevice() {
    Direct3DRefusals() = 1;
    ASSERT_EQ(-1, RecoverLostDevice());
    ASSERT_EQ(0, GraphicsSystem().direct3DInUse);
    ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
  }
  static RunningEngine* engine_;
};
RunningEngine* NestedPass::engine_ = nullptr;

// Engine calls that wait while the window is inactive, pumping: the activation ends
// the wait, the call goes on, and the recovery runs at the next outer pass only.
TEST_F(NestedPass, EngineCallsWaitingWhileInactiveLeaveTheRecoveryToTheOuterPass) {
  RunUndisturbed([&] {
    struct Case {
      const char* what;
      int (*call)(int graphic);
    } cases[] = {
        {"a draw call", [](int g) { return DrawGraphicAt(0, 0, g, 0); }},
        {"a key query", [](int) { return TestKeyDown(0x1E); }},
        {"a draw-target selection", [](int) { return SelectDrawTarget(BackScreen); }},
    };
    for (const Case& c : cases) {
      const int graphic = LoadWatchGraphic();
      ASSERT_NE(-1, graphic) << c.what;
      RecoveryWatch watch;
      LoseTheWindow();
      LateActivation activation(200);
      c.call(graphic);
      EXPECT_FALSE(activation.Finish()) << c.what << ": its wait did not end with the activation";
      EXPECT_EQ(0u, RecoverySteps().size()) << c.what << ": a recovery ran inside the call; " << RecoveryWatch::Nested();
      ExpectRecoveredAtTheOuterPass(c.what);
      ExpectGraphicDrawn(graphic, c.what);
      DeleteGraphicHandle(graphic);
    }
  });
}

// Deleting the current draw target while inactive: the screen is selected (and waited
// for) before the deletion takes the table locks, so a loader thread can take them
// meanwhile, and the restore function (which, as a game's does, deletes the graphics)
// runs after the deletion, never under it.
TEST_F(NestedPass, DeletingTheDrawTargetWhileInactive) {
  RunUndisturbed([&] {
    GraphicCreateSettings settings;
    InitGraphicCreateSettings(&settings);
    settings.drawable = 1;
    const int target = MakeEmptyGraphic(&settings, 16, 16, 0, 0);
    ASSERT_NE(-1, target);
    const int shown = LoadWatchGraphic();
    ASSERT_NE(-1, shown);
    ASSERT_EQ(0, SelectDrawTarget(target));
    RecoveryWatch watch;
    static std::vector<int> made;
    made = {target, shown};
    RestoreExtra() = [] {
      for (int g : made) DeleteGraphicHandle(g);
    };
    LoseTheWindow();
    std::atomic<bool> lockTaken{false};
    auto* tableLock = static_cast<PlatformLock*>(GraphicsSystem().graphicTableLock);
    LateActivation activation(200, [&] {
      PlatformLockEnter(tableLock);
      lockTaken = true;
      PlatformLockLeave(tableLock);
    });
    EXPECT_EQ(0, DeleteGraphicHandle(target));
    const bool takenDuringTheWait = lockTaken.load();
    EXPECT_FALSE(activation.Finish()) << "the deletion's wait did not end with the activation";
    EXPECT_TRUE(takenDuringTheWait) << "the deletion held the table lock while it waited";
    EXPECT_EQ(0u, RecoverySteps().size()) << RecoveryWatch::Nested();
    EXPECT_EQ(FrontScreen, GetDrawTarget());
    EXPECT_EQ(-1, DeleteGraphicHandle(target));
    ExpectRecoveredAtTheOuterPass("after the deletion");
    // The restore function deleted the other graphic; nothing of the target is left.
    int w = 0, h = 0;
    EXPECT_EQ(-1, GetGraphicSize(shown, &w, &h));
    SelectDrawTarget(BackScreen);
  });
}

// A pass that deactivates the window and then runs key input, with a key-input string
// active and a typed character in the ring: the Shift query waits while inactive, its
// nested passes pump, and the reactivation ends the wait and the frame.
TEST_F(NestedPass, KeyInputWaitingWhileInactiveReturnsOnReactivation) {
  RunUndisturbed([&] {
    const int input = MakeKeyInput(16, 1, 0, 0, 0);
    ASSERT_NE(-1, input);
    ASSERT_EQ(0, SetActiveKeyInput(input));
    SystemState().runWhileInactive = 0;
    PostMessageA(Window(), WM_CHAR, 'q', 0);
    PostMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    LateActivation activation(200);
    EXPECT_EQ(0, ProcessEngineMessages());
    EXPECT_FALSE(activation.Finish()) << "key input's wait never saw the reactivation";
    Settle();
    EXPECT_EQ(1, SystemState().active);
    char text[8] = {};
    EXPECT_EQ(1, GetKeyInputText(input, text, sizeof(text)));
    EXPECT_STREQ("q", text);
    EXPECT_EQ(0, DeleteKeyInputHandle(input));
  });
}

// After a recovery that could not make the device, the next activation's recovery
// restarts input; the pass that input start pumps must not run a second recovery
// (which released DirectInput under the start and crashed it).
TEST_F(NestedPass, ARecoveryAfterOneWithoutADeviceRestartsInputWhole) {
  RunUndisturbed([&] {
    const int graphic = LoadWatchGraphic();
    ASSERT_NE(-1, graphic);
    RecoveryWatch watch;
    AwaitTheDevice();
    ProcessEngineMessages();  // the first pass that finds the device awaited
    Sleep(1100);              // a retry of the device is due
    RecoverySteps().clear();
    PostMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    PostMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    ProcessEngineMessages();
    EXPECT_EQ(1, RecoveryWatch::Count("release"));
    EXPECT_EQ(1, RecoveryWatch::Count("restore"));
    EXPECT_EQ("", RecoveryWatch::Nested());
    EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_NE(nullptr, InputState().directInput);
    EXPECT_NE(nullptr, InputState().keyboard);
    ExpectGraphicDrawn(graphic, "after the second recovery");
  });
}

// Other programs on the shared display may take the focus; retries wait for an active
// window, and an activation would begin a new episode: the window counts as active.
void KeepActive() { InterlockedExchange(reinterpret_cast<volatile LONG*>(&SystemState().active), 1); }

// A device that cannot be made is asked for at growing intervals, by its creation
// alone: input is not restarted meanwhile. Once it can be made, the recovery finishes.
TEST_F(NestedPass, ADeviceThatCannotBeMadeIsAskedForLessAndLessOften) {
  RunUndisturbed([&] {
    const int graphic = LoadWatchGraphic();
    ASSERT_NE(-1, graphic);
    RecoveryWatch watch;
    Direct3DRefusals() = -1;
    // 5.5 s of passes: retries a second and then two more after the failed recovery (the
    // next would come four seconds later). An activation from another program on the
    // shared display runs a recovery and begins a new episode: that measure is taken again.
    std::vector<DWORD> asked;
    const void* input = nullptr;
    for (int attempt = 0; attempt < 4; ++attempt) {
      ASSERT_EQ(-1, RecoverLostDevice());
      ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
      input = InputState().directInput;
      RecoverySteps().clear();
      asked.clear();
      const DWORD start = GetTickCount();
      while (GetTickCount() - start < 5500) {
        KeepActive();
        const size_t before = RecoverySteps().size();
        ProcessEngineMessages();
        if (RecoverySteps().size() > before) asked.push_back(GetTickCount() - start);
        Sleep(10);
      }
      if (RecoveryWatch::Count("release") == 0) break;
    }
    std::string times;
    for (DWORD t : asked) times += std::to_string(t) + " ";
    EXPECT_EQ(0, RecoveryWatch::Count("release")) << "the display activated the window in every attempt";
    EXPECT_EQ(input, InputState().directInput) << "input was restarted";
    ASSERT_EQ(2u, asked.size()) << "asked at " << times << "ms";
    EXPECT_GE(asked[0], 950u) << times;
    EXPECT_GE(asked[1] - asked[0], 1900u) << "the second interval is no longer than the first: " << times;

    Direct3DRefusals() = 0;
    for (const DWORD until = GetTickCount() + 10000; GraphicsSystem().deviceAwaited && GetTickCount() < until; Sleep(10))
      ProcessEngineMessages();
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(1, RecoveryWatch::Count("restore"));
    EXPECT_EQ("", RecoveryWatch::Nested());
    ExpectGraphicDrawn(graphic, "once the device came back");
  });
}

// A new loss while the retries are far apart begins a new episode at the first pace: the
// device, allowed again right after the loss's failed recovery, is asked for about a
// second later, not when the old episode's interval (eight seconds after three failed
// retries) runs out.

TEST_F(NestedPass, ANewLossRestartsTheRetryPace) {
  RunUndisturbed([&] {
    const int graphic = LoadWatchGraphic();
    ASSERT_NE(-1, graphic);
    RecoveryWatch watch;
    Direct3DRefusals() = -1;
    ASSERT_EQ(-1, RecoverLostDevice());
    RecoverySteps().clear();
    // Three failed retries, a second, two and four apart (the next would be eight later).
    int retries = 0;
    for (const DWORD until = GetTickCount() + 25000; retries < 3 && GetTickCount() < until; Sleep(10)) {
      KeepActive();
      const size_t before = RecoverySteps().size();
      ProcessEngineMessages();
      if (RecoverySteps().size() > before) ++retries;
    }
    ASSERT_EQ(3, retries);
    // The new loss: the window lost and given back, its recovery refused too.
    PostMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    PostMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    RecoverySteps().clear();
    ProcessEngineMessages();
    // (The shared display may add an activation of its own.)
    ASSERT_LE(1, RecoveryWatch::Count("release")) << "the activation ran no recovery";
    ASSERT_EQ(1, GraphicsSystem().deviceAwaited);
    const DWORD failed = GetTickCount();
    Direct3DRefusals() = 0;
    const size_t stepsBefore = RecoverySteps().size();
    DWORD asked = 0;
    for (const DWORD until = failed + 12000; asked == 0 && GetTickCount() < until; Sleep(10)) {
      KeepActive();
      ProcessEngineMessages();
      if (RecoverySteps().size() > stepsBefore) asked = RecoverySteps()[stepsBefore].tick;  // not the recovery's end
    }
    ASSERT_NE(0u, asked) << "the device was not asked for again within 12 s";
    std::printf("asked again %lu ms after the new loss's failed recovery\n", static_cast<unsigned long>(asked - failed));
    EXPECT_LT(asked - failed, static_cast<DWORD>(2500 * TestTimeScale())) << "the old episode's pace held";
    for (const DWORD until = GetTickCount() + 5000; GraphicsSystem().deviceAwaited && GetTickCount() < until; Sleep(10))
      ProcessEngineMessages();
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    ExpectGraphicDrawn(graphic, "once the device came back");
  });
}

// A nested pass that meets more activation changes than the queue holds: the one past
// the last place is folded into the queue, not handled at once under the pass, so the
// recovery still waits for the outer pass and the window ends in the last state sent.
TEST_F(NestedPass, AFullActivationQueueRecoversNothingUnderANestedPass) {
  RunUndisturbed([&] {
    const int graphic = LoadWatchGraphic();
    ASSERT_NE(-1, graphic);
    RecoveryWatch watch;
    static int sent;
    sent = 0;
    SetMessagePassHook([](int outermost) {
      if (outermost || sent > 0) return;
      GraphicsSystem().deviceAwaited = 1;
      // Active first and last: the one past the queue's places is an activation with the
      // device lost.
      for (; sent <= kActivationQueueSize; ++sent)
        SendMessageA(Window(), WM_ACTIVATE, sent % 2 == 0 ? WA_ACTIVE : WA_INACTIVE, 0);
    });
    ProcessWindowMessages();  // a pass as an engine call's wait runs it
    SetMessagePassHook(nullptr);
    ASSERT_EQ(kActivationQueueSize + 1, sent);
    EXPECT_EQ("", RecoveryWatch::Nested()) << "a recovery ran under the nested pass";
    EXPECT_EQ(kActivationQueueSize, SystemState().activation.count);
    Settle();
    EXPECT_EQ("", RecoveryWatch::Nested());
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
    EXPECT_EQ(1, SystemState().active);
    ExpectGraphicDrawn(graphic, "after the queue drained");
  });
}

// A screen-mode change made from the game's own code, outside every pass, that meets
// an activation while it makes the device (the window is re-shaped and shown), with the
// device awaited: the activation waits for the next outer pass instead of running a
// second recovery inside the half-made change.
namespace {
bool g_modeChangeActivated = false;
std::string g_stepsUnderTheCreation;
void ActivateOnce() {
  if (g_modeChangeActivated) return;
  g_modeChangeActivated = true;
  const size_t before = RecoverySteps().size();
  SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
  for (size_t i = before; i < RecoverySteps().size(); ++i) g_stepsUnderTheCreation += RecoverySteps()[i].what + "; ";
}
HRESULT WINAPI ActivatingCreate9Ex(UINT sdk, IDirect3D9Ex** out) {
  ActivateOnce();
  return WatchedDirect3DCreate9Ex(sdk, out);
}
IDirect3D9* WINAPI ActivatingCreate9(UINT sdk) {
  ActivateOnce();
  return WatchedDirect3DCreate9(sdk);
}
}  // namespace

TEST_F(NestedPass, AnActivationWhileAModeChangeMakesTheDeviceWaitsForTheOuterPass) {
  RunUndisturbed([&] {
    const int graphic = LoadWatchGraphic();
    ASSERT_NE(-1, graphic);
    RecoveryWatch watch;
    AwaitTheDevice();
    RecoverySteps().clear();
    g_modeChangeActivated = false;
    g_stepsUnderTheCreation.clear();
    D3DCreateHooks create{};
    create.create9 = ActivatingCreate9;
    create.create9Ex = ActivatingCreate9Ex;
    G_D3D_SetCreateHooks(&create);
    // Changed in place, the change is a recovery with the new mode.
    const int inPlace = GraphicsSystem().inPlaceModeChange;
    GraphicsSystem().inPlaceModeChange = 1;
    EXPECT_EQ(0, ChangeScreenMode(-1, -1, -1, 1, -1));
    GraphicsSystem().inPlaceModeChange = inPlace;
    ASSERT_TRUE(g_modeChangeActivated) << "the change made no Direct3D object";
    EXPECT_EQ("", g_stepsUnderTheCreation) << "a recovery ran inside the mode change's device creation";
    EXPECT_EQ(1, RecoveryWatch::Count("release")) << "the change's own release and no other";
    Settle();
    EXPECT_EQ(1, SystemState().active);
    EXPECT_EQ(0, GraphicsSystem().deviceAwaited);
    EXPECT_EQ(1, GraphicsSystem().direct3DInUse);
    ExpectGraphicDrawn(graphic, "after the mode change");
  });
}

// A main-thread upload that waits for a temporary texture pumps: the activation its
// pass meets (with the device lost) waits for the outer pass, not for the transfer.
TEST_F(NestedPass, AnUploadWaitingForATemporaryTextureRecoversNothingUnderIt) {
  RunUndisturbed([&] {
    const int first = LoadWatchGraphic();
    ASSERT_NE(-1, first);
    const GraphicRecord* r = LookupGraphic(first, 0);
    ASSERT_NE(nullptr, r);
    ASSERT_NE(nullptr, r->storage);
    const OrigTextureTile& tile = r->storage->tiles[0];
    // Every texture of the upload's size taken: the next upload waits.
    static std::vector<int> held;
    held.clear();
    for (int i = 0; i < 64; ++i) {
      const int index = G_D3D_AcquireMemoryTexture(&tile, r->storage, 0);
      if (index < 0) break;
      held.push_back(index);
    }
    ASSERT_FALSE(held.empty());
    ASSERT_LT(G_D3D_AcquireMemoryTexture(&tile, r->storage, 0), 0);
    RecoveryWatch watch;
    static int nestedPasses;
    nestedPasses = 0;
    SetMessagePassHook([](int outermost) {
      if (outermost || nestedPasses++ > 0) return;
      // The window goes and comes back, the device lost, while the upload waits.
      GraphicsSystem().deviceAwaited = 1;
      SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
      SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
      for (int index : held) G_D3D_ReleaseTempTexture(index, 0);
      held.clear();
    });
    const int second = LoadWatchGraphic();
    SetMessagePassHook(nullptr);
    for (int index : held) G_D3D_ReleaseTempTexture(index, 0);
    ASSERT_GT(nestedPasses, 0) << "the upload did not wait for a texture";
    ASSERT_NE(-1, second);
    EXPECT_EQ(0u, RecoverySteps().size()) << "a recovery ran inside the upload; " << RecoveryWatch::Nested();
    ExpectRecoveredAtTheOuterPass("after the upload");
    ExpectGraphicDrawn(first, "the first graphic");
    ExpectGraphicDrawn(second, "the graphic whose upload waited");
  });
}

}  // namespace

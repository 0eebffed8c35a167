// A started graphics layer without a real device: the recorder stands in for it.
#pragma once
#include <gtest/gtest.h>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/state_sync.h"
#include "engine/system/engine_state.h"

#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/vertex_batch.h"
#include "tests/graphics/device_recorder.h"

// Puts the engine's global graphics state where a successful 640 x 480 start would leave it, and
// marks it stopped afterwards. Start zeroes the layer flags and state cache before initialising
// through the recorder, then flushes the batch and empties the call list, so a test sees only its
// own calls.
class RecordedDevice : public ::testing::Test {
 protected:
  // An override must run this before touching rec or the settings.
  void SetUp() override { Start(32); }
  void Start(int colorBits) {
    GraphicsSystemState& g = GraphicsSystem();
    g.screenWidth = 640, g.screenHeight = 480, g.colorBits = colorBits;
    g.running = 1;
    g.direct3DInUse = 1;
    std::memset(&D3DLayer(), 0, sizeof(D3DLayerFlags));
    std::memset(&StateCache(), 0, sizeof(DeviceStateCache));
    SystemState().quit = 0;
    SystemState().active = 1;
    ScreenSurfaces().backBuffer = &backBuffer_;
    rec.Install();
    ASSERT_EQ(0, G_D3D_InitStateCache());
    ASSERT_EQ(0, ResetGraphicsSettings());
    FlushDrawBatch();
    rec.calls.clear();
  }
  // The lights go while the recorder is still installed, so device calls made by their deletion
  // have somewhere to land.
  void TearDown() override {
    DeleteAllLightsExceptDefault();
    DeleteLightSource(Settings().lighting.defaultLight);
    Settings().lighting.defaultLight = -1;
    G_D3D_InstallDeviceCalls(nullptr);
    ScreenSurfaces().backBuffer = nullptr;
    GraphicsSystem().running = 0;
    GraphicsSystem().direct3DInUse = 0;
    D3DLayer().inScene = 0;
  }
  // Queues one textured quad (two triangles) the way the graphic draws do.
  void QueueQuad(DeviceTexture texture, const GraphicFormatDesc* desc, int flags = kDrawTransparent) {
    // The six vertices get x 0 to 5 and y 0, a line without area; fields other than diffuse stay
    // unwritten.
    G_D3D_PrepareDrawState(desc, texture, flags);
    G_D3D_EnsureInScene();
    G_D3D_ReserveBatchVertices(6, 4);
    ASSERT_NE(Batch().writePointer, nullptr);
    auto* v = reinterpret_cast<Vertex2DTex*>(Batch().writePointer);
    for (int i = 0; i < 6; ++i) v[i].x = static_cast<float>(i), v[i].y = 0, v[i].diffuse = Settings().drawDiffuse;
    G_D3D_CommitBatchVertices(6);
  }
  DeviceRecorder rec;

 private:
  // Only its address matters, as a distinct non-null surface.
  int backBuffer_ = 0;
};

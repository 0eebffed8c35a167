/*
 * Checks which device calls the cached state setters make, using a fixture that records them. A
 * setter compares its argument with the cached one and normally sends only changes, while the
 * cache's force flag makes it send regardless. Vertices waiting in the batch belong to the old
 * state, so most changes must draw them first; the tests queue a point to see that. Records and
 * cached values carry over within a test, so the steps clear the records and depend on the values
 * set before them.
 */
#include "tests/graphics/pure_fixture.h"

#include "engine/graphics/device_codes.h"
#include "engine/graphics/state_sync.h"

namespace {

using StateCacheTest = RecordedDevice;

// Pending vertices make a flush visible as a draw call before the state change.
void QueuePoint() {
  G_D3D_ReserveBatchVertices(1, 1);
  G_D3D_CommitBatchVertices(1);
}

TEST_F(StateCacheTest, SameValueOnceForceResends) {
  // `value` is the engine's argument and `sent` the device value expected for it; they can differ,
  // as z enable 2 arrives as 0.
  struct Case {
    const char* name;
    int (*set)(int);
    uint32_t state;
    int value;
    uint32_t sent;
  } cases[] = {
      {"zenable 2 sends FALSE", G_D3D_SetZEnable, dc::kRsZEnable, 2, 0},
      {"zenable 1 sends TRUE", G_D3D_SetZEnable, dc::kRsZEnable, 1, 1},
      {"cull 5 -> CCW", G_D3D_SetCullMode, dc::kRsCullMode, 5, dc::kCullCcw},
      {"cull 2 -> CW", G_D3D_SetCullMode, dc::kRsCullMode, 2, dc::kCullCw},
      {"shade gouraud", G_D3D_SetShadeMode, dc::kRsShadeMode, 2, 2},
      {"diffuse source", G_D3D_SetDiffuseMaterialSource, dc::kRsDiffuseMaterialSource, 1, dc::kMcsColor1},
      {"specular source", G_D3D_SetSpecularMaterialSource, dc::kRsSpecularMaterialSource, 1, dc::kMcsColor2},
      {"zwrite", G_D3D_SetZWriteEnable, dc::kRsZWriteEnable, 1, 1},
      {"fill", G_D3D_SetFillMode, dc::kRsFillMode, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.calls.clear();
    EXPECT_EQ(0, c.set(c.value));
    // The repeat must be absorbed by the cache, leaving one record for the two calls.
    EXPECT_EQ(0, c.set(c.value));
    ASSERT_EQ(rec.RenderStates(c.state).size(), 1u);
    EXPECT_EQ(rec.LastRs(c.state), c.sent);
    StateCache().force = 1;
    c.set(c.value);
    // Left at 1, the flag would let the next case's repeated call through and its count would be
    // 2.
    StateCache().force = 0;
    EXPECT_EQ(rec.RenderStates(c.state).size(), 2u);
  }
  // The engine argument is cached: 2 then 1 both reach the device.
  G_D3D_SetZEnable(0);
  rec.calls.clear();
  G_D3D_SetZEnable(2);
  G_D3D_SetZEnable(1);
  EXPECT_EQ(rec.RenderStates(dc::kRsZEnable), (std::vector<uint32_t>{0, 1}));
}

TEST_F(StateCacheTest, FlushBeforeChangeWithItsExceptions) {
  // Known starting values: lighting 1 is then a real change further down, and the fog range 0 to 1
  // an unchanged one. Clearing the records drops these calls.
  G_D3D_SetLightingState(0);
  G_D3D_SetFogRange(0.0f, 1.0f);
  rec.calls.clear();

  QueuePoint();
  G_D3D_SetCullMode(2);
  int draw = rec.IndexOf("draw");
  // A missing draw gives a negative index, which would pass the order check below.
  ASSERT_GE(draw, 0);
  EXPECT_LT(draw, rec.IndexOf("rs"));

  // Lighting does not flush: queued 2D vertices are pre-lit.
  rec.calls.clear();
  QueuePoint();
  G_D3D_SetLightingState(1);
  EXPECT_EQ(rec.Count("draw"), 0);
  EXPECT_EQ(rec.RenderStates(dc::kRsLighting).size(), 1u);
  // Neither does the texture-coordinate index.
  StateCache().force = 1;
  // Forced, so that the call cannot be skipped as unchanged; a skipped call would prove nothing
  // about flushing.
  G_D3D_SetTexCoordIndex();
  StateCache().force = 0;
  EXPECT_EQ(rec.Count("draw"), 0);
  // Draws the point still queued from the lighting step, so that the fog step counts only its own.
  FlushDrawBatch();

  // Fog range always flushes, even with unchanged values.
  rec.calls.clear();
  QueuePoint();
  G_D3D_SetFogRange(0.0f, 1.0f);
  EXPECT_EQ(rec.Count("draw"), 1);
  // The flush comes without a send: the range itself is still compared with the cache.
  EXPECT_EQ(rec.RenderStates(dc::kRsFogStart).size(), 0u);

  // The world transform is not cached: every call is sent.
  rec.calls.clear();
  Matrix44 m;
  Mat4Identity(&m);
  G_D3D_SetWorldTransform(&m);
  G_D3D_SetWorldTransform(&m);
  EXPECT_EQ(rec.Count("xform"), 2);
}

TEST_F(StateCacheTest, NoDeviceResults) {
  G_D3D_InstallDeviceCalls(nullptr);
  // Without a device the results are not uniform: some setters report -1 and others 0, and this
  // list pins down which. In both groups nothing may reach the recorder.
  EXPECT_EQ(-1, G_D3D_SetZEnable(1));
  EXPECT_EQ(-1, G_D3D_SetZFunc(2));
  EXPECT_EQ(0, G_D3D_SetCullMode(2));
  EXPECT_EQ(0, G_D3D_SetShadeMode(2));
  EXPECT_EQ(0, G_D3D_SetLightingState(0));
  EXPECT_EQ(-1, G_D3D_SetSamplerFilterMode(1));
  EXPECT_EQ(0, G_D3D_SetAddressModeU(1, 0));
  EXPECT_EQ(-1, G_D3D_SetBlendModeDeferred(1, 0, 0));
  DeviceViewport vp{0, 0, 10, 10, 0, 1};
  EXPECT_EQ(-1, G_D3D_SetViewport(&vp));
  EXPECT_EQ(-1, G_D3D_FlushVertexBatch(0));
  EXPECT_EQ(-1, G_D3D_ApplyBlendState(1, nullptr, 0));
  EXPECT_TRUE(rec.calls.empty());
  rec.Install();
}

TEST_F(StateCacheTest, SamplerFilterAnisotropyAndAddressing) {
  // The first valid filter mode after start is always sent (cache starts at "none given").
  StateCache().filterMode = 3;
  // Mode 3 is refused even while the cache holds 3, so an invalid mode is not passed off as an
  // unchanged one.
  EXPECT_EQ(-1, G_D3D_SetSamplerFilterMode(3));
  EXPECT_EQ(3, StateCache().filterMode);
  G_D3D_SetSamplerFilterMode(0);
  G_D3D_SetSamplerFilterMode(1);
  int stages = StateCache().applied.stageCount;
  // With no stages the counts below would match at 0 without showing anything.
  ASSERT_GE(stages, 1);
  int linear = 0;
  for (const auto& c : rec.calls)
    if (c.kind == "samp" && c.b == dc::kSampMagFilter && c.c == dc::kTexfLinear) ++linear;
  EXPECT_EQ(linear, stages);

  // Anisotropy honours the force flag like every other setter.
  rec.calls.clear();
  G_D3D_SetMaxAnisotropy(4);
  EXPECT_EQ(rec.Count("samp"), stages);
  StateCache().force = 1;
  G_D3D_SetMaxAnisotropy(4);
  StateCache().force = 0;
  // The forced repeat adds one more call per stage to those of the first.
  EXPECT_EQ(rec.Count("samp"), 2 * stages);
  G_D3D_SetMaxAnisotropy(0);  // below 1 becomes 1
  EXPECT_EQ(StateCache().maxAnisotropy, 1);

  // Address modes: all eight stages, stage 7 first; stages outside -1..7 refused.
  rec.calls.clear();
  // Stage -1 stands for all the stages. The identical second call sends nothing, so the count
  // stays at 8, and the refused stages further down add nothing either.
  EXPECT_EQ(0, G_D3D_SetAddressModeU(1, -1));
  ASSERT_EQ(rec.Count("samp"), 8);
  EXPECT_EQ(rec.calls.front().a, 7u);
  EXPECT_EQ(0, G_D3D_SetAddressModeU(1, -1));
  EXPECT_EQ(rec.Count("samp"), 8);
  EXPECT_EQ(-1, G_D3D_SetAddressModeV(1, 8));
  EXPECT_EQ(-1, G_D3D_SetAddressModeV(1, -2));
  EXPECT_EQ(-1, G_D3D_SetAddressModeUVW(1, -7));
  EXPECT_EQ(rec.Count("samp"), 8);
}

TEST_F(StateCacheTest, ViewportBlendTextureAndDeferred) {
  DeviceViewport vp{1, 2, 30, 40, 0.0f, 1.0f};
  G_D3D_SetViewport(&vp);
  vp.minZ = 0.5f;
  G_D3D_SetViewport(&vp);  // only min z differs: not sent
  EXPECT_EQ(rec.Count("vp"), 1);
  rec.failViewport = true;
  vp.width = 99;
  EXPECT_EQ(-1, G_D3D_SetViewport(&vp));
  // A viewport the device refused must not enter the cache, or a retry with width 99 would be
  // skipped as already set.
  EXPECT_EQ(StateCache().viewport.width, 30u);
  rec.failViewport = false;

  // Only the address matters here, as a texture pointer different from null.
  int tex = 0;
  G_D3D_SetBlendTexture(&tex, 1, 1);
  G_D3D_SetBlendTexture(nullptr, 5, 6);
  int dirtyBefore = StateCache().blendDirty = 0;
  // A -1 keeps the stored border number. With the texture also unchanged nothing differs, so the
  // dirty flag stays 0.
  G_D3D_SetBlendTexture(nullptr, -1, -1);
  EXPECT_EQ(StateCache().blendBorderParam, 5);
  EXPECT_EQ(StateCache().blendBorderRange, 6);
  EXPECT_EQ(StateCache().blendDirty, dirtyBefore);
  // Each number is kept or replaced on its own: -1 leaves 5, while 9 replaces 6. The new texture
  // marks the state dirty.
  G_D3D_SetBlendTexture(&tex, -1, 9);
  EXPECT_EQ(StateCache().blendBorderParam, 5);
  EXPECT_EQ(StateCache().blendBorderRange, 9);
  EXPECT_EQ(StateCache().blendDirty, 1);

  // Switching between no texture and a texture marks the blend state dirty.
  StateCache().blendDirty = 0;
  G_D3D_SetStage0Texture(&tex);
  EXPECT_EQ(StateCache().blendDirty, 1);
  EXPECT_EQ(StateCache().textureDirty, 1);
}

TEST_F(StateCacheTest, ResendAllStatesSendsAmbientColour) {
  StateCache().ambient = FloatColor{0.5f, 0.5f, 0.5f, 1.0f};
  rec.calls.clear();
  ASSERT_EQ(0, G_D3D_ResendAllStates());
  // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 127, 0x7F, and alpha 1.0 becomes
  // 0xFF.
  EXPECT_EQ(rec.LastRs(dc::kRsAmbient), 0xFF7F7F7Fu);
  // A force flag left on would make later setters send unchanged values.
  EXPECT_EQ(StateCache().force, 0);
  EXPECT_GT(rec.RenderStates(dc::kRsZEnable).size(), 0u);
}

}  // namespace

/*
 * Keeps a copy of the device's render, sampler, transform and constant state, so that setting a
 * value it already holds costs no device call. A typical setter compares with g_cache, flushes the
 * vertices queued under the old state, then sends and records the new value; a nonzero force skips
 * the comparison. Blend, alpha test and stage 0 texture changes are only recorded and marked
 * dirty, without a device call. Lighting and fog changes also recompute the indices of the
 * built-in shaders, and fog, view and projection changes are mirrored into vertex shader
 * registers.
 */
#include "engine/graphics/state_cache.h"

#include <cstring>

#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphics_imports.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"

namespace {

// Starts zeroed, so a setter given 0 before anything else was set counts as unchanged unless force
// is on.
DeviceStateCache g_cache{};
// Only stored and handed back here; no function below releases it.
DeviceSurface g_screenZBuffer = nullptr;
// Set once depth writes were on since the screen Z buffer was made. It stays set: each
// draw target may have a depth surface of its own, and a clear only reaches the one of
// the current target.
bool g_zBufferWritten = false;

// Depth is written only with both states on. The test for exactly 1 matches G_D3D_SetZEnable,
// which turns the device state on for 1 and off for other values.
bool ZWritesOn() { return g_cache.zEnable == 1 && g_cache.zWriteEnable != 0; }

const DeviceCallTable* Dev() { return G_D3D_DeviceCalls(); }

// The common pattern of a cached render-state setter.
int CachedRenderState(int* cached, int value, uint32_t state, uint32_t deviceValue, int noDevice,
                      bool failMinusOne) {
  // `cached` holds the caller's own value and `deviceValue` its translation, so comparisons are
  // made in the caller's terms. `noDevice` is what the setter returns while there is no device.
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return noDevice;
  if (!g_cache.force && *cached == value) return 0;
  // Vertices already queued belong to the old state, so they must go out before the device
  // changes.
  Imports().flushVertexBatch(0);
  int r = d->setRenderState(d->context, state, deviceValue);
  *cached = value;
  // Only setters that pass failMinusOne report a refusal by the device; the others return 0
  // whatever it answered.
  return (failMinusOne && r != 0) ? -1 : 0;
}

// Sets one address mode (U, V or W, chosen by the array and `type` together) for one stage, or for
// every stage when `stage` is -1. The array and `type` must name the same coordinate, or the cache
// would describe a different state from the one sent.
int SetAddressMode(int* cacheArray, uint32_t type, int mode, int stage) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  // Stages below -1 would index the cache negatively.
  if (stage < -1 || stage >= kMaxStages) return -1;
  if (stage == -1) {
    bool same = true;
    // The all-stages form is skipped only if every stage already has the mode; a single different
    // stage makes all of them be sent again.
    for (int i = 0; i < kMaxStages; ++i) same = same && cacheArray[i] == mode;
    if (!g_cache.force && same) return 0;
    Imports().flushVertexBatch(0);
    for (int i = kMaxStages - 1; i >= 0; --i) {
      d->setSamplerState(d->context, static_cast<uint32_t>(i), type, static_cast<uint32_t>(mode));
      cacheArray[i] = mode;
    }
    return 0;
  }
  if (!g_cache.force && cacheArray[stage] == mode) return 0;
  Imports().flushVertexBatch(0);
  d->setSamplerState(d->context, static_cast<uint32_t>(stage), type, static_cast<uint32_t>(mode));
  cacheArray[stage] = mode;
  return 0;
}

// Packs the fog settings into vertex register 10. The first two values are the terms of the linear
// formula (end - d) / (end - start), split so that a shader needs one multiply and one add. With
// start 100 and end 300 they are 1.5 and -0.005, so a distance of 200 gives 1.5 - 1.0 = 0.5. An
// empty range gives 0 for both instead of dividing by zero.
void WriteFogConstant() {
  float range = g_cache.fogEnd - g_cache.fogStart;
  float c[4] = {range != 0.0f ? g_cache.fogEnd / range : 0.0f, range != 0.0f ? -1.0f / range : 0.0f,
                g_cache.fogDensity, 2.7182817f};
  G_D3D_SetVSConstants(10, c, 1);
}

// Uses the device without a null test, so callers must have checked Dev() first, as the filter and
// anisotropy setters do. The flush happens only for a value that really changes.
void SetSamplerCached(int stage, uint32_t type, int* cached, int value) {
  if (!g_cache.force && *cached == value) return;
  const DeviceCallTable* d = Dev();
  Imports().flushVertexBatch(0);
  d->setSamplerState(d->context, static_cast<uint32_t>(stage), type, static_cast<uint32_t>(value));
  *cached = value;
}

}  // namespace

DeviceStateCache& StateCache() { return g_cache; }
// A new Z buffer comes cleared from its creation.
void G_D3D_SetScreenZBuffer(DeviceSurface surface) {
  g_screenZBuffer = surface;
  g_zBufferWritten = false;
}
DeviceSurface G_D3D_ScreenZBuffer() { return g_screenZBuffer; }

// 1 only if there is a screen Z buffer and depth writes were on at some time since it was set;
// otherwise a clear would do nothing new.
int G_D3D_ZBufferNeedsClear() { return g_screenZBuffer != nullptr && g_zBufferWritten ? 1 : 0; }

int G_D3D_SetZEnable(int flag) {
  const int r = CachedRenderState(&g_cache.zEnable, flag, dc::kRsZEnable, flag == 1 ? 1u : 0u, -1, false);
  // Tested after the state is cached, because ZWritesOn reads the cache. G_D3D_SetZWriteEnable
  // makes the same test, so the flag is set whichever of the two states is turned on last.
  if (ZWritesOn()) g_zBufferWritten = true;
  return r;
}
int G_D3D_SetZEnableAlt(int flag) { return G_D3D_SetZEnable(flag); }
int G_D3D_SetZWriteEnable(int value) {
  const int r = CachedRenderState(&g_cache.zWriteEnable, value, dc::kRsZWriteEnable, static_cast<uint32_t>(value), -1, false);
  if (ZWritesOn()) g_zBufferWritten = true;
  return r;
}
int G_D3D_SetZFunc(int func) {
  return CachedRenderState(&g_cache.zFunc, func, dc::kRsZFunc, static_cast<uint32_t>(func), -1, false);
}
// Takes the bias as the bit pattern of a float, the form in which the device expects float render
// states. The comparison is therefore bitwise: 0.0 and -0.0 count as different.
int G_D3D_SetDepthBias(int floatBits) {
  return CachedRenderState(&g_cache.depthBias, floatBits, dc::kRsDepthBias, static_cast<uint32_t>(floatBits), -1, false);
}
int G_D3D_SetFillMode(int mode) {
  return CachedRenderState(&g_cache.fillMode, mode, dc::kRsFillMode, static_cast<uint32_t>(mode), -1, false);
}
int G_D3D_SetCullMode(int mode) {
  // 0 culls nothing, 2 culls clockwise faces, and any other value culls counter-clockwise ones.
  // The cache keeps `mode` itself, not the translated value.
  uint32_t v = mode == 0 ? dc::kCullNone : mode == 2 ? dc::kCullCw : dc::kCullCcw;
  return CachedRenderState(&g_cache.cullMode, mode, dc::kRsCullMode, v, 0, false);
}
int G_D3D_SetShadeMode(int mode) {
  return CachedRenderState(&g_cache.shadeMode, mode, dc::kRsShadeMode, static_cast<uint32_t>(mode), 0, true);
}
int G_D3D_SetSpecularEnable(int flag) {
  return CachedRenderState(&g_cache.specularEnable, flag, dc::kRsSpecularEnable, static_cast<uint32_t>(flag), 0, true);
}
int G_D3D_SetDiffuseMaterialSource(int flag) {
  return CachedRenderState(&g_cache.diffuseMaterialSource, flag, dc::kRsDiffuseMaterialSource,
                           flag ? dc::kMcsColor1 : dc::kMcsMaterial, 0, true);
}
int G_D3D_SetSpecularMaterialSource(int flag) {
  return CachedRenderState(&g_cache.specularMaterialSource, flag, dc::kRsSpecularMaterialSource,
                           flag ? dc::kMcsColor2 : dc::kMcsMaterial, 0, true);
}

int G_D3D_SetLightingState(int flag) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (!g_cache.force && g_cache.lighting == flag) return 0;
  // Lighting only changes how later vertices are lit; queued 2D vertices are pre-lit.
  g_cache.lighting = flag;
  // The selection reads the lighting flag from the cache, so the flag has to be stored before this
  // call.
  G_D3D_UpdateShaderSelection();
  return d->setRenderState(d->context, dc::kRsLighting, static_cast<uint32_t>(flag)) != 0 ? -1 : 0;
}
int G_D3D_SetLightingStateAlt(int flag) { return G_D3D_SetLightingState(flag); }

int G_D3D_SetFogEnable(int flag) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (!g_cache.force && g_cache.fogEnable == flag) return 0;
  Imports().flushVertexBatch(0);
  g_cache.fogEnable = flag;
  // Fog off counts as mode 0 in the shader index, so the index changes with this flag even when
  // the fog mode stays the same.
  G_D3D_UpdateShaderSelection();
  return d->setRenderState(d->context, dc::kRsFogEnable, static_cast<uint32_t>(flag)) != 0 ? -1 : 0;
}

int G_D3D_SetFogFormula(int mode) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (!g_cache.force && g_cache.fogMode == mode) return 0;
  Imports().flushVertexBatch(0);
  if (D3DLayer().shadersOn) {
    // Boolean registers 0 to 3 hold linear, exp, exp2 and "some fog". Exp mode, for example, gives
    // {0, 1, 0, 1}, and no fog gives four zeros.
    int b[4] = {mode == static_cast<int>(dc::kFogLinear), mode == static_cast<int>(dc::kFogExp),
                mode == static_cast<int>(dc::kFogExp2), mode != static_cast<int>(dc::kFogNone)};
    d->setVertexShaderConstantB(d->context, 0, b, 4);
  }
  g_cache.fogMode = mode;
  G_D3D_UpdateShaderSelection();
  return d->setRenderState(d->context, dc::kRsFogVertexMode, static_cast<uint32_t>(mode)) != 0 ? -1 : 0;
}

int G_D3D_SetFogColor(uint32_t color) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (!g_cache.force && g_cache.fogColor == color) return 0;
  Imports().flushVertexBatch(0);
  g_cache.fogColor = color;
  return d->setRenderState(d->context, dc::kRsFogColor, color) != 0 ? -1 : 0;
}

// Handles start and end separately and sends only the one that changed. The flush comes before
// both tests, so it happens even if neither value differs.
int G_D3D_SetFogRange(float start, float end) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  Imports().flushVertexBatch(0);
  if (g_cache.fogStart != start || g_cache.force == 1) {
    g_cache.fogStart = start;
    d->setRenderState(d->context, dc::kRsFogStart, FloatBits(start));
    // If both ends change, the constant is written twice and the second write is the valid one.
    // Going from 100..300 to 200..400, this write still uses the old end (range 100, first value
    // 3), and the one after the new end is stored gives range 200 and first value 2.
    WriteFogConstant();
  }
  if (g_cache.fogEnd != end || g_cache.force == 1) {
    g_cache.fogEnd = end;
    d->setRenderState(d->context, dc::kRsFogEnd, FloatBits(end));
    WriteFogConstant();
  }
  return 0;
}

int G_D3D_SetFogDensity(float density) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (!g_cache.force && g_cache.fogDensity == density) return 0;
  Imports().flushVertexBatch(0);
  g_cache.fogDensity = density;
  WriteFogConstant();
  return d->setRenderState(d->context, dc::kRsFogDensity, FloatBits(density)) != 0 ? -1 : 0;
}

// Applies a filter preset to the stages in use: 0 is point sampling, 1 linear, and 2 anisotropic
// minification with linear magnification and mip filtering. Modes 0 and 1 use no mip levels. Other
// modes are refused with -1 before anything changes.
int G_D3D_SetSamplerFilterMode(int mode) {
  if (Dev() == nullptr) return -1;
  if (mode < 0 || mode > 2) return -1;
  if (!g_cache.force && g_cache.filterMode == mode) return 0;
  static const int kFilters[3][3] = {{static_cast<int>(dc::kTexfPoint), static_cast<int>(dc::kTexfPoint), static_cast<int>(dc::kTexfNone)},
                                     {static_cast<int>(dc::kTexfLinear), static_cast<int>(dc::kTexfLinear), static_cast<int>(dc::kTexfNone)},
                                     {static_cast<int>(dc::kTexfLinear), static_cast<int>(dc::kTexfAnisotropic), static_cast<int>(dc::kTexfLinear)}};
  // Reaches only stages below applied.stageCount, also bounded by the size of the cache arrays.
  for (int i = 0; i < g_cache.applied.stageCount && i < kMaxStages; ++i) {
    SetSamplerCached(i, dc::kSampMagFilter, &g_cache.magFilter[i], kFilters[mode][0]);
    SetSamplerCached(i, dc::kSampMinFilter, &g_cache.minFilter[i], kFilters[mode][1]);
    SetSamplerCached(i, dc::kSampMipFilter, &g_cache.mipFilter[i], kFilters[mode][2]);
  }
  g_cache.filterMode = mode;
  return 0;
}

int G_D3D_SetMaxAnisotropy(int n) {
  if (Dev() == nullptr) return -1;
  // Values below 1 become 1 before the comparison, so 0 and 1 are the same request.
  if (n < 1) n = 1;
  if (!g_cache.force && g_cache.maxAnisotropy == n) return 0;
  for (int i = 0; i < g_cache.applied.stageCount && i < kMaxStages; ++i)
    SetSamplerCached(i, dc::kSampMaxAnisotropy, &g_cache.stageAnisotropy[i], n);
  g_cache.maxAnisotropy = n;
  return 0;
}

int G_D3D_SetAddressModeU(int mode, int stage) { return SetAddressMode(g_cache.addressU, dc::kSampAddressU, mode, stage); }
int G_D3D_SetAddressModeV(int mode, int stage) { return SetAddressMode(g_cache.addressV, dc::kSampAddressV, mode, stage); }
int G_D3D_SetAddressModeW(int mode, int stage) { return SetAddressMode(g_cache.addressW, dc::kSampAddressW, mode, stage); }

// Sets all three address modes together, with one flush for the whole change. A stage of -1
// becomes the range 0 to kMaxStages - 1, while a stage of 3 becomes 3 to 3, so one loop serves
// both cases.
int G_D3D_SetAddressModeUVW(int mode, int stage) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  if (stage < -1 || stage >= kMaxStages) return -1;
  int first = stage == -1 ? 0 : stage;
  int last = stage == -1 ? kMaxStages - 1 : stage;
  bool same = true;
  for (int i = first; i <= last; ++i)
    same = same && g_cache.addressU[i] == mode && g_cache.addressV[i] == mode && g_cache.addressW[i] == mode;
  if (!g_cache.force && same) return 0;
  Imports().flushVertexBatch(0);
  for (int i = last; i >= first; --i) {
    d->setSamplerState(d->context, static_cast<uint32_t>(i), dc::kSampAddressU, static_cast<uint32_t>(mode));
    d->setSamplerState(d->context, static_cast<uint32_t>(i), dc::kSampAddressV, static_cast<uint32_t>(mode));
    d->setSamplerState(d->context, static_cast<uint32_t>(i), dc::kSampAddressW, static_cast<uint32_t>(mode));
    g_cache.addressU[i] = g_cache.addressV[i] = g_cache.addressW[i] = mode;
  }
  return 0;
}

// `matrix` is copied into the cache even when the transform is being disabled, so it must point to
// a valid matrix then too. A stage of -1 covers stages 0 to 3 only, and sends them without
// comparing. An out-of-range stage returns 0 and leaves the state alone, though the flush has
// already happened.
int G_D3D_SetTextureTransform(int stage, int enable, const Matrix44* matrix) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  Imports().flushVertexBatch(0);
  if (stage == -1) {
    for (int i = 0; i < 4; ++i) {
      if (enable == 1) {
        d->setTextureStageState(d->context, static_cast<uint32_t>(i), dc::kTssTextureTransformFlags, dc::kTtffCount3);
        d->setTransform(d->context, dc::kTsTexture0 + static_cast<uint32_t>(i), matrix);
      } else {
        d->setTextureStageState(d->context, static_cast<uint32_t>(i), dc::kTssTextureTransformFlags, dc::kTtffDisable);
      }
      g_cache.textureTransformEnable[i] = enable;
      g_cache.textureTransform[i] = *matrix;
    }
    return 0;
  }
  if (stage < 0 || stage >= kMaxStages) return 0;
  // Turning off a stage that is already off is the only case skipped; an enabled stage gets its
  // matrix sent each time, since matrices are not compared.
  if (g_cache.textureTransformEnable[stage] == 0 && enable == 0) return 0;
  if (enable == 1) {
    // The transform flag is sent only when the stage goes from off to on; after that a new matrix
    // is enough.
    if (g_cache.textureTransformEnable[stage] == 0)
      d->setTextureStageState(d->context, static_cast<uint32_t>(stage), dc::kTssTextureTransformFlags, dc::kTtffCount3);
    d->setTransform(d->context, dc::kTsTexture0 + static_cast<uint32_t>(stage), matrix);
  } else {
    d->setTextureStageState(d->context, static_cast<uint32_t>(stage), dc::kTssTextureTransformFlags, dc::kTtffDisable);
  }
  g_cache.textureTransformEnable[stage] = enable;
  g_cache.textureTransform[stage] = *matrix;
  return 0;
}

// Records the mode without touching the device; blendDirty marks that the recorded blend state
// still has to be applied. The three values are compared as a group, so changing one of them
// flushes the batch.
int G_D3D_SetBlendModeDeferred(int mode, int useTextureAlpha, int useAlphaTest) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.blendMode == mode && g_cache.useTextureAlpha == useTextureAlpha &&
      g_cache.useAlphaTest == useAlphaTest)
    return 0;
  Imports().flushVertexBatch(0);
  g_cache.blendMode = mode;
  g_cache.useTextureAlpha = useTextureAlpha;
  g_cache.useAlphaTest = useAlphaTest;
  g_cache.blendDirty = 1;
  return 0;
}

int G_D3D_SetStageOpModifier(int flag) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.stageOpModifier == flag) return 0;
  Imports().flushVertexBatch(0);
  g_cache.stageOpModifier = flag;
  g_cache.blendDirty = 1;
  return 0;
}

// Shares blendDirty with the blend setters, so several changes in a row to blend mode, alpha test
// or modulation leave one pending update.
int G_D3D_SetAlphaTestDeferred(int mode, int reference) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.alphaTestMode == mode && g_cache.alphaTestRef == reference) return 0;
  Imports().flushVertexBatch(0);
  g_cache.alphaTestMode = mode;
  g_cache.alphaTestRef = reference;
  g_cache.blendDirty = 1;
  return 0;
}
int G_D3D_SetAlphaTestDeferredAlt(int mode, int reference) { return G_D3D_SetAlphaTestDeferred(mode, reference); }

int G_D3D_SetStage0Texture(DeviceTexture texture) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.stage0Texture == texture) return 0;
  Imports().flushVertexBatch(0);
  g_cache.textureDirty = 1;
  // Swapping one texture for another only needs the new texture bound. Going between a texture and
  // none also marks the blend state, which has to be set up again for the other case.
  if ((g_cache.stage0Texture == nullptr) != (texture == nullptr)) g_cache.blendDirty = 1;
  g_cache.stage0Texture = texture;
  return 0;
}

// Records the blend texture and its border settings for a later update. For a null texture the
// border values are left out of the comparison, so clearing it twice does nothing the second time.
int G_D3D_SetBlendTexture(DeviceTexture texture, int borderParam, int borderRange) {
  if (Dev() == nullptr) return -1;
  bool same = texture != nullptr ? (g_cache.blendTexture == texture && g_cache.blendBorderParam == borderParam &&
                                    g_cache.blendBorderRange == borderRange)
                                 : g_cache.blendTexture == nullptr;
  if (!g_cache.force && same) return 0;
  Imports().flushVertexBatch(0);
  g_cache.blendTexture = texture;
  // -1 keeps the border value already stored, so a caller can change the texture or one border
  // value alone.
  if (borderParam != -1) g_cache.blendBorderParam = borderParam;
  if (borderRange != -1) g_cache.blendBorderRange = borderRange;
  g_cache.blendDirty = 1;
  return 0;
}

// Drops the remembered pointers without a flush or a dirty mark. A later texture that happens to
// get the same address is then not mistaken for the one already set.
void G_D3D_ForgetCachedTextures() {
  g_cache.stage0Texture = nullptr;
  g_cache.blendTexture = nullptr;
}

int G_D3D_SetAlphaModulation(int flag) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.alphaModulation == flag) return 0;
  Imports().flushVertexBatch(0);
  g_cache.alphaModulation = flag;
  g_cache.blendDirty = 1;
  return 0;
}

int G_D3D_SetColorModulation(int flag) {
  if (Dev() == nullptr) return -1;
  if (!g_cache.force && g_cache.colorModulation == flag) return 0;
  Imports().flushVertexBatch(0);
  g_cache.colorModulation = flag;
  g_cache.blendDirty = 1;
  return 0;
}

// Compares position and size only, not the depth range; G_D3D_SetViewportRect and
// G_D3D_SetRenderTarget both pass 0 to 1. The open scene is ended before the change, and
// G_D3D_EnsureInScene can begin another.
int G_D3D_SetViewport(const DeviceViewport* vp) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  const DeviceViewport& c = g_cache.viewport;
  if (!g_cache.force && c.x == vp->x && c.y == vp->y && c.width == vp->width && c.height == vp->height) return 0;
  Imports().flushVertexBatch(0);
  G_D3D_CloseScene();
  int r = d->setViewport(d->context, vp);
  // Returns before the cache is updated, so the next call with the same viewport tries again
  // instead of being skipped.
  if (r != 0) return GLogFormat("ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(r));
  g_cache.viewport = *vp;
  return 0;
}

// Takes corners relative to the current target's origin and turns them into a position and size.
// With the origin at (100, 50), the corners (10, 20) and (110, 80) give x 110, y 70, width 100 and
// height 60. x2 and y2 must not be smaller than x1 and y1, since the differences are stored
// unsigned.
int G_D3D_SetViewportRect(int x1, int y1, int x2, int y2) {
  const int ox = g_cache.targetOriginX, oy = g_cache.targetOriginY;
  DeviceViewport vp{static_cast<uint32_t>(x1 + ox), static_cast<uint32_t>(y1 + oy), static_cast<uint32_t>(x2 - x1),
                    static_cast<uint32_t>(y2 - y1), 0.0f, 1.0f};
  return G_D3D_SetViewport(&vp);
}

// Shifts vertices in place by the target origin, so they must pass through here once only: a
// second call would move them again. Each vertex must begin with x and y as floats, and `stride`
// is the distance between vertices in bytes.
void G_D3D_MoveToTargetOrigin(void* vertices, int count, int stride) {
  const float ox = static_cast<float>(g_cache.targetOriginX), oy = static_cast<float>(g_cache.targetOriginY);
  if (ox == 0.0f && oy == 0.0f) return;
  auto* bytes = static_cast<uint8_t*>(vertices);
  for (int i = 0; i < count; ++i) {
    float* xy = reinterpret_cast<float*>(bytes + static_cast<ptrdiff_t>(i) * stride);
    xy[0] += ox;
    xy[1] += oy;
  }
}

int G_D3D_SetScissorRect(const RECT* given) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  // The cache holds the moved rectangle, not the given one. If the origin changes, the same given
  // rectangle compares as different and is sent again: a left edge of 10 becomes 110 with an
  // origin x of 100.
  const RECT moved{given->left + g_cache.targetOriginX, given->top + g_cache.targetOriginY,
                   given->right + g_cache.targetOriginX, given->bottom + g_cache.targetOriginY};
  const RECT* rect = &moved;
  const RECT& c = g_cache.scissor;
  if (!g_cache.force && c.left == rect->left && c.top == rect->top && c.right == rect->right &&
      c.bottom == rect->bottom)
    return 0;
  Imports().flushVertexBatch(0);
  G_D3D_CloseScene();
  d->setScissorRect(d->context, rect);
  g_cache.scissor = *rect;
  return 0;
}

// Makes each stage read the texture coordinate set of its own number. The current values are kept
// in the applied stage state, and only stages that differ are sent.
int G_D3D_SetTexCoordIndex() {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  for (int i = 0; i < kMaxStages; ++i) {
    if (!g_cache.force && g_cache.applied.stages[i].texCoordIndex == i) continue;
    d->setTextureStageState(d->context, static_cast<uint32_t>(i), dc::kTssTexCoordIndex, static_cast<uint32_t>(i));
    g_cache.applied.stages[i].texCoordIndex = i;
  }
  return 0;
}

// World matrices are neither cached nor compared, so each call flushes the batch and reaches the
// device.
int G_D3D_SetWorldTransform(const Matrix44* matrix) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  Imports().flushVertexBatch(0);
  d->setTransform(d->context, dc::kTsWorld, matrix);
  return 0;
}

int G_D3D_SetViewTransform(const Matrix44* matrix) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  Imports().flushVertexBatch(0);
  d->setTransform(d->context, dc::kTsView, matrix);
  Matrix44 t;
  Mat4Transpose(&t, matrix);
  // The shader's copy is transposed, one row per register, and fills registers 6 to 9, next to the
  // projection matrix in 2 to 5.
  G_D3D_SetVSConstants(6, t.m, 4);
  Matrix44 rotation = *matrix;
  // Elements 12 to 14 hold the translation. They are cleared because a light direction must only
  // turn with the view, not move with it.
  rotation.m[12] = rotation.m[13] = rotation.m[14] = 0.0f;
  for (int i = 0; i < 4; ++i) {
    Vec3f p, dir;
    Vec3TransformPoint(&p, &g_cache.lights[i].position, &Settings().viewMatrix);
    Vec3TransformPoint(&dir, &g_cache.lights[i].direction, &rotation);
    float regs[8] = {p.x, p.y, p.z, 1.0f, dir.x, dir.y, dir.z, 0.0f};
    // Each light has a block of seven registers starting at 14, and this writes the first two:
    // position, then direction. Light 0 uses 14 and 15, light 1 uses 21 and 22, and light 3 uses
    // 35 and 36. The fourth component is 1 for a position and 0 for a direction.
    G_D3D_SetVSConstants(14 + 7 * i, regs, 2);
  }
  return 0;
}

int G_D3D_SetProjectionTransform(const Matrix44* matrix) {
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return 0;
  Imports().flushVertexBatch(0);
  d->setTransform(d->context, dc::kTsProjection, matrix);
  Matrix44 t;
  Mat4Transpose(&t, matrix);
  G_D3D_SetVSConstants(2, t.m, 4);
  return 0;
}

// `start` and `count` are in registers of four floats, so `data` must hold 4 * count floats. A
// range that leaves the register file is refused with -1 before anything is written.
int G_D3D_SetVSConstants(int start, const float* data, int count) {
  if (start < 0 || count < 0 || start + count > kVsConstCount) return -1;
  const DeviceCallTable* d = Dev();
  if (D3DLayer().shadersOn && d != nullptr) {
    // The device holds either the engine's constants or the user's, so the engine's set is
    // requested before one of its registers is written.
    Imports().uploadShaderConstants(0);
    d->setVertexShaderConstantF(d->context, static_cast<uint32_t>(start), data, static_cast<uint32_t>(count));
  }
  // The copy is updated even without a device or with shaders off, so it keeps the values set in
  // the meantime.
  std::memcpy(g_cache.vsConst[start], data, static_cast<size_t>(count) * 16);
  return 0;
}

int G_D3D_SetPSConstants(int start, const float* data, int count) {
  if (start < 0 || count < 0 || start + count > kPsConstCount) return -1;
  const DeviceCallTable* d = Dev();
  if (D3DLayer().shadersOn && d != nullptr) {
    Imports().uploadShaderConstants(0);
    d->setPixelShaderConstantF(d->context, static_cast<uint32_t>(start), data, static_cast<uint32_t>(count));
  }
  std::memcpy(g_cache.psConst[start], data, static_cast<size_t>(count) * 16);
  return 0;
}

// Packs the lighting, light and fog state into the indices of the built-in shaders, as digits with
// different weights. With lighting on, only light 0 active with type 3, and fog mode 1, vsIndex is
// 384 + 512 + 4096 + 24576 = 29568 and psIndex is 144 + 432 + 1728 = 2304. Both indices are
// multiples of 8, which leaves the low values 0 to 7 free. It must run after any change to the
// cached values it reads.
void G_D3D_UpdateShaderSelection() {
  if (!D3DLayer().shadersOn) return;
  int lit = g_cache.lighting ? 1 : 0;
  int t[3];
  // Only lights 0 to 2 take part. With lighting off or the light disabled the type counts as 0, so
  // settings that have no effect do not select a different shader.
  for (int i = 0; i < 3; ++i) t[i] = (lit && g_cache.lightEnabled[i]) ? g_cache.lights[i].type : 0;
  int any = lit && (t[0] || t[1] || t[2]) ? 1 : 0;
  int fog = g_cache.fogEnable ? g_cache.fogMode : 0;
  g_cache.vsIndex = 8 * t[2] + 32 * t[1] + 128 * t[0] + 512 * fog + 4096 * any + 24576 * lit;
  // The pixel index tells apart only no light, type 3 and the other types, so types 1 and 2 share
  // a shader there. Fog is not part of it.
  auto s = [](int type) { return type == 3 ? 2 : type != 0 ? 1 : 0; };
  g_cache.psIndex = 8 * s(t[2]) + 24 * s(t[1]) + 72 * s(t[0]) + 432 * any + 1728 * lit;
}

// Goes through the cached setters, so register 0 is also recorded in the engine's copies when
// shaders are off.
void G_D3D_WriteConstantRegisterZero() {
  static const float kVs0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static const float kPs0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  G_D3D_SetVSConstants(0, kVs0, 1);
  G_D3D_SetPSConstants(0, kPs0, 1);
}

// Switches the target and then sets a viewport covering all of it, from the size the device call
// reports. A viewport set earlier is therefore lost and must be set again after the switch.
// Choosing the current target again returns early and leaves the viewport alone.
int G_D3D_SetRenderTarget(DeviceSurface surface) {
  const DeviceCallTable* d = G_D3D_DeviceCalls();
  if (d == nullptr) return -1;
  DeviceStateCache& c = StateCache();
  if (surface == c.renderTarget && !c.force) return 0;
  Imports().flushVertexBatch(0);
  int width = 0, height = 0;
  d->setRenderTarget(d->context, surface, &width, &height);
  c.renderTarget = surface;
  DeviceViewport vp{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0.0f, 1.0f};
  G_D3D_SetViewport(&vp);
  return 0;
}

// Begins a scene only if none is open, since Direct3D scenes cannot be nested. The inScene flag is
// shared with G_D3D_CloseScene, so both can be called repeatedly; begin and end the scene through
// this pair to keep the flag true to the device.
int G_D3D_EnsureInScene() {
  const DeviceCallTable* d = Dev();
  if (d == nullptr || D3DLayer().inScene) return 0;
  d->beginScene(d->context);
  D3DLayer().inScene = 1;
  return 0;
}

int G_D3D_CloseScene() {
  const DeviceCallTable* d = Dev();
  if (d == nullptr || !D3DLayer().inScene) return 0;
  d->endScene(d->context);
  D3DLayer().inScene = 0;
  return 0;
}


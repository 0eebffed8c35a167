/*
 * Sends device state in bulk, partly by writing to the call table directly and partly by handing
 * cached values back to the ordinary setters. G_D3D_InitStateCache fills the device and the cache
 * with matching starting values, then runs G_D3D_ReapplyDrawStates and queues one point.
 * G_D3D_ResendAllStates replays the cache and the drawing settings onto a device that lost them,
 * and ends in G_D3D_ReapplyDrawStates too. The setters skip a value equal to the cached one, so
 * both replays raise the cache's force flag first. G_D3D_ResetStateTo2D is the part they share
 * that bypasses the setters.
 */
#include "engine/graphics/state_sync.h"

#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_codes.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/lights.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"

namespace {

// Fetched at each use rather than kept. On null the functions here that return int give -1, and
// G_D3D_ReapplyDrawStates returns without sending.
const DeviceCallTable* Dev() { return G_D3D_DeviceCalls(); }

// The device's own stage defaults are not the cache's stage records (its second
// arguments are CURRENT, stage 0 modulates): a stage program that leaves a stage's
// argument as the record has it would then run with the device's value instead. Every
// record is sent, so the device holds what the cache says.
void SendStageRecords(const DeviceCallTable* d) {
  // Writes past the setters, so neither force nor a comparison plays a part: 8 stages with 6
  // states each make 48 calls. The coordinate index and result argument are not among them;
  // G_D3D_ResetStateTo2D sends those for stages 0 to 3.
  const DeviceStateCache& c = StateCache();
  for (int i = 0; i < kMaxStages; ++i) {
    const AppliedStage& st = c.applied.stages[i];
    const uint32_t stage = static_cast<uint32_t>(i);
    const uint32_t states[][2] = {{dc::kTssColorOp, uint32_t(st.colorOp)},     {dc::kTssColorArg1, uint32_t(st.colorArg1)},
                                  {dc::kTssColorArg2, uint32_t(st.colorArg2)}, {dc::kTssAlphaOp, uint32_t(st.alphaOp)},
                                  {dc::kTssAlphaArg1, uint32_t(st.alphaArg1)}, {dc::kTssAlphaArg2, uint32_t(st.alphaArg2)}};
    for (const auto& state : states) d->setTextureStageState(d->context, stage, state[0], state[1]);
  }
}

// The blend graphic's texture was made anew with the device: the selection stays in the
// settings, so the cache takes its new first tile from there. A graphic whose texture did
// not come back is deselected, so that selecting it again is not taken for a repeat.
void ResendBlendTexture(GraphicsSettings& s) {
  // -1 stands for no blend graphic selected.
  if (s.blendGraphic == -1) return;
  DeviceTexture texture = GetGraphicFirstTileTexture(s.blendGraphic);
  if (texture == nullptr) {
    s.blendGraphic = -1;
    return;
  }
  G_D3D_SetBlendTexture(texture, s.blendBorderParam, s.blendBorderRange);
}

}  // namespace

// The order matters: address defaults, direct device writes, the cache fields that mirror them,
// and only then G_D3D_ReapplyDrawStates, which reads the finished cache. The screen size must
// already be known, as it becomes the viewport. Without a device it returns -1 before changing a
// thing.
int G_D3D_InitStateCache() {
  DeviceStateCache& c = StateCache();
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  G_D3D_InitVertexBatch();
  GraphicsSettings& s = Settings();
  for (int i = 0; i < kMaxStages; ++i) {
    // The modes go to the device as they are, and Direct3D numbers them from 1. A 0 is therefore a
    // setting nobody made, and it becomes 3, clamp.
    if (s.addressU[i] == 0) s.addressU[i] = 3;
    if (s.addressV[i] == 0) s.addressV[i] = 3;
    if (s.addressW[i] == 0) s.addressW[i] = 3;
  }
  for (int i = 0; i < kMaxStages; ++i) {
    uint32_t st = static_cast<uint32_t>(i);
    d->setSamplerState(d->context, st, dc::kSampAddressU, static_cast<uint32_t>(s.addressU[i]));
    d->setSamplerState(d->context, st, dc::kSampAddressV, static_cast<uint32_t>(s.addressV[i]));
    d->setSamplerState(d->context, st, dc::kSampAddressW, static_cast<uint32_t>(s.addressW[i]));
    // Modes 0 to 2 give one filter to all three uses in the stage: mode 1 makes mag, min and mip
    // linear. With another mode, such as the starting 3, f is -1 and the stage sends the filters
    // its arrays already hold.
    int f = c.filterMode == 0   ? static_cast<int>(dc::kTexfPoint)
            : c.filterMode == 1 ? static_cast<int>(dc::kTexfLinear)
            : c.filterMode == 2 ? static_cast<int>(dc::kTexfAnisotropic)
                                      : -1;
    if (f != -1) c.magFilter[i] = c.minFilter[i] = c.mipFilter[i] = f;
    d->setSamplerState(d->context, st, dc::kSampMagFilter, static_cast<uint32_t>(c.magFilter[i]));
    d->setSamplerState(d->context, st, dc::kSampMinFilter, static_cast<uint32_t>(c.minFilter[i]));
    d->setSamplerState(d->context, st, dc::kSampMipFilter, static_cast<uint32_t>(c.mipFilter[i]));
    c.stageAnisotropy[i] = 1;
  }
  // The cache fields assigned further down must agree with this table, or a later setter would
  // take a real change for a repeat. The fog range travels as the bit patterns of its floats
  // because setRenderState takes 32-bit integers.
  const uint32_t kInitial[][2] = {{dc::kRsCullMode, dc::kCullNone},
                                  {dc::kRsLighting, 1},
                                  {dc::kRsShadeMode, dc::kShadeFlat},
                                  {dc::kRsDitherEnable, 0},
                                  {dc::kRsSpecularEnable, 1},
                                  {dc::kRsAmbientMaterialSource, dc::kMcsMaterial},
                                  {dc::kRsNormalizeNormals, 1},
                                  {dc::kRsFogEnable, 0},
                                  {dc::kRsFogVertexMode, dc::kFogNone},
                                  {dc::kRsFogColor, 0},
                                  {dc::kRsFogStart, FloatBits(0.0f)},
                                  {dc::kRsFogEnd, FloatBits(1.0f)}};
  for (const auto& rs : kInitial) d->setRenderState(d->context, rs[0], rs[1]);
  // The material is read from the device instead of being set, so the copy sent later by
  // G_D3D_ReapplyDrawStates is the device's own.
  d->getMaterial(d->context, &c.material);

  // The clearing covers what the loop leaves out, such as the coordinate indices, the stage count
  // and the alpha test fields.
  std::memset(&c.applied, 0, sizeof(c.applied));
  for (AppliedStage& st : c.applied.stages) {
    st.texture = nullptr;
    st.resultToTemp = 0;
    st.alphaArg1 = dc::kTaTexture, st.alphaArg2 = dc::kTaDiffuse, st.alphaOp = dc::kTopDisable;
    st.colorArg1 = dc::kTaTexture, st.colorArg2 = dc::kTaDiffuse, st.colorOp = dc::kTopDisable;
  }
  // Has to follow the loop: sent earlier, the stages would receive the zeros of the memset.
  SendStageRecords(d);
  GraphicsSystemState& sys = GraphicsSystem();
  c.viewport = DeviceViewport{0, 0, static_cast<uint32_t>(sys.screenWidth), static_cast<uint32_t>(sys.screenHeight), 0.0f, 1.0f};
  for (int i = 0; i < kMaxStages; ++i) {
    c.addressU[i] = s.addressU[i];
    c.addressV[i] = s.addressV[i];
    c.addressW[i] = s.addressW[i];
  }
  // The depth, fill, cull and shade values reach the device through G_D3D_ReapplyDrawStates below.
  // That function sends no fog, so the fog fields here have to repeat what kInitial already sent.
  c.zEnable = 1, c.zWriteEnable = 0, c.zFunc = 4, c.depthBias = 0;
  c.fillMode = 3, c.cullMode = 0, c.shadeMode = 1, c.lighting = 1;
  c.specularEnable = 1, c.fogEnable = 0, c.fogMode = 0, c.fogColor = 0;
  c.fogStart = 0.0f, c.fogEnd = 1.0f;
  // 3 lies outside the modes 0 to 2, so the first mode asked for counts as a change.
  c.filterMode = 3;
  c.maxAnisotropy = 1;
  c.colorModulation = c.alphaModulation = 0;
  c.blendMode = 0, c.useTextureAlpha = 0, c.useAlphaTest = 0;
  c.alphaTestMode = -1, c.alphaTestRef = 0;
  c.blendBorderParam = -1;
  // Marks the blend inputs as not yet applied; the test before the point below applies them if
  // nothing else has by then.
  c.blendDirty = 1, c.textureDirty = 0;
  c.stage0Texture = nullptr, c.blendTexture = nullptr;
  c.renderTarget = nullptr;  // the back-end records the back buffer right after
  c.customInstalled = 0;
  D3DLayer().inScene = 0;
  // Setting the count to zero drops queued vertices instead of drawing them.
  Batch().vertexCount = 0;
  Batch().writePointer = Batch().buffers[1];

  G_D3D_ReapplyDrawStates();
  G_D3D_EnsureInScene();
  G_D3D_PrepareDrawState(nullptr, nullptr, 0);
  if (c.blendDirty || c.textureDirty) G_D3D_ApplyBlendState(1, nullptr, 0);
  G_D3D_ReserveBatchVertices(1, static_cast<int>(dc::kPtPointList));
  // The start ends with one vertex at the origin with colour 0, taken through the normal path of
  // scene, draw state, blend state, reservation and commit. A null write pointer after the
  // reservation only skips the point; the result is still 0.
  if (Batch().writePointer != nullptr) {
    auto* v = reinterpret_cast<Vertex2D*>(Batch().writePointer);
    v->x = v->y = v->z = 0.0f;
    v->diffuse = 0;
    G_D3D_CommitBatchVertices(1);
  }
  return 0;
}

// Hands the cached values back to their own setters with force raised. It lowers force when done,
// even if the caller had raised it, so a caller's own forced sends must come before this call.
void G_D3D_ReapplyDrawStates() {
  DeviceStateCache& c = StateCache();
  if (Dev() == nullptr) return;
  c.force = 1;
  // A copy, so that the pointer given to the setter does not refer to the cache field the setter
  // maintains.
  DeviceViewport vp = c.viewport;
  G_D3D_SetViewport(&vp);
  // The cache holds the rectangle moved to the target's origin; the setter moves it again.
  RECT sc{c.scissor.left - c.targetOriginX, c.scissor.top - c.targetOriginY, c.scissor.right - c.targetOriginX,
          c.scissor.bottom - c.targetOriginY};
  // With a target origin of 100, a cached left edge of 110 is passed as 10 and comes out of the
  // setter as 110 again. Passing the cached value unchanged would shift it by the origin on each
  // call.
  G_D3D_SetScissorRect(&sc);
  // Must precede the setters below: it switches culling off on the device while c.cullMode keeps
  // its value, and the forced cull setter then sends that value again.
  G_D3D_ResetStateTo2D();
  G_D3D_SetSamplerFilterMode(c.filterMode);
  G_D3D_ApplyBlendState(1, nullptr, 0);
  G_D3D_SetZEnable(c.zEnable);
  G_D3D_SetZWriteEnable(c.zWriteEnable);
  G_D3D_SetZFunc(c.zFunc);
  G_D3D_SetDepthBias(c.depthBias);
  G_D3D_SetFillMode(c.fillMode);
  G_D3D_SetCullMode(c.cullMode);
  G_D3D_SetShadeMode(c.shadeMode);
  DeviceMaterial m = c.material;
  G_D3D_SetMaterial(&m);
  G_D3D_SetSpecularEnable(c.specularEnable);
  G_D3D_SetDiffuseMaterialSource(c.diffuseMaterialSource);
  G_D3D_SetSpecularMaterialSource(c.specularMaterialSource);
  c.force = 0;
}

int G_D3D_ResetStateTo2D() {
  DeviceStateCache& c = StateCache();
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  // Vertices still queued were meant for the old state, so they are drawn before the first direct
  // write.
  G_D3D_FlushVertexBatch(0);
  for (int i = 0; i < 4; ++i) {
    d->setSamplerState(d->context, static_cast<uint32_t>(i), dc::kSampAddressU, static_cast<uint32_t>(c.addressU[i]));
    d->setSamplerState(d->context, static_cast<uint32_t>(i), dc::kSampAddressV, static_cast<uint32_t>(c.addressV[i]));
  }
  // Stages 0 and 3 read coordinate set 0, stages 1 and 2 read set 1. The cache records the same
  // indices, so it stays in step with these direct writes.
  static const int kIndex[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    d->setTextureStageState(d->context, static_cast<uint32_t>(i), dc::kTssTexCoordIndex, static_cast<uint32_t>(kIndex[i]));
    c.applied.stages[i].texCoordIndex = kIndex[i];
  }
  // The result argument is touched only where the device has a temporary register; CURRENT hands
  // each stage's result on to the next stage.
  if (D3DLayer().stageTempCap) {
    for (int i = 0; i < 4; ++i) {
      d->setTextureStageState(d->context, static_cast<uint32_t>(i), dc::kTssResultArg, static_cast<uint32_t>(dc::kTaCurrent));
      c.applied.stages[i].resultToTemp = 0;
    }
  }
  d->setRenderState(d->context, dc::kRsShadeMode, static_cast<uint32_t>(c.shadeMode));
  d->setRenderState(d->context, dc::kRsLighting, static_cast<uint32_t>(c.lighting));
  d->setRenderState(d->context, dc::kRsCullMode, dc::kCullNone);
  d->setRenderState(d->context, dc::kRsDitherEnable, 0);
  G_D3D_WriteConstantRegisterZero();
  // The two flags of clearShaders choose the vertex and the pixel side. The cached pointers are
  // emptied along with the device, otherwise setting the same shader again would look like a
  // repeat.
  if (c.vertexShader != nullptr) {
    d->clearShaders(d->context, 1, 0);
    c.vertexShader = nullptr;
    c.vertexDeclaration = nullptr;
  }
  if (c.pixelShader != nullptr) {
    d->clearShaders(d->context, 0, 1);
    c.pixelShader = nullptr;
  }
  c.fvf = 0;
  c.userVertexShader = c.userPixelShader = 0;
  return 0;
}

int G_D3D_ResendAllStates() {
  DeviceStateCache& c = StateCache();
  const DeviceCallTable* d = Dev();
  if (d == nullptr) return -1;
  GraphicsSettings& s = Settings();
  d->setRenderState(d->context, dc::kRsDitherEnable, 0);
  c.force = 1;
  // Must come before ResendBlendTexture, which stores the new blend texture in the cache; the
  // other way round the new one would be dropped.
  G_D3D_ForgetCachedTextures();
  // The setters flush pending vertices. Those were queued for the lost device, so they are
  // discarded before the first setter runs.
  Batch().vertexCount = 0;
  SendStageRecords(d);  // a new device starts from its own defaults
  ResendBlendTexture(s);
  G_D3D_SetBlendModeDeferred(c.blendMode, c.useTextureAlpha, c.useAlphaTest);
  G_D3D_SetStageOpModifier(c.stageOpModifier);
  G_D3D_SetCullMode(c.cullMode);
  // The starting mode 3 means that no filter was chosen, so there is nothing to send.
  if (c.filterMode >= 0 && c.filterMode <= 2) G_D3D_SetSamplerFilterMode(c.filterMode);
  G_D3D_SetShadeMode(c.shadeMode);
  G_D3D_SetMaxAnisotropy(c.maxAnisotropy);
  G_D3D_SetCullMode(c.cullMode);
  for (int i = 0; i < kMaxStages; ++i) {
    G_D3D_SetAddressModeU(c.addressU[i], i);
    G_D3D_SetAddressModeV(c.addressV[i], i);
    G_D3D_SetAddressModeW(c.addressW[i], i);
  }
  for (int i = 0; i < kMaxStages; ++i) {
    Matrix44 m = c.textureTransform[i];
    G_D3D_SetTextureTransform(i, c.textureTransformEnable[i], &m);
  }
  G_D3D_SetFogEnable(c.fogEnable);
  G_D3D_SetFogFormula(c.fogMode);
  G_D3D_SetFogColor(c.fogColor);
  G_D3D_SetFogRange(c.fogStart, c.fogEnd);
  G_D3D_SetFogDensity(c.fogDensity);
  G_D3D_SetZEnable(c.zEnable);
  G_D3D_SetZWriteEnable(c.zWriteEnable);
  G_D3D_SetZFunc(c.zFunc);
  G_D3D_SetDepthBias(c.depthBias);
  G_D3D_SetFillMode(c.fillMode);
  // The world matrix goes straight to the call table, so the flush a setter would do is done by
  // hand, and the combined world-to-screen matrix is marked stale and rebuilt from the settings.
  G_D3D_FlushVertexBatch(0);
  s.worldToScreenValid = 0;
  UpdateWorldToScreenMatrix();
  d->setTransform(d->context, dc::kTsWorld, &s.worldMatrix);
  s.worldSet = 1;
  G_D3D_FlushVertexBatch(0);
  s.worldToScreenValid = 0;
  UpdateWorldToScreenMatrix();
  G_D3D_SetViewTransform(&s.viewMatrix);
  s.viewSet = 1;
  // Copies, since the two functions are given pointers and maintain these same settings.
  Matrix44 cp = s.cameraProjection, sc = s.screenCenterMatrix;
  SetProjectionMatrix(&cp);
  SetScreenCenterMatrix(&sc);
  DeviceMaterial m = c.material;
  G_D3D_SetMaterial(&m);
  G_D3D_SetSpecularEnable(c.specularEnable);
  G_D3D_SetDiffuseMaterialSource(c.diffuseMaterialSource);
  G_D3D_SetSpecularMaterialSource(c.specularMaterialSource);
  // Each channel becomes one byte of an ARGB value: 0.5 times 255 is 127.5, cut to 127 or 0x7F.
  // The mask keeps a channel inside its own eight bits.
  auto channel = [](float c) { return static_cast<uint32_t>(static_cast<int>(c * 255.0f)) & 0xFFu; };
  uint32_t argb = channel(c.ambient.a) << 24 | channel(c.ambient.r) << 16 |
                  channel(c.ambient.g) << 8 | channel(c.ambient.b);
  G_D3D_SetAmbientColor(argb);
  G_D3D_UpdateShaderSelection();
  d->setRenderState(d->context, dc::kRsLighting, static_cast<uint32_t>(c.lighting));
  for (int i = 0; i < kMaxDeviceLights; ++i) {
    // Type 0 marks a slot in which no light was set; Direct3D's light types start at 1. The others
    // are defined first and then switched on or off as cached.
    if (c.lights[i].type == 0) continue;
    DeviceLight l = c.lights[i];
    G_D3D_SetLight(i, &l);
    G_D3D_EnableLight(i, c.lightEnabled[i]);
  }
  const RECT& a = s.drawArea;
  G_D3D_SetViewportRect(a.left, a.top, a.right, a.bottom);
  G_D3D_SetScissorRect(&a);
  G_D3D_SetTexCoordIndex();
  G_D3D_ApplyBlendState(1, nullptr, 0);
  // Has to be the last replay step, because it lowers force: a setter called after it would skip
  // values equal to the cache, which the new device does not hold.
  G_D3D_ReapplyDrawStates();
  c.force = 0;
  return 0;
}

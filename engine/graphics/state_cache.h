// Cached device state: every device state change of the Direct3D layer goes through
// these setters. An unchanged value costs nothing; a change flushes the pending 2D
// vertices first so they draw with the state they were queued under. The force flag
// makes every setter write (whole-state re-sends after a new device).
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/matrix_math.h"

constexpr int kMaxStages = 8;
constexpr int kMaxDeviceLights = 256;
constexpr int kVsConstCount = 256;
constexpr int kPsConstCount = 32;

struct AppliedStage {
  DeviceTexture texture;
  int texCoordIndex, resultToTemp;
  int alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;
};

struct AppliedStageSet {
  int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
  uint32_t textureFactor;
  int srcBlend, destBlend, blendOp;
  int stageCount;
  AppliedStage stages[kMaxStages];
};

// A caller's own stage set (228 bytes as callers lay it out).
struct CustomStageEntry {
  int texture;  // a GraphicHandle (converted) or a device texture value
  int texCoordIndex, resultToTemp;
  int16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;
};
struct CustomStageSet {
  int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, textureFactor, srcBlend, destBlend,
      blendOp, stageCount;
  CustomStageEntry stages[kMaxStages];
};
static_assert(sizeof(CustomStageSet) == 228, "caller stage set layout");

struct DeviceStateCache {
  int force;
  // render states: the engine-side argument last given
  int zEnable, zWriteEnable, zFunc, depthBias, fillMode, cullMode, shadeMode, lighting,
      specularEnable, diffuseMaterialSource, specularMaterialSource, fogEnable, fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  // sampler states
  int addressU[kMaxStages], addressV[kMaxStages], addressW[kMaxStages];
  int magFilter[kMaxStages], minFilter[kMaxStages], mipFilter[kMaxStages], stageAnisotropy[kMaxStages];
  int filterMode;  // 3 = none given yet
  int maxAnisotropy;
  AppliedStageSet applied;
  int textureTransformEnable[kMaxStages];
  Matrix44 textureTransform[kMaxStages];
  // deferred blend inputs
  int blendMode, useTextureAlpha, useAlphaTest, stageOpModifier, alphaTestMode, alphaTestRef;
  DeviceTexture stage0Texture, blendTexture;
  int blendBorderParam, blendBorderRange;
  int alphaModulation, colorModulation, blendDirty, textureDirty;
  int borderIsOpaque;  // blend-texture border parameter 255: the batch draws nothing
  int appliedProgram;  // built-in program index last applied; -1 untextured, -2 custom
  CustomStageSet installedSet;
  int customInstalled, customTexturesOnly;
  // viewport, scissor, pipeline objects
  DeviceViewport viewport;
  RECT scissor;
  // The draw target's top-left corner in its render-target surface: a graphic that does
  // not start at its texture's origin (a derived graphic, a cell) is drawn there.
  int targetOriginX, targetOriginY;
  void* vertexShader;
  void* pixelShader;
  void* vertexDeclaration;
  uint32_t fvf;
  DeviceSurface renderTarget;
  int userVertexShader, userPixelShader;
  // lights, material, ambient
  DeviceLight lights[kMaxDeviceLights];
  int lightEnabled[kMaxDeviceLights];
  int highestEnabledLight;
  DeviceMaterial material;
  FloatColor ambient;
  // engine shader constants
  float vsConst[kVsConstCount][4];
  float psConst[kPsConstCount][4];
  int constantsPending;
  int userConstantMode;
  int vsIndex, psIndex;
  // last prepared draw state
  const void* preparedDesc;
  DeviceTexture preparedTexture;
  int preparedFlags;
  int textureTransformRequest;
};

DeviceStateCache& StateCache();

int G_D3D_SetZEnable(int flag);
int G_D3D_SetZEnableAlt(int flag);
int G_D3D_SetZWriteEnable(int value);
int G_D3D_SetZFunc(int func);
int G_D3D_SetDepthBias(int floatBits);
int G_D3D_SetFillMode(int mode);
int G_D3D_SetCullMode(int mode);
int G_D3D_SetShadeMode(int mode);
int G_D3D_SetSpecularEnable(int flag);
int G_D3D_SetDiffuseMaterialSource(int flag);
int G_D3D_SetSpecularMaterialSource(int flag);
int G_D3D_SetLightingState(int flag);
int G_D3D_SetLightingStateAlt(int flag);
int G_D3D_SetFogEnable(int flag);
int G_D3D_SetFogFormula(int mode);
int G_D3D_SetFogColor(uint32_t color);
int G_D3D_SetFogRange(float start, float end);
int G_D3D_SetFogDensity(float density);
int G_D3D_SetSamplerFilterMode(int mode);
int G_D3D_SetMaxAnisotropy(int n);
int G_D3D_SetAddressModeU(int mode, int stage);
int G_D3D_SetAddressModeV(int mode, int stage);
int G_D3D_SetAddressModeW(int mode, int stage);
int G_D3D_SetAddressModeUVW(int mode, int stage);
int G_D3D_SetTextureTransform(int stage, int enable, const Matrix44* matrix);
int G_D3D_SetBlendModeDeferred(int mode, int useTextureAlpha, int useAlphaTest);
int G_D3D_SetStageOpModifier(int flag);
int G_D3D_SetAlphaTestDeferred(int mode, int reference);
int G_D3D_SetAlphaTestDeferredAlt(int mode, int reference);
int G_D3D_SetStage0Texture(DeviceTexture texture);
int G_D3D_SetBlendTexture(DeviceTexture texture, int borderParam, int borderRange);
// Drops the cached stage-0 and blend textures: they went with the device's resources.
void G_D3D_ForgetCachedTextures();
int G_D3D_SetAlphaModulation(int flag);
int G_D3D_SetColorModulation(int flag);
int G_D3D_SetViewport(const DeviceViewport* viewport);
int G_D3D_SetViewportRect(int x1, int y1, int x2, int y2);
int G_D3D_SetScissorRect(const RECT* rect);
// Viewport and scissor take draw-target pixels and move them to the target's origin;
// pre-transformed vertices are moved there by this before they go to the device.
void G_D3D_MoveToTargetOrigin(void* vertices, int count, int stride);
int G_D3D_SetTexCoordIndex();
int G_D3D_SetWorldTransform(const Matrix44* matrix);
int G_D3D_SetViewTransform(const Matrix44* matrix);
int G_D3D_SetProjectionTransform(const Matrix44* matrix);
int G_D3D_SetVSConstants(int start, const float* data, int count);
int G_D3D_SetPSConstants(int start, const float* data, int count);
void G_D3D_UpdateShaderSelection();

// Sets the draw surface (its size becomes the viewport); unchanged: nothing.
int G_D3D_SetRenderTarget(DeviceSurface surface);

// The scene bracket: drawing opens a scene lazily; present, clear and target changes close it.
int G_D3D_EnsureInScene();
int G_D3D_CloseScene();

// The constant vectors register 0 of both shader kinds holds.
void G_D3D_WriteConstantRegisterZero();
// The screen Z buffer surface the back-end created (none without a device).
void G_D3D_SetScreenZBuffer(DeviceSurface surface);
DeviceSurface G_D3D_ScreenZBuffer();
// 1 when the screen Z buffer exists and depth writes have been on since it was made;
// 2D drawing never writes depth, so a program that draws only in 2D clears no depth.
int G_D3D_ZBufferNeedsClear();

// The process-wide drawing settings every drawing path reads. Setters record the value
// with or without Direct3D; only with Direct3D do they pass it on to the device layer.
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/matrix_math.h"
#include "engine/korvex.h"
#include "engine/system/platform_types.h"

struct GraphicFormatDesc {
  uint8_t direct3D, alphaChannel, drawable, software, managedPool, specialKind, mipLevels, alphaTest,
      colorBits, blendImage, palette, multiSampleCount, multiSampleQuality;
};
static_assert(sizeof(GraphicFormatDesc) == 13, "13-byte format description");

struct ZGroup {
  int enable, writeEnable, func, depthBias;
};

struct LightSourceRecord;

struct LightingBlock {
  int lightingOff;
  int materialChanged;
  DeviceMaterial material;
  int materialSourceDiffuse, materialSourceSpecular;
  LightSourceRecord* table[4096];
  int usedEnd, liveCount, nextCheck;
  int nextDeviceIndex, lastDeviceIndex;
  int lightsChanged, lightsLost;
  int defaultLight;
};

struct GraphicsSettings {
  int (*restoreFunction)();  // kept
  int drawTarget;
  int depthGraphic;
  int stretchMargin[2];
  RECT drawArea;
  float drawAreaF[4];
  RECT requestedArea;
  int targetWidth, targetHeight;
  float screenCenterScale;
  int projectionKind;
  float nearZ, farZ, aspectScale, fieldOfView, orthoSize;
  Matrix44 projection;
  ZGroup zPlain, zDepth2D;
  int fillMode, cullMode;
  int addressU[8], addressV[8], addressW[8];
  int fogEnable, fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd;
  float vertexZ2D;
  int drawFilterMode, maxAnisotropy;
  int blendMode, blendParam;
  int blendGraphic, blendBorderParam, blendBorderRange, blendOffsetX, blendOffsetY;
  int alphaTestMode, alphaTestRef;
  int specularOff;
  uint8_t tintBlue, tintGreen, tintRed, tintPad;
  int stageOpModifier;
  int restoreSourcePolicy;  // kept
  int graphicColorBits;
  int creationOptions[4];
  int forcedVertexAlpha;
  int graphicAlphaChannel, graphicAlphaTest;
  int oneMoreCreationOption;  // kept
  int vblankWaitOff;          // kept
  int emulation320;           // kept
  uint32_t colorKey;
  int drawAreaEmpty;
  int presenting;
  int worldSet, viewSet, projectionSet;
  Matrix44 worldMatrix, viewMatrix, cameraProjection, screenCenterMatrix, viewportMatrix, inverseViewportMatrix;
  int textureTransformFlags;
  Matrix44 textureMatrix;
  int workBufferSize;
  void* workBuffer;
  int worldToScreenValid;
  Matrix44 worldToScreen, viewProjScreen;
  Vec3f cameraRight, cameraUp, cameraForward;
  LightingBlock lighting;  // kept
  float cameraCenterX, cameraCenterY;
  uint32_t drawDiffuse;  // the 2D draw colour of the device layer
};

GraphicsSettings& Settings();

int ResetGraphicsSettings();
int SetBlendingMode(int mode, int parameter);
int SetAlphaTestMode(int mode, int reference);
int SetDrawTint(int red, int green, int blue);
int SetDrawTintPacked(uint32_t rgb);
int SetDrawFilterMode(int mode);
int GetDrawFilterMode();
int SelectBlendImage(int graphic, int borderParam, int borderRange);
int SetDepthTest2D(int enable);
// A drawable graphic whose depth surface serves as Z buffer; any other value: the screen's.
int SetDepthBufferGraphic(int graphic);
int SetDrawClipArea(int left, int top, int right, int bottom);
int SetWorldMatrix(const Matrix44* matrix);
int SetViewMatrix(const Matrix44* matrix);
int SetProjectionMatrix(const Matrix44* matrix);
int SetScreenCenterMatrix(const Matrix44* matrix);
int SetFogFormula(int mode);
int SetFogRGB(int red, int green, int blue);
int SetFogDistanceRange(float start, float end);
int SetColorKey(int red, int green, int blue);
int SetGraphicColorBits(int bits);
int GetGraphicColorBits();
int SetGraphicAlphaTestFlag(int flag);
int GetGraphicAlphaTestFlag();
int SetGraphicAlphaChannelFlag(int flag);
int GetGraphicAlphaChannelFlag();
int SetFlipVBlankWait(int wait);
int GetFlipVBlankWait();
int GetDrawTarget();
int HasRestoreFunction();
FloatColor* MakeFloatColor(FloatColor* out, float r, float g, float b, float a);
uint32_t MakeScreenColor(int red, int green, int blue);
int SplitScreenColor(uint32_t color, int* red, int* green, int* blue);
uint32_t G_D3D_MakeDrawDiffuse();
int GetTextureFormatIndex(const GraphicFormatDesc* desc, int* is32Bit);
// Channel masks of the screen's pixel format (Direct3D or the software screen).
void GetScreenColorMasks(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t* spare);

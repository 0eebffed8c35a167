// Process-wide state blocks of the graphics layer: the subsystem's own state, the
// capability/format part of the Direct3D layer state and the drawing settings every
// drawing path reads. This is the lowest tier of engine/graphics: records only.
// The device objects themselves live in the back-end (engine/graphics/d3d/).
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/matrix_math.h"
#include "engine/system/platform_types.h"

struct GraphicsSystemState {
  int running;
  int screenWidth, screenHeight, colorBits, refreshRate;  // 0 = unset
  int64_t refreshInterval;                                 // microseconds, -1 not measured
  int64_t lastVBlank;
  int64_t frameInterval;  // microseconds of one refresh by the display mode's rate, 0 not known
  int direct3DInUse;
  int hardwareDrawingOff;
  int inPlaceModeChange;
  void* graphicTableLock;  // critical section while running
  // Direct3D was in use and a recovery after a loss could not make the device, or every
  // object it held, again: a later recovery is due (graphics made meanwhile get storage
  // that waits for the device, as while it is released).
  int deviceAwaited;
  // Counts the recoveries that made the device again, its objects empty: what the engine
  // keeps for itself with no restore source is filled again when this has changed.
  int deviceGeneration;
};

// Slots 0..15 per TextureFormatIndex, 16 drawable of the screen depth, 17 alpha-test
// of the screen depth, 18 the Z format.
constexpr int kFormatTableSize = 19;
using D3DFormatTable = uint32_t[kFormatTableSize];

struct D3DLayerFlags {
  int inScene;
  int extendedCreationFailed;
  int hardwareVertexProcessing;
  int vertexShader20, pixelShader20;
  int stageTempCap, reverseSubtractCap, pow2OnlyCap, conditionalNonPow2Cap;
  int maxTextureWidth, maxTextureHeight, textureSizeLimit;
  uint32_t screenFormat;
  D3DFormatTable formatTable;
  int backBufferLock;
  int shadersOn;
  int emulation320;
  int inPlaceFiltering;
  int adapterSet, adapterIndex;
  int multiSampleType, multiSampleQuality;
  int forceSoftwareVertexProcessing, multithreaded;
  int compositionMode;
  int zBufferWidth, zBufferHeight;
};

GraphicsSystemState& GraphicsSystem();
D3DLayerFlags& D3DLayer();
// The largest screen side the device is ever asked for, whatever its caps say.
constexpr int kMaxScreenSide = 16384;
// The largest screen side a device whose largest texture side is `maxTextureSide` (0:
// not known) takes: its surfaces keep within it, and never beyond kMaxScreenSide.
int DeviceScreenSideLimit(uint32_t maxTextureSide);

// The screen's drawable surfaces as the back-end created them (none without a device),
// and the back-end's hook that arms the FrontScreen timer.
struct ScreenSurfaceSet {
  void* backBuffer;
  void* subBackBuffer;
  void (*armFrontScreenTimer)();
};
ScreenSurfaceSet& ScreenSurfaces();

// The 320 x 240 emulation flag of the Direct3D layer (a full screen of that size shown
// through a 640 x 480 display mode).
int G_D3D_GetEmulationFlag();
int IsDirect3DInUse();

// Fills a DirectDraw capability record (380 bytes) with zeros and returns it.
constexpr int kDirectDrawCapsSize = 380;
void* GetDirectDrawCaps(void* record);
// The answer of the queries whose answer is fixed at 0 in this engine.
int ZeroQueryStub();

// ---- the drawing settings (their setters: draw_settings.h) ----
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

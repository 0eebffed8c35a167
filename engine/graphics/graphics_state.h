// Process-wide state blocks of the graphics layer that pure code reads: the
// subsystem's own state and the capability/format part of the Direct3D layer state.
// The device objects themselves live in the back-end (engine/graphics/d3d/).
#pragma once
#include <cstdint>

struct GraphicsSystemState {
  int running;
  int screenWidth, screenHeight, colorBits, refreshRate;  // 0 = unset
  int64_t refreshInterval;                                 // microseconds, -1 not measured
  int64_t lastVBlank;
  int direct3DInUse;
  int hardwareDrawingOff;
  int inPlaceModeChange;
  void* graphicTableLock;  // critical section while running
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

// Fills a DirectDraw capability record (380 bytes) with zeros and returns it.
constexpr int kDirectDrawCapsSize = 380;
void* GetDirectDrawCaps(void* record);
// The answer of the queries whose answer is fixed at 0 in this engine.
int ZeroQueryStub();

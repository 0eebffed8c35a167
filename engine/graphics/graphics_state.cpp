/*
 * Holds the graphics layer's shared state in file-local objects. The accessors return references,
 * so a write through one is seen by the next reader. Nothing here takes a lock.
 */
#include "engine/graphics/graphics_state.h"

#include <cstring>

#include "engine/korvex.h"

namespace {
GraphicsSystemState g_system{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, nullptr};
D3DLayerFlags g_layer{};
}  // namespace

GraphicsSystemState& GraphicsSystem() { return g_system; }
D3DLayerFlags& D3DLayer() { return g_layer; }

int DeviceScreenSideLimit(uint32_t maxTextureSide) {
  // A side of 0 counts as no limit: 0 gives kMaxScreenSide, as does anything at or above it.
  return maxTextureSide != 0 && maxTextureSide < uint32_t{kMaxScreenSide} ? static_cast<int>(maxTextureSide)
                                                                          : kMaxScreenSide;
}

namespace {
ScreenSurfaceSet g_surfaces{nullptr, nullptr, nullptr};
}
ScreenSurfaceSet& ScreenSurfaces() { return g_surfaces; }

namespace {
// Zeroes the whole record, then sets the fields whose starting value is not 0, such as full tint
// and -1 for no blend graphic.
GraphicsSettings g_settings = [] {
  GraphicsSettings s;
  std::memset(&s, 0, sizeof(s));
  s.drawTarget = FrontScreen;
  s.blendGraphic = -1;
  s.alphaTestMode = -1;
  s.tintRed = s.tintGreen = s.tintBlue = 255;
  s.graphicAlphaTest = 1;
  s.lighting.defaultLight = -1;
  return s;
}();

}  // namespace
GraphicsSettings& Settings() { return g_settings; }

int SetGraphicsAdapterIndex(int index) {
  g_layer.adapterSet = 1;
  g_layer.adapterIndex = index;
  return 0;
}

int G_D3D_GetEmulationFlag() { return g_layer.emulation320; }
int IsDirect3DInUse() { return g_system.direct3DInUse; }

void* GetDirectDrawCaps(void* record) {
  // The engine reports no DirectDraw capabilities.
  std::memset(record, 0, kDirectDrawCapsSize);
  return record;
}

int ZeroQueryStub() { return 0; }

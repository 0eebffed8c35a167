#include "engine/graphics/graphics_state.h"

namespace {
GraphicsSystemState g_system{0, 0, 0, 0, 0, -1, 0, 0, 0, 0, nullptr};
D3DLayerFlags g_layer{};
}  // namespace

GraphicsSystemState& GraphicsSystem() { return g_system; }
D3DLayerFlags& D3DLayer() { return g_layer; }

namespace {
ScreenSurfaceSet g_surfaces{nullptr, nullptr, nullptr};
}
ScreenSurfaceSet& ScreenSurfaces() { return g_surfaces; }

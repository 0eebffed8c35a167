// Cost of an unchanged device-state request against an empty call: a cached setter and
// the whole draw-state preparation, both with nothing to send. Before timing, the device
// calls are counted: an unchanged request must send nothing (as the empty call), and a
// changed one must still reach the device.
#include <cstdio>
#include <cstring>

#include "bench/support/bench_report.h"

#include "engine/graphics/blend_state.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/state_sync.h"
#include "engine/graphics/vertex_batch.h"

namespace {

// Raised by the stubs for render, sampler and texture-stage states and for texture binds. The
// other stubs return 0 without counting, so the checks in main see these four kinds of call.
int g_deviceCalls = 0;

int NoDeviceCall(void*, uint32_t, uint32_t) { return ++g_deviceCalls, 0; }
int NoDeviceCall3(void*, uint32_t, uint32_t, uint32_t) { return ++g_deviceCalls, 0; }

// noinline keeps a real call in the timing loop, and the empty asm, which claims to use v and
// touch memory, stops the compiler from dropping the call as having no effect.
__attribute__((noinline)) int EmptyCall(int v) {
  asm volatile("" : : "r"(v) : "memory");
  return 0;
}

// Device calls that `request` sends.
template <typename F>
int CallsOf(F&& request) {
  // Cleared first, so that calls sent during set-up or by an earlier check are not counted.
  g_deviceCalls = 0;
  request();
  return g_deviceCalls;
}

// Best of three runs, as the total for n calls rather than the time of one. Two results can be
// compared only when both used the same n.
template <typename F>
double SecondsFor(F&& f, int n) {
  return bench::BestSeconds(3, [&] {
    for (int i = 0; i < n; ++i) f();
  });
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  // A device that accepts every call without doing anything.
  static DeviceCallTable table{};
  table.setRenderState = NoDeviceCall;
  table.setSamplerState = NoDeviceCall3;
  table.setTextureStageState = NoDeviceCall3;
  table.setTexture = [](void*, uint32_t, DeviceTexture) { return ++g_deviceCalls, 0; };
  table.setTransform = [](void*, uint32_t, const Matrix44*) { return 0; };
  table.setViewport = [](void*, const DeviceViewport*) { return 0; };
  table.setScissorRect = [](void*, const RECT*) { return 0; };
  table.setFvf = [](void*, uint32_t) { return 0; };
  table.drawPrimitiveUp = [](void*, uint32_t, uint32_t, const void*, uint32_t) { return 0; };
  table.beginScene = [](void*) { return 0; };
  table.endScene = [](void*) { return 0; };
  table.setVertexShaderConstantF = [](void*, uint32_t, const float*, uint32_t) { return 0; };
  table.setPixelShaderConstantF = [](void*, uint32_t, const float*, uint32_t) { return 0; };
  table.setVertexShaderConstantB = [](void*, uint32_t, const int*, uint32_t) { return 0; };
  table.clearShaders = [](void*, int, int) { return 0; };
  table.setLight = [](void*, uint32_t, const DeviceLight*) { return 0; };
  table.lightEnable = [](void*, uint32_t, int) { return 0; };
  table.setMaterial = [](void*, const DeviceMaterial*) { return 0; };
  // Unlike the setters, this one has an output, so it is zeroed to give the caller defined values.
  table.getMaterial = [](void*, DeviceMaterial* m) {
    std::memset(m, 0, sizeof(*m));
    return 0;
  };
  table.clear = [](void*, uint32_t, const RECT*, uint32_t, uint32_t, float, uint32_t) { return 0; };
  // Reports the same 640 x 480 as the screen size set in the graphics state below.
  table.setRenderTarget = [](void*, DeviceSurface, int* w, int* h) {
    *w = 640, *h = 480;
    return 0;
  };
  table.setDepthStencilSurface = [](void*, DeviceSurface) { return 0; };
  GraphicsSystemState& g = GraphicsSystem();
  g.screenWidth = 640, g.screenHeight = 480, g.colorBits = 32, g.running = 1, g.direct3DInUse = 1;
  // The table goes in before the cache and settings are reset, so that any device call they make
  // lands in the stubs.
  G_D3D_InstallDeviceCalls(&table);
  G_D3D_InitStateCache();
  ResetGraphicsSettings();

  int texture = 0;
  GraphicFormatDesc desc{};
  desc.direct3D = 1, desc.colorBits = 32, desc.alphaChannel = 1;
  // Sends the starting state once, so that the cache already holds it when the first check repeats
  // the same request.
  G_D3D_SetZEnable(0);
  G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);

  bench::RequireSame(CallsOf([] { G_D3D_SetZEnable(0); }) == 0, "unchanged setter", "(it reached the device)");
  // Going from 0 to 1 must cost exactly one call. The line after it puts 0 back, the value the
  // timed setter repeats.
  bench::RequireSame(CallsOf([] { G_D3D_SetZEnable(1); }) == 1, "changed setter", "(it did not reach the device)");
  G_D3D_SetZEnable(0);
  bench::RequireSame(CallsOf([&] { G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent); }) == 0,
                     "unchanged draw-state preparation", "(it reached the device)");
  // Dropping kDrawTransparent may alter several states at once, so at least one call is required,
  // not an exact number.
  bench::RequireSame(CallsOf([&] { G_D3D_PrepareDrawState(&desc, &texture, 0); }) > 0,
                     "changed draw-state preparation", "(it did not reach the device)");
  // Back to the flags used in the timed loop; otherwise its first pass would have changes to send.
  G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent);

  const int n = bench::BriefMode() ? 200000 : 20000000;
  int value = 0;
  const double empty = SecondsFor([&] { EmptyCall(value); }, n);
  const double setter = SecondsFor([&] { G_D3D_SetZEnable(value); }, n);
  // Preparation runs a tenth as often, 2000000 times in a full run, so the empty call is timed
  // again at that count to keep the ratio fair.
  const double prepare = SecondsFor([&] { G_D3D_PrepareDrawState(&desc, &texture, kDrawTransparent); }, n / 10);
  const double fewerEmpty = SecondsFor([&] { EmptyCall(value); }, n / 10);
  bench::Row("state cache: unchanged setter", "empty call", setter, empty);
  bench::Row("state cache: unchanged draw-state preparation", "empty call", prepare, fewerEmpty);
  G_D3D_InstallDeviceCalls(nullptr);
  return 0;
}

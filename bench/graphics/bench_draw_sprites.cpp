// Sprites per second through DrawGraphicRotated of one 32 x 32 graphic on the real
// device, against a bare loop that sends the same vertices with one DrawPrimitiveUP
// each; and device calls of a busy frame (500 sprites, two blend modes).
#include <windows.h>
#include <objbase.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/screen_settings.h"
#include "engine/system/time.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

DeviceCallTable g_real, g_counting;
int g_calls = 0;

void InstallCounter() {
  g_real = *G_D3D_DeviceCalls();
  g_counting = g_real;
  g_counting.setRenderState = [](void* c, uint32_t a, uint32_t b) { ++g_calls; return g_real.setRenderState(c, a, b); };
  g_counting.setSamplerState = [](void* c, uint32_t a, uint32_t b, uint32_t d) {
    ++g_calls;
    return g_real.setSamplerState(c, a, b, d);
  };
  g_counting.setTextureStageState = [](void* c, uint32_t a, uint32_t b, uint32_t d) {
    ++g_calls;
    return g_real.setTextureStageState(c, a, b, d);
  };
  g_counting.setTexture = [](void* c, uint32_t a, DeviceTexture t) { ++g_calls; return g_real.setTexture(c, a, t); };
  g_counting.setFvf = [](void* c, uint32_t f) { ++g_calls; return g_real.setFvf(c, f); };
  g_counting.drawPrimitiveUp = [](void* c, uint32_t t, uint32_t n, const void* v, uint32_t s) {
    ++g_calls;
    return g_real.drawPrimitiveUp(c, t, n, v, s);
  };
  G_D3D_InstallDeviceCalls(&g_counting);
}

struct Sprite {
  int x, y;
  double angle;
};

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "KorvexSpriteBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("KorvexSpriteBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                              wc.hInstance, nullptr);
  EngineSystemState& e = SystemState();
  e.window = window, e.windowed = 1, e.initialised = 1, e.active = 1, e.osCode = OsWin7, e.scaleX = e.scaleY = 1.0;
  SetScreenMode(640, 480, 32, 0);
  SetUseHardwareRendering(1);
  SetFlipVBlankWait(0);
  if (StartGraphicsSystem() != 0) {
    std::printf("no device\n");
    return 0;
  }
  SelectDrawTarget(BackScreen);
  Bytes png = MakePng(32, 32, [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8); }, true);
  int g = -1;
  LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 32, 32, &g, 0, 0, nullptr, 0);
  std::vector<Sprite> sprites(500);
  for (size_t i = 0; i < sprites.size(); ++i)
    sprites[i] = Sprite{int(i * 37 % 600) + 20, int(i * 53 % 440) + 20, double(i) * 0.01};

  const int frames = 40;
  InstallCounter();
  uint64_t t0 = GetMicrosecondCount(0);
  for (int f = 0; f < frames; ++f) {
    for (const Sprite& s : sprites) DrawGraphicRotated(s.x, s.y, 1.0, s.angle, g, 1, 0);
    FlushDrawBatch();
  }
  const double engineSec = (GetMicrosecondCount(0) - t0) / 1e6;

  // The same vertices, one DrawPrimitiveUP each, texture and state set once.
  GraphicRecord* r = GetGraphicRecord(g);
  std::vector<Vertex2DTex> verts(sprites.size() * 6);
  for (size_t i = 0; i < sprites.size(); ++i) {
    const float c = std::cos(float(sprites[i].angle)), s = std::sin(float(sprites[i].angle));
    const float cx[6] = {0, 32, 0, 32, 0, 32}, cy[6] = {0, 0, 32, 32, 32, 0};
    const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int k = 0; k < 6; ++k) {
      const float a = cx[order[k]] - 16, b = cy[order[k]] - 16;
      Vertex2DTex& v = verts[i * 6 + size_t(k)];
      v = Vertex2DTex{sprites[i].x - 0.5f + c * a - s * b, sprites[i].y - 0.5f + s * a + c * b, 0, 1, 0xFFFFFFFFu,
                      cx[order[k]] / 32, cy[order[k]] / 32};
    }
  }
  G_D3D_PrepareDrawState(&r->storage->desc, r->storage->tiles[0].texture, 1);
  G_D3D_SetStage0Texture(r->storage->tiles[0].texture);
  G_D3D_ApplyBlendState(1, nullptr, 0);
  G_D3D_EnsureInScene();
  g_real.setFvf(g_real.context, 0x144);
  t0 = GetMicrosecondCount(0);
  for (int f = 0; f < frames; ++f)
    for (size_t i = 0; i < sprites.size(); ++i)
      g_real.drawPrimitiveUp(g_real.context, 4, 2, &verts[i * 6], sizeof(Vertex2DTex));
  const double bareSec = (GetMicrosecondCount(0) - t0) / 1e6;
  StateCache().fvf = 0x144;
  PresentScreen();

  const double n = double(frames) * double(sprites.size());
  std::printf("DrawGraphicRotated: %.0f sprites/s; bare DrawPrimitiveUP loop: %.0f sprites/s; ratio %.2f\n",
              n / engineSec, n / bareSec, bareSec / engineSec);

  // A busy frame: 500 sprites, alternating runs of 50 in two blend modes.
  g_calls = 0;
  for (size_t i = 0; i < sprites.size(); ++i) {
    SetBlendingMode((i / 50) % 2 ? 1 : 0, 200);
    DrawGraphicRotated(sprites[i].x, sprites[i].y, 1.0, sprites[i].angle, g, 1, 0);
  }
  FlushDrawBatch();
  std::printf("busy frame (500 sprites, two blend modes in runs of 50): %d device calls\n", g_calls);
  PresentScreen();
  G_D3D_InstallDeviceCalls(&g_real);
  StopGraphicsSystem();
  DestroyWindow(window);
  CoUninitialize();
  return 0;
}

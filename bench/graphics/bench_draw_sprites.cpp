// Frames of 500 rotated 32 x 32 sprites through DrawGraphicRotated:
//   - on Direct3D, against a bare loop that sends the very vertices the engine produced
//     with one DrawPrimitiveUP per sprite, texture and states set once;
//   - on the software renderer, against Direct3D.
// Before timing, the bare loop's frame must equal the engine's pixel for pixel, and the
// software renderer's frame of upright sprites (angle 0, through the same rotated path)
// must equal Direct3D's within 2 per channel (the drawing tests' tolerance). Each timed run ends with a read-back, so
// the device has finished its work. Also prints the device calls of a busy frame.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/graphics/bench_renderer.h"
#include "engine/graphics/blend_state.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"
#include "tests/graphics/graphic_fixtures.h"

namespace {

constexpr int kTolerance = 2;
constexpr int kSprites = 500;

struct Sprite {
  int x, y;
  double angle;
};

// The sprites of a frame: turned a little more each, or upright (where both renderers
// sample the same texels, so their frames can be held together).
std::vector<Sprite> MakeSprites(bool upright) {
  std::vector<Sprite> sprites(kSprites);
  for (int i = 0; i < kSprites; ++i)
    sprites[i] = Sprite{i * 37 % 600 + 20, i * 53 % 440 + 20, upright ? 0.0 : i * 0.01};
  return sprites;
}

int LoadSprite() {
  const Bytes png = MakePng(32, 32, [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8); }, true);
  int g = -1;
  LoadDivGraphicFromMemory(png.data(), int(png.size()), 1, 1, 1, 32, 32, &g, 0, 0, nullptr, 0);
  return g;
}

void DrawSprites(const std::vector<Sprite>& sprites, int g) {
  for (const Sprite& s : sprites) DrawGraphicRotated(s.x, s.y, 1.0, s.angle, g, 1, 0);
  FlushDrawBatch();
}

void ClearFrame() {
  SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
  ClearDrawTarget(nullptr);
}

std::vector<uint32_t> ReadFrame() { return ReadBackBuffer(0, 0, 640, 480); }

bool SameWithin(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > tolerance) return false;
  return true;
}

// ---- the device calls: counted, and the engine's vertices captured ----

DeviceCallTable g_real, g_counting;
int g_calls = 0;
bool g_capture = false;
std::vector<Vertex2DTex> g_captured;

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
    if (g_capture && s == sizeof(Vertex2DTex)) {
      const auto* first = static_cast<const Vertex2DTex*>(v);
      g_captured.insert(g_captured.end(), first, first + n * 3);
    }
    return g_real.drawPrimitiveUp(c, t, n, v, s);
  };
  G_D3D_InstallDeviceCalls(&g_counting);
}

// The bare loop: the engine's vertices, six a sprite, one DrawPrimitiveUP each.
void BareDraw(int g) {
  GraphicRecord* r = GetGraphicRecord(g);
  G_D3D_PrepareDrawState(&r->storage->desc, r->storage->tiles[0].texture, 1);
  G_D3D_SetStage0Texture(r->storage->tiles[0].texture);
  G_D3D_ApplyBlendState(1, nullptr, 0);
  G_D3D_EnsureInScene();
  g_real.setFvf(g_real.context, 0x144);
  for (size_t i = 0; i + 6 <= g_captured.size(); i += 6)
    g_real.drawPrimitiveUp(g_real.context, 4, 2, &g_captured[i], sizeof(Vertex2DTex));
  StateCache().fvf = 0x144;
}

void PrintBusyFrameCalls(const std::vector<Sprite>& sprites, int g) {
  g_calls = 0;
  for (size_t i = 0; i < sprites.size(); ++i) {
    SetBlendingMode((i / 50) % 2 ? 1 : 0, 200);
    DrawGraphicRotated(sprites[i].x, sprites[i].y, 1.0, sprites[i].angle, g, 1, 0);
  }
  FlushDrawBatch();
  SetBlendingMode(0, 255);
  std::printf("busy frame (500 sprites, two blend modes in runs of 50): %d device calls\n", g_calls);
}

// Starts graphics on one renderer with the sprite loaded; the sprite's graphic.
int StartWithSprite(int hardware, const char* kernel) {
  bench::StartRenderer(hardware, 640, 480, kernel);
  SetDrawFilterMode(0);
  const int g = LoadSprite();
  bench::RequireSame(g != -1, kernel, "(the sprite did not load)");
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ParseArgs(argc, argv);
  const int frames = bench::BriefMode() ? 4 : 40;
  const char* const hardKernel = "DrawGraphicRotated 500 sprites, Direct3D";
  const char* const softKernel = "DrawGraphicRotated 500 sprites, software";
  HWND window = OpenTestWindow("KorvexSpriteBench", "sprites");
  UseTestWindow(window);
  const std::vector<Sprite> turned = MakeSprites(false), upright = MakeSprites(true);

  int g = StartWithSprite(1, hardKernel);
  ClearFrame();
  DrawSprites(upright, g);
  const std::vector<uint32_t> hardUpright = ReadFrame();

  InstallCounter();
  ClearFrame();
  g_capture = true;
  DrawSprites(turned, g);
  g_capture = false;
  const std::vector<uint32_t> engineFrame = ReadFrame();
  bench::RequireSame(g_captured.size() == kSprites * 6u, hardKernel, "(vertices sent)");
  ClearFrame();
  BareDraw(g);
  bench::RequireSame(SameWithin(engineFrame, ReadFrame(), 0), hardKernel, "(pixels)");

  const double engine = bench::BestSeconds(5, [&] {
    for (int f = 0; f < frames; ++f) DrawSprites(turned, g);
    bench::WaitForDevice();
  });
  const double bare = bench::BestSeconds(5, [&] {
    for (int f = 0; f < frames; ++f) BareDraw(g);
    bench::WaitForDevice();
  });
  bench::Row(hardKernel, "bare DrawPrimitiveUP a sprite", engine, bare);
  PrintBusyFrameCalls(turned, g);
  G_D3D_InstallDeviceCalls(&g_real);
  StopGraphicsSystem();

  g = StartWithSprite(0, softKernel);
  ClearFrame();
  DrawSprites(upright, g);
  bench::RequireSame(SameWithin(hardUpright, ReadFrame(), kTolerance), softKernel, "(pixels against Direct3D's)");
  const double soft = bench::BestSeconds(5, [&] {
    for (int f = 0; f < frames; ++f) DrawSprites(turned, g);
    bench::WaitForDevice();
  });
  bench::Row(softKernel, hardKernel, soft, engine);
  StopGraphicsSystem();
  CloseTestWindow(window);
  return 0;
}

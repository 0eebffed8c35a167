// The bare Direct3D 9 program the game's frame rate and memory are held against, as a
// program of its own (small and stripped, as the game's executable is, so its memory is
// a bare program's): a window of the game's size, a 9Ex device with the game's swap
// settings, and each scene's quads in its calls a frame, for the frames asked, then for
// the memory's time; its figures go to the file the parent names.
//   bare_d3d9 --title-quads N --title-calls N --stage-quads N --stage-calls N
//             [--frames N] [--warmup N] [--memory-seconds N] --out FILE
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/game/bench_child.h"

namespace {

using benchchild::Figures;
using benchchild::MemoryAfter;
using benchchild::Seconds;
using benchchild::WriteFigures;

constexpr int kWidth = 1024, kHeight = 768;

struct Options {
  std::string out;
  int frames = 600;
  int warmup = 120;
  double memorySeconds = 30;
  double titleQuads = 0, titleCalls = 0, stageQuads = 0, stageCalls = 0;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = argv[i + 1];
    if (a == "--out") o->out = v;
    else if (a == "--frames") o->frames = std::max(1, std::atoi(v));
    else if (a == "--warmup") o->warmup = std::max(0, std::atoi(v));
    else if (a == "--memory-seconds") o->memorySeconds = std::max(0.0, std::atof(v));
    else if (a == "--title-quads") o->titleQuads = std::atof(v);
    else if (a == "--title-calls") o->titleCalls = std::atof(v);
    else if (a == "--stage-quads") o->stageQuads = std::atof(v);
    else if (a == "--stage-calls") o->stageCalls = std::atof(v);
    else return false;
  }
  return argc % 2 == 1 && !o->out.empty();
}

struct BareVertex {
  float x, y, z, rhw;
  DWORD colour;
  float u, v;
};
constexpr DWORD kBareFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct BareDevice {
  HWND window = nullptr;
  IDirect3D9Ex* d3d = nullptr;
  IDirect3DDevice9Ex* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

void ReleaseBare(BareDevice* b) {
  if (b->texture) b->texture->Release();
  if (b->device) b->device->Release();
  if (b->d3d) b->d3d->Release();
  if (b->window) DestroyWindow(b->window);
}

// A window with the game's client size, a 9Ex device with the game's swap settings and
// one 64 x 64 texture with an alpha edge.
bool CreateBare(BareDevice* b) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = "KorvexBareD3D9";
  RegisterClassA(&wc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT r{0, 0, kWidth, kHeight};
  AdjustWindowRect(&r, style, FALSE);
  b->window = CreateWindowA("KorvexBareD3D9", "bare", style | WS_VISIBLE, 0, 0, r.right - r.left, r.bottom - r.top, nullptr,
                            nullptr, wc.hInstance, nullptr);
  if (!b->window) return false;
  if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &b->d3d))) return false;
  D3DDISPLAYMODE mode{};
  b->d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = mode.Format;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = b->window;
  pp.Windowed = TRUE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;  // as the game's device without the blank wait
  const DWORD kinds[2] = {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_SOFTWARE_VERTEXPROCESSING};
  for (DWORD kind : kinds) {
    if (SUCCEEDED(b->d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, b->window, kind | D3DCREATE_MULTITHREADED, &pp, nullptr,
                                         &b->device)))
      break;
  }
  if (!b->device) return false;
  b->device->SetMaximumFrameLatency(1);  // as the engine's device
  if (FAILED(b->device->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &b->texture, nullptr)))
    return false;
  D3DLOCKED_RECT locked;
  if (FAILED(b->texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD))) return false;
  for (int y = 0; y < 64; ++y) {
    auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
    for (int x = 0; x < 64; ++x) {
      const bool edge = x < 4 || y < 4 || x >= 60 || y >= 60;
      row[x] = edge ? 0x00000000u : 0xFF000000u | static_cast<DWORD>(x * 4) << 16 | static_cast<DWORD>(y * 4) << 8 | 0x80u;
    }
  }
  b->texture->UnlockRect(0);
  IDirect3DDevice9Ex* d = b->device;
  d->SetFVF(kBareFvf);
  d->SetTexture(0, b->texture);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_ZENABLE, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  return true;
}

void PutQuad(BareVertex* v, float x, float y, float w, float h) {
  const float xs[6] = {x, x + w, x, x + w, x + w, x};
  const float ys[6] = {y, y, y + h, y, y + h, y + h};
  const float us[6] = {0, 1, 0, 1, 1, 0};
  const float vs[6] = {0, 0, 1, 0, 1, 1};
  for (int i = 0; i < 6; ++i) v[i] = BareVertex{xs[i] - 0.5f, ys[i] - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, us[i], vs[i]};
}

// The first quad covers the screen (the background), the others are 64 x 64 sprites
// spread over it; the quads are split evenly over `calls` DrawPrimitiveUP calls.
void BuildBareFrame(int quads, std::vector<BareVertex>* vertices) {
  vertices->assign(static_cast<size_t>(quads) * 6, BareVertex{});
  for (int q = 0; q < quads; ++q) {
    if (q == 0)
      PutQuad(vertices->data(), 0, 0, kWidth, kHeight);
    else
      PutQuad(vertices->data() + q * 6, static_cast<float>(q * 97 % (kWidth - 64)), static_cast<float>(q * 53 % (kHeight - 64)),
              64, 64);
  }
}

void PumpBareMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// What the bare program sent in its measured frames.
int64_t g_bareQuads = 0, g_bareCalls = 0;

bool BareFrame(IDirect3DDevice9Ex* d, const std::vector<BareVertex>& vertices, int calls) {
  const int quads = static_cast<int>(vertices.size() / 6);
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  d->BeginScene();
  for (int c = 0, first = 0; c < calls; ++c) {
    const int last = quads * (c + 1) / calls;
    if (last > first && SUCCEEDED(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>((last - first) * 2),
                                                     &vertices[first * 6], sizeof(BareVertex)))) {
      g_bareQuads += last - first;
      ++g_bareCalls;
    }
    first = last;
  }
  d->EndScene();
  RECT whole{0, 0, kWidth, kHeight};
  if (FAILED(d->Present(&whole, &whole, nullptr, nullptr))) return false;
  PumpBareMessages();
  return true;
}


bool MeasureBare(BareDevice* b, const char* scene, double quads, double calls, const Options& o, Figures* out) {
  const int q = benchchild::WholeCount(quads), c = benchchild::WholeCount(calls);
  const double start = Seconds();
  std::vector<BareVertex> vertices;
  BuildBareFrame(q, &vertices);
  for (int i = 0; i < o.warmup; ++i)
    if (!BareFrame(b->device, vertices, c)) return false;
  g_bareQuads = g_bareCalls = 0;
  const double t0 = Seconds();
  for (int i = 0; i < o.frames; ++i)
    if (!BareFrame(b->device, vertices, c)) return false;
  const double elapsed = Seconds() - t0;
  (*out)[std::string(scene) + ".fps"] = o.frames / elapsed;
  (*out)[std::string(scene) + ".quads"] = static_cast<double>(g_bareQuads) / o.frames;
  (*out)[std::string(scene) + ".calls"] = static_cast<double>(g_bareCalls) / o.frames;
  return MemoryAfter(start, o.memorySeconds, scene, out, [&] { return BareFrame(b->device, vertices, c); });
}

int RunBare(const Options& o) {
  BareDevice b;
  Figures figures;
  bool ok = CreateBare(&b);
  if (!ok) std::fprintf(stderr, "bench: the bare Direct3D 9 program could not start\n");
  ok = ok && MeasureBare(&b, "title", o.titleQuads, o.titleCalls, o, &figures);
  ok = ok && MeasureBare(&b, "stage", o.stageQuads, o.stageCalls, o, &figures);
  ReleaseBare(&b);
  return ok && WriteFigures(o.out, figures) ? 0 : 1;
}


}  // namespace

int main(int argc, char** argv) {
  benchchild::KeepArguments(argc, argv);
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: bare_d3d9 --title-quads N --title-calls N --stage-quads N --stage-calls N [--frames N] "
                         "[--warmup N] [--memory-seconds N] --out FILE\n");
    return 2;
  }
  return RunBare(o);
}

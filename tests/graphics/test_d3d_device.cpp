// The Direct3D 9 layer on a real device under Wine: creation, log sequence, format
// slots, fall-backs through a fake Direct3D object, start/stop cycles, clear, blend
// modes and present read back from the back buffer.
#include <gtest/gtest.h>

#include "engine/system/engine_state.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/screen_access.h"
#include "engine/graphics/screen_present.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/graphics_system.h"
#include "engine/graphics/screen_targets.h"
#include "engine/graphics/state_cache.h"
#include "engine/graphics/texture_upload.h"
#include "engine/graphics/vertex_batch.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/memory.h"
#include "engine/system/screen_settings.h"

namespace {

// Log lines in the order the engine wrote them; SetUp empties the list and points the log sink at
// CaptureLog.
std::vector<std::string> g_log;
int CaptureLog(const char* text) {
  g_log.emplace_back(text);
  return 0;
}

// Matches s against p, where * stands for any run of bytes, also an empty one. At a star it first
// tries to skip the star, then lets it swallow one more byte and tries again. Comparison is by
// byte, so the Japanese lines need no decoding. Reaching the end of s before p is a mismatch
// unless only stars remain.
bool Glob(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return Glob(p + 1, s) || (*s != '\0' && Glob(p, s + 1));
  return *s == *p && Glob(p + 1, s + 1);
}

bool LogHas(const std::string& line) { return std::find(g_log.begin(), g_log.end(), line) != g_log.end(); }

// ---- a Direct3D object that forwards to the real one but fails device creation on demand ----
struct FakeConfig {
  bool failEx = false;        // every CreateDeviceEx fails
  bool failPlain = false;     // every CreateDevice fails
  bool failMixed = false;     // creation with mixed vertex processing fails
  // Both counters include the attempts the fake refuses.
  int exDeviceCalls = 0;
  int plainDeviceCalls = 0;
  bool failCreate9Ex = false;  // Direct3DCreate9Ex itself fails
  D3DFORMAT backBufferFormat = D3DFMT_UNKNOWN;  // replaces the asked back-buffer format
  bool failDepthMatch = false;                   // no depth format matches the screen
};
// The fake object reads this at each call rather than keeping a copy, so a test may set flags
// before or after the object exists. It is global because the creation hooks are plain functions
// without a context argument.
FakeConfig g_fake;
HMODULE g_d3d9 = nullptr;

// Stands between the engine and the real Direct3D object. Most calls pass straight through; depth
// matching and the two device creations consult g_fake first. It takes over the caller's reference
// to the real object, and because IDirect3D9Ex derives from IDirect3D9 the one class serves both
// creation hooks.
class FakeD3D : public IDirect3D9Ex {
 public:
  explicit FakeD3D(IDirect3D9Ex* real) : real_(real) {}
  // The answer comes from the real object, so an interface obtained here is not wrapped and
  // ignores g_fake.
  STDMETHOD_(HRESULT, QueryInterface)(REFIID iid, void** out) override { return real_->QueryInterface(iid, out); }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // The count is copied first, because refs_ is gone once the object has deleted itself.
    ULONG r = --refs_;
    if (r == 0) {
      real_->Release();
      delete this;
    }
    return r;
  }
  STDMETHOD(RegisterSoftwareDevice)(void* init) override { return real_->RegisterSoftwareDevice(init); }
  STDMETHOD_(UINT, GetAdapterCount)() override { return real_->GetAdapterCount(); }
  STDMETHOD(GetAdapterIdentifier)(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* id) override {
    return real_->GetAdapterIdentifier(a, f, id);
  }
  STDMETHOD_(UINT, GetAdapterModeCount)(UINT a, D3DFORMAT f) override { return real_->GetAdapterModeCount(a, f); }
  STDMETHOD(EnumAdapterModes)(UINT a, D3DFORMAT f, UINT i, D3DDISPLAYMODE* m) override {
    return real_->EnumAdapterModes(a, f, i, m);
  }
  STDMETHOD(GetAdapterDisplayMode)(UINT a, D3DDISPLAYMODE* m) override { return real_->GetAdapterDisplayMode(a, m); }
  STDMETHOD(CheckDeviceType)(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT b, WINBOOL w) override {
    return real_->CheckDeviceType(a, t, d, b, w);
  }
  STDMETHOD(CheckDeviceFormat)(UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r, D3DFORMAT f) override {
    return real_->CheckDeviceFormat(a, t, af, u, r, f);
  }
  STDMETHOD(CheckDeviceMultiSampleType)(UINT a, D3DDEVTYPE t, D3DFORMAT f, WINBOOL w, D3DMULTISAMPLE_TYPE m, DWORD* q) override {
    return real_->CheckDeviceMultiSampleType(a, t, f, w, m, q);
  }
  STDMETHOD(CheckDepthStencilMatch)(UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT rt, D3DFORMAT ds) override {
    // Refusing each pairing leaves the engine's search for a depth format without a hit.
    if (g_fake.failDepthMatch) return D3DERR_NOTAVAILABLE;
    return real_->CheckDepthStencilMatch(a, t, af, rt, ds);
  }
  STDMETHOD(CheckDeviceFormatConversion)(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override {
    return real_->CheckDeviceFormatConversion(a, t, s, d);
  }
  STDMETHOD(GetDeviceCaps)(UINT a, D3DDEVTYPE t, D3DCAPS9* c) override { return real_->GetDeviceCaps(a, t, c); }
  STDMETHOD_(HMONITOR, GetAdapterMonitor)(UINT a) override { return real_->GetAdapterMonitor(a); }
  STDMETHOD(CreateDevice)(UINT a, D3DDEVTYPE t, HWND w, DWORD f, D3DPRESENT_PARAMETERS* p, IDirect3DDevice9** d) override {
    ++g_fake.plainDeviceCalls;
    // The replacement goes into the caller's own structure, so the engine sees the changed format
    // after the call as well.
    if (g_fake.backBufferFormat != D3DFMT_UNKNOWN) p->BackBufferFormat = g_fake.backBufferFormat;
    // failMixed refuses just the attempts that carry the mixed flag; a retry with software vertex
    // processing goes through to the real object.
    if (g_fake.failPlain || (g_fake.failMixed && (f & D3DCREATE_MIXED_VERTEXPROCESSING))) return D3DERR_NOTAVAILABLE;
    return real_->CreateDevice(a, t, w, f, p, d);
  }
  STDMETHOD_(UINT, GetAdapterModeCountEx)(UINT a, const D3DDISPLAYMODEFILTER* f) override {
    return real_->GetAdapterModeCountEx(a, f);
  }
  STDMETHOD(EnumAdapterModesEx)(UINT a, const D3DDISPLAYMODEFILTER* f, UINT i, D3DDISPLAYMODEEX* m) override {
    return real_->EnumAdapterModesEx(a, f, i, m);
  }
  STDMETHOD(GetAdapterDisplayModeEx)(UINT a, D3DDISPLAYMODEEX* m, D3DDISPLAYROTATION* r) override {
    return real_->GetAdapterDisplayModeEx(a, m, r);
  }
  STDMETHOD(CreateDeviceEx)(UINT a, D3DDEVTYPE t, HWND w, DWORD f, D3DPRESENT_PARAMETERS* p, D3DDISPLAYMODEEX* m,
                            IDirect3DDevice9Ex** d) override {
    ++g_fake.exDeviceCalls;
    if (g_fake.backBufferFormat != D3DFMT_UNKNOWN) p->BackBufferFormat = g_fake.backBufferFormat;
    if (g_fake.failEx || (g_fake.failMixed && (f & D3DCREATE_MIXED_VERTEXPROCESSING))) return D3DERR_NOTAVAILABLE;
    return real_->CreateDeviceEx(a, t, w, f, p, m, d);
  }
  STDMETHOD(GetAdapterLUID)(UINT a, LUID* l) override { return real_->GetAdapterLUID(a, l); }

 private:
  virtual ~FakeD3D() = default;
  IDirect3D9Ex* real_;
  ULONG refs_ = 1;
};

IDirect3D9Ex* CreateReal() {
  auto create = reinterpret_cast<Direct3DCreate9ExFunc>(reinterpret_cast<void*>(GetProcAddress(g_d3d9, "Direct3DCreate9Ex")));
  IDirect3D9Ex* real = nullptr;
  if (create == nullptr || FAILED(create(D3D_SDK_VERSION, &real))) return nullptr;
  return real;
}

HRESULT WINAPI FakeCreate9Ex(UINT, IDirect3D9Ex** out) {
  if (g_fake.failCreate9Ex) return E_FAIL;
  // The reference from CreateReal passes to the wrapper, which gives it back in its last Release;
  // out stays untouched on the failing returns.
  IDirect3D9Ex* real = CreateReal();
  if (real == nullptr) return E_FAIL;
  *out = new FakeD3D(real);
  return S_OK;
}

IDirect3D9* WINAPI FakeCreate9(UINT) {
  IDirect3D9Ex* real = CreateReal();
  return real ? new FakeD3D(real) : nullptr;
}

// ---- the fixture: a plain window on the display, and the engine state filled for it ----
class D3DDeviceTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one window. COM is started first because
  // CreateRecordingDirectDraw gets its object from CoCreateInstance.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // This extra reference keeps g_d3d9 usable between tests, after the engine has let go of its
    // own module handle.
    g_d3d9 = LoadLibraryA("d3d9.dll");
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "KorvexD3DTest";
    RegisterClassA(&wc);
    RECT r{0, 0, 640, 480};
    // Grows the rectangle by borders and title bar, so that the client area is 640 x 480 like the
    // screen mode.
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowA("KorvexD3DTest", "d3d", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  }
  static void TearDownTestSuite() {
    DestroyWindow(window_);
    if (g_d3d9) FreeLibrary(g_d3d9);
    CoUninitialize();
  }
  // Fills in by hand the engine state the tests rely on, and leaves graphics stopped: each test
  // that needs a device calls StartGraphicsSystem itself, after installing its hooks.
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    EngineSystemState& e = SystemState();
    e.window = window_;
    e.windowed = 1;
    // Screen settings made before start-up are only recorded; made after, they would
    // restart graphics with the new mode.
    e.initialised = 0;
    SetScreenMode(640, 480, 32, 0);
    SetUseHardwareRendering(1);
    e.initialised = 1;
    e.active = 1;
    e.quit = 0;
    e.osCode = OsWin7;
    e.scaleX = e.scaleY = 1.0;
    e.backgroundR = e.backgroundG = e.backgroundB = 0;
    SetFlipVBlankWait(0);
    g_log.clear();
    g_fake = FakeConfig{};
    SetGraphicsLogSink(CaptureLog);
  }
  void TearDown() override {
    // Stopping comes first, while the settings the device was made under are still in place; it
    // also succeeds when the test has already stopped graphics.
    StopGraphicsSystem();
    G_D3D_SetCreateHooks(nullptr);
    // This flag outlasts a stop and makes later starts skip the extended object, so a test that
    // sets it would change the path of those after it.
    D3DLayer().extendedCreationFailed = 0;
    SetGraphicsLogSink(nullptr);
  }
  // Reads one pixel through a 1 x 1 rectangle. The top byte is masked off, so a colour can never
  // equal the failure value 0xDEADBEEF, whose top byte is set.
  static uint32_t ReadPixel(int x, int y) {
    RECT r{x, y, x + 1, y + 1};
    PixelImage img{};
    if (BeginScreenPixelAccess(&r, &img, -1, 1, 0) != 0) return 0xDEADBEEF;
    uint32_t v = *reinterpret_cast<uint32_t*>(img.pixels) & 0xFFFFFFu;
    EndScreenPixelAccess();
    return v;
  }
  // Draws a filled box in the current tint, blend mode and target. Those settings must be made
  // before the call, because the states and the diffuse colour are read here, and the flush at the
  // end lets ReadPixel see the result at once.
  static void DrawBox(int x1, int y1, int x2, int y2) {
    // The state comes first: it can flush vertices pending under older settings, and passing no
    // texture selects the untextured vertex layout that Vertex2D describes.
    G_D3D_PrepareDrawState(nullptr, nullptr, 0);
    G_D3D_EnsureInScene();
    G_D3D_ReserveBatchVertices(6, 4);
    auto* v = reinterpret_cast<Vertex2D*>(Batch().writePointer);
    // Two triangles that share the diagonal from the top right to the bottom left corner: (x1,
    // y1), (x2, y1), (x1, y2) and (x2, y1), (x2, y2), (x1, y2).
    const float xs[6] = {float(x1), float(x2), float(x1), float(x2), float(x2), float(x1)};
    const float ys[6] = {float(y1), float(y1), float(y2), float(y1), float(y2), float(y2)};
    for (int i = 0; i < 6; ++i) v[i].x = xs[i], v[i].y = ys[i], v[i].z = 0.2f, v[i].diffuse = Settings().drawDiffuse;
    G_D3D_CommitBatchVertices(6);
    FlushDrawBatch();
  }
  static HWND window_;
};
HWND D3DDeviceTest::window_ = nullptr;

TEST_F(D3DDeviceTest, StartsWithTheLogSequenceAndFormatSlots) {
  // The patterns are compared with the first lines of the log, one by one and in order, so an
  // added, missing or moved line fails here. Stars cover what depends on the driver or the
  // display; lines after the last pattern are not checked.
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(GraphicsSystem().direct3DInUse, 1);
  EXPECT_EQ(GraphicsSystem().colorBits, 32);  // window mode follows the desktop
  EXPECT_EQ(Settings().drawTarget, FrontScreen);
  const char* expected[] = {
      "DirectDraw オブジェクトの取得を行います....  ", "成功\n", "引き続き初期化処理... ", "初期化に成功しました\n",
      "IDirect3D9Ex オブジェクトを取得します.... ", "成功\n", "IDirect3DDevice9Ex オブジェクトを取得します.... ",
      "ハードウエア頂点演算を使用します\n", "成功\n", "Driver:*  Description:*\n", "画面のフォーマットは D3DFMT_X8R8G8B8 です\n",
      "Ｚバッファのフォーマットは D3DFMT_D* です\n", "16bit カラーフォーマットは * です\n", "32bit カラーフォーマットは * です\n",
      "アルファ付き 16bit カラーフォーマットは * です\n", "アルファ付き 32bit カラーフォーマットは * です\n",
      "アルファテスト用 16bit カラーフォーマットは * です\n", "アルファテスト用 32bit カラーフォーマットは * です\n",
      "ＤＸＴ１テクスチャフォーマットは*\n", "ＤＸＴ２テクスチャフォーマットは*\n", "ＤＸＴ３テクスチャフォーマットは*\n",
      "ＤＸＴ４テクスチャフォーマットは*\n", "ＤＸＴ５テクスチャフォーマットは*\n", "*描画用 16bit カラーフォーマット*\n",
      "*描画用 32bit カラーフォーマット*\n", "*描画用アルファ付き 32bit カラーフォーマット*\n",
      "*描画用ABGR浮動小数点16ビット型カラーフォーマット*\n", "*描画用ABGR浮動小数点32ビット型カラーフォーマット*\n",
      "最大テクスチャサイズ　幅:* 高さ:*\n", "テクスチャステージテンポラリレジスタ：*\n", "減算合成のハードウェア対応：*\n",
      "頂点シェーダーバージョンコード：*\n", "ピクセルシェーダーバージョンコード：*\n", "バックバッファロック*\n",
      "バックバッファロック*\n", "Ｚバッファを作成します.... ", "成功\n",
      "プログラマブルシェーダーを使用します\n"};
  ASSERT_GE(g_log.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
    EXPECT_TRUE(Glob(expected[i], g_log[i].c_str())) << "line " << i << ": " << g_log[i];
  for (int slot = 0; slot <= 10; ++slot) EXPECT_NE(D3DLayer().formatTable[slot], 0u) << slot;
  EXPECT_EQ(D3DLayer().formatTable[16], D3DLayer().formatTable[12]);
  EXPECT_EQ(D3DLayer().formatTable[17], D3DLayer().formatTable[5]);
  EXPECT_NE(D3DLayer().formatTable[18], 0u);
  EXPECT_GE(D3DLayer().textureSizeLimit, 2048);
  EXPECT_EQ(0, StartGraphicsSystem());  // a second start changes nothing
}

// ---- a DirectDraw object that forwards to the real one and records the cooperative level ----
struct CooperativeLevelCall {
  HWND window;
  DWORD flags;
};
// Filled by each RecordingDirectDraw and not cleared by the fixture, so a test has to empty it
// before starting graphics.
std::vector<CooperativeLevelCall> g_cooperativeLevels;

// Forwards to the real object; what it adds is a note of each SetCooperativeLevel call. AddRef and
// Release count the wrapper's own references, and the real object is released once, with the last
// of them.
class RecordingDirectDraw : public IDirectDraw7 {
 public:
  explicit RecordingDirectDraw(IDirectDraw7* real) : real_(real) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** out) override { return real_->QueryInterface(riid, out); }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    if (--refs_ != 0) return refs_;
    real_->Release();
    delete this;
    return 0;
  }
  STDMETHOD(Compact)() override { return real_->Compact(); }
  STDMETHOD(CreateClipper)(DWORD f, LPDIRECTDRAWCLIPPER* c, IUnknown* o) override { return real_->CreateClipper(f, c, o); }
  STDMETHOD(CreatePalette)(DWORD f, LPPALETTEENTRY e, LPDIRECTDRAWPALETTE* p, IUnknown* o) override {
    return real_->CreatePalette(f, e, p, o);
  }
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 d, LPDIRECTDRAWSURFACE7* s, IUnknown* o) override { return real_->CreateSurface(d, s, o); }
  STDMETHOD(DuplicateSurface)(LPDIRECTDRAWSURFACE7 s, LPDIRECTDRAWSURFACE7* d) override { return real_->DuplicateSurface(s, d); }
  STDMETHOD(EnumDisplayModes)(DWORD f, LPDDSURFACEDESC2 d, LPVOID c, LPDDENUMMODESCALLBACK2 cb) override {
    return real_->EnumDisplayModes(f, d, c, cb);
  }
  STDMETHOD(EnumSurfaces)(DWORD f, LPDDSURFACEDESC2 d, LPVOID c, LPDDENUMSURFACESCALLBACK7 cb) override {
    return real_->EnumSurfaces(f, d, c, cb);
  }
  STDMETHOD(FlipToGDISurface)() override { return real_->FlipToGDISurface(); }
  STDMETHOD(GetCaps)(LPDDCAPS d, LPDDCAPS h) override { return real_->GetCaps(d, h); }
  STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC2 d) override { return real_->GetDisplayMode(d); }
  STDMETHOD(GetFourCCCodes)(LPDWORD n, LPDWORD c) override { return real_->GetFourCCCodes(n, c); }
  STDMETHOD(GetGDISurface)(LPDIRECTDRAWSURFACE7* s) override { return real_->GetGDISurface(s); }
  STDMETHOD(GetMonitorFrequency)(LPDWORD f) override { return real_->GetMonitorFrequency(f); }
  STDMETHOD(GetScanLine)(LPDWORD l) override { return real_->GetScanLine(l); }
  STDMETHOD(GetVerticalBlankStatus)(WINBOOL* b) override { return real_->GetVerticalBlankStatus(b); }
  STDMETHOD(Initialize)(GUID* g) override { return real_->Initialize(g); }
  STDMETHOD(RestoreDisplayMode)() override { return real_->RestoreDisplayMode(); }
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) override {
    g_cooperativeLevels.push_back(CooperativeLevelCall{window, flags});
    return real_->SetCooperativeLevel(window, flags);
  }
  STDMETHOD(SetDisplayMode)(DWORD w, DWORD h, DWORD b, DWORD r, DWORD f) override { return real_->SetDisplayMode(w, h, b, r, f); }
  STDMETHOD(WaitForVerticalBlank)(DWORD f, HANDLE e) override { return real_->WaitForVerticalBlank(f, e); }
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 c, LPDWORD t, LPDWORD f) override { return real_->GetAvailableVidMem(c, t, f); }
  STDMETHOD(GetSurfaceFromDC)(HDC dc, LPDIRECTDRAWSURFACE7* s) override { return real_->GetSurfaceFromDC(dc, s); }
  STDMETHOD(RestoreAllSurfaces)() override { return real_->RestoreAllSurfaces(); }
  STDMETHOD(TestCooperativeLevel)() override { return real_->TestCooperativeLevel(); }
  STDMETHOD(GetDeviceIdentifier)(LPDDDEVICEIDENTIFIER2 i, DWORD f) override { return real_->GetDeviceIdentifier(i, f); }
  STDMETHOD(StartModeTest)(LPSIZE m, DWORD n, DWORD f) override { return real_->StartModeTest(m, n, f); }
  STDMETHOD(EvaluateMode)(DWORD f, DWORD* t) override { return real_->EvaluateMode(f, t); }

 private:
  IDirectDraw7* real_;
  ULONG refs_ = 1;
};

HRESULT CreateRecordingDirectDraw(IDirectDraw7** out) {
  IDirectDraw7* real = nullptr;
  // COM must be running on this thread, which SetUpTestSuite sees to. An object made this way
  // still needs its Initialize call, which the wrapper forwards.
  HRESULT hr = CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectDraw7, reinterpret_cast<void**>(&real));
  if (FAILED(hr)) return hr;
  *out = new RecordingDirectDraw(real);
  return S_OK;
}

// The vertical-blank wait binds no cooperative level to the game window: bound, the
// window system repaints the whole window after each Present.
TEST_F(D3DDeviceTest, DirectDrawOfTheVerticalBlankWaitBindsNoWindow) {
  g_cooperativeLevels.clear();
  D3DCreateHooks hooks{};
  hooks.createDirectDraw = CreateRecordingDirectDraw;
  G_D3D_SetCreateHooks(&hooks);
  ASSERT_EQ(0, StartGraphicsSystem());
  // Without this check an engine that made no DirectDraw object would pass, as the loop below
  // would have nothing to look at.
  ASSERT_NE(D3DObj().directDraw, nullptr);
  for (const CooperativeLevelCall& call : g_cooperativeLevels) {
    EXPECT_EQ(call.window, nullptr);
    EXPECT_EQ(call.flags & DDSCL_NORMAL, static_cast<DWORD>(DDSCL_NORMAL));
  }
  SetFlipVBlankWait(1);
  ClearDrawTarget(nullptr);
  EXPECT_EQ(0, PresentScreen());  // the wait still works without the window
  SetFlipVBlankWait(0);
  StopGraphicsSystem();
  EXPECT_EQ(D3DObj().directDraw, nullptr);
}

TEST_F(D3DDeviceTest, StartStopCyclesLeakNothing) {
  // The totals are taken before the first start and compared after two full cycles, in bytes and
  // in blocks. The second cycle also shows that a stop leaves things ready for another start.
  int bytes0, blocks0;
  GetMemTotals(&bytes0, &blocks0);
  for (int cycle = 0; cycle < 2; ++cycle) {
    ASSERT_EQ(0, StartGraphicsSystem());
    ASSERT_EQ(0, StopGraphicsSystem());
    EXPECT_EQ(D3DObj().finalDirect3DRefs, 0u);
    EXPECT_EQ(D3DObj().module, nullptr);
    EXPECT_EQ(D3DObj().directDraw, nullptr);
    EXPECT_FALSE(G_D3D_HasDevice());
  }
  int bytes1, blocks1;
  GetMemTotals(&bytes1, &blocks1);
  EXPECT_EQ(bytes1, bytes0);
  EXPECT_EQ(blocks1, blocks0);
  EXPECT_EQ(0, StopGraphicsSystem());  // stopping when stopped
}

// Variant 0 reports the extended entry point as missing, variant 1 lets it exist but fail. Both
// have to end on a plain device with Direct3D in use.
TEST_F(D3DDeviceTest, ExtendedObjectMissingOrFailingUsesThePlainPath) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    g_log.clear();
    D3DCreateHooks hooks{};
    if (variant == 0) hooks.exMissing = 1;
    hooks.create9Ex = FakeCreate9Ex;
    g_fake.failCreate9Ex = variant == 1;
    G_D3D_SetCreateHooks(&hooks);
    ASSERT_EQ(0, StartGraphicsSystem());
    EXPECT_EQ(GraphicsSystem().direct3DInUse, 1);
    EXPECT_TRUE(LogHas("IDirect3DDevice9 オブジェクトを取得します.... "));
    EXPECT_FALSE(LogHas("IDirect3DDevice9Ex オブジェクトを取得します.... "));
    // The flag marks a failed extended device, not a missing extended object, so the next start
    // would try again.
    EXPECT_EQ(D3DLayer().extendedCreationFailed, 0);
    EXPECT_EQ(D3DObj().deviceEx, nullptr);
    StopGraphicsSystem();
  }
}

// Two refused extended attempts are followed by one plain device. The failure is remembered across
// the stop, so the second start skips the extended object and exDeviceCalls stays at 2.
TEST_F(D3DDeviceTest, ExtendedDeviceFailingTwiceFallsBackForGood) {
  D3DCreateHooks hooks{};
  hooks.create9Ex = FakeCreate9Ex;
  hooks.create9 = FakeCreate9;
  G_D3D_SetCreateHooks(&hooks);
  g_fake.failEx = true;
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_EQ(g_fake.exDeviceCalls, 2);
  EXPECT_EQ(g_fake.plainDeviceCalls, 1);
  EXPECT_TRUE(LogHas("Direct3DDevice9Ex の作成に失敗しました\n"));
  EXPECT_EQ(D3DLayer().extendedCreationFailed, 1);
  EXPECT_EQ(GraphicsSystem().direct3DInUse, 1);
  StopGraphicsSystem();
  g_log.clear();
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_FALSE(LogHas("IDirect3D9Ex オブジェクトを取得します.... "));
  EXPECT_EQ(g_fake.exDeviceCalls, 2);
}

TEST_F(D3DDeviceTest, MixedVertexProcessingFailingRetriesInSoftware) {
  D3DCreateHooks hooks{};
  hooks.create9Ex = FakeCreate9Ex;
  G_D3D_SetCreateHooks(&hooks);
  g_fake.failMixed = true;
  ASSERT_EQ(0, StartGraphicsSystem());
  // The first attempt carries the mixed flag and is refused, the second asks for software
  // processing and succeeds. Since an extended device exists in the end, the failure flag stays 0.
  EXPECT_EQ(g_fake.exDeviceCalls, 2);
  EXPECT_TRUE(LogHas("ソフトウエア頂点演算を使用します\n"));
  EXPECT_EQ(D3DLayer().hardwareVertexProcessing, 0);
  EXPECT_EQ(D3DLayer().extendedCreationFailed, 0);
}

// With no device from either path the start still returns 0, and drawing goes to the memory image
// PrimarySurfaceMemImg. The memory totals are taken before the start to check that the abandoned
// device creation and the software screen are both freed.
TEST_F(D3DDeviceTest, EveryCreationFailingGoesToTheSoftwareScreen) {
  D3DCreateHooks hooks{};
  hooks.create9Ex = FakeCreate9Ex;
  hooks.create9 = FakeCreate9;
  G_D3D_SetCreateHooks(&hooks);
  g_fake.failEx = g_fake.failPlain = true;
  int bytes0, blocks0;
  GetMemTotals(&bytes0, &blocks0);
  ASSERT_EQ(0, StartGraphicsSystem());
  EXPECT_TRUE(LogHas("Direct3DDevice9 の作成に失敗しました\n"));
  EXPECT_FALSE(LogHas("Direct3DDevice9 の解放 2\n"));  // no device was made, none is released
  EXPECT_EQ(GraphicsSystem().direct3DInUse, 0);
  EXPECT_EQ(D3DObj().device, nullptr);
  EXPECT_EQ(D3DObj().direct3D, nullptr);
  EXPECT_EQ(D3DObj().backBuffer, nullptr);
  EXPECT_EQ(D3DObj().swapChain, nullptr);
  EXPECT_FALSE(G_D3D_HasDevice());
  ASSERT_TRUE(IsMemImgValid(&PrimarySurfaceMemImg));
  // The software screen clears to the background colour.
  SelectDrawTarget(BackScreen);
  SystemState().backgroundR = 0x11, SystemState().backgroundG = 0x22, SystemState().backgroundB = 0x33;
  ClearDrawTarget(nullptr);
  uint32_t pixel = *reinterpret_cast<uint32_t*>(PrimarySurfaceMemImg.pixels) & 0xFFFFFFu;
  EXPECT_EQ(pixel, 0x112233u);
  EXPECT_EQ(0, PresentScreen());
  StopGraphicsSystem();
  EXPECT_FALSE(IsMemImgValid(&PrimarySurfaceMemImg));
  EXPECT_EQ(D3DObj().module, nullptr);
  EXPECT_EQ(D3DObj().directDraw, nullptr);
  int bytes1, blocks1;
  GetMemTotals(&bytes1, &blocks1);
  EXPECT_EQ(blocks1, blocks0);
  EXPECT_EQ(bytes1, bytes0);
}

TEST_F(D3DDeviceTest, ClearReadBackAndPresent) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  SystemState().backgroundR = 10, SystemState().backgroundG = 20, SystemState().backgroundB = 30;
  ClearDrawTarget(nullptr);
  // 10, 20 and 30 are 0x0A, 0x14 and 0x1E. The far corner (639, 479) is read too, to show that a
  // null rectangle clears the whole target.
  EXPECT_EQ(ReadPixel(5, 5), 0x0A141Eu);
  EXPECT_EQ(ReadPixel(639, 479), 0x0A141Eu);
  SystemState().backgroundR = 200, SystemState().backgroundG = 0, SystemState().backgroundB = 0;
  RECT r{100, 100, 110, 120};
  ClearDrawTarget(&r);
  // Right and bottom edges are exclusive: (109, 119) is the last red pixel, while (110, 100) and
  // (99, 119) keep the old colour.
  EXPECT_EQ(ReadPixel(100, 100), 0xC80000u);
  EXPECT_EQ(ReadPixel(109, 119), 0xC80000u);
  EXPECT_EQ(ReadPixel(110, 100), 0x0A141Eu);
  EXPECT_EQ(ReadPixel(99, 119), 0x0A141Eu);
  EXPECT_EQ(0, PresentScreen());

  // A rectangle past the target is refused and leaves nothing open.
  RECT past{600, 400, 641, 480};
  PixelImage img{};
  // The right edge 641 is one past the 640 wide target. A refused Begin opens no access, so the
  // End further down has nothing to close and still returns 0.
  EXPECT_EQ(-1, BeginScreenPixelAccess(&past, &img, -1, 1, 0));
  RECT negative{-1, 0, 10, 10};
  EXPECT_EQ(-1, BeginScreenPixelAccess(&negative, &img, -1, 1, 0));
  EXPECT_EQ(0, EndScreenPixelAccess());
  ClearDrawTarget(nullptr);
  EXPECT_EQ(ReadPixel(0, 0), 0xC80000u);
}

TEST_F(D3DDeviceTest, BlendModesReadBackAsTheirFormulas) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  const int dst[3] = {40, 120, 200}, src[3] = {200, 100, 50};
  const int alpha = 128;
  // Read after the start, since the capability belongs to the device that was made; mode 3 follows
  // a different formula with and without it.
  const bool revsub = D3DLayer().reverseSubtractCap != 0;
  // Gives the expected channel value for destination d and source s at parameter 128. Mode 1 with
  // d = 40 and s = 200 gives 200 * 0.502 + 40 * 0.498 = 120; mode 15 with the same values gives 40
  // - 100, held at 0; mode 11 gives 40 * (100.4 + 127) / 255, about 36.
  auto expect = [&](int mode, int d, int s) -> double {
    double a = alpha / 255.0;
    switch (mode) {
      case 0: case 6: case 14: return s;
      case 1: return s * a + d * (1 - a);
      case 2: case 5: return std::min(255.0, s * a + d);
      case 3: return revsub ? std::max(0.0, d - s * a) : s * (255 - d) / 255.0;
      case 4: return d * s / 255.0;
      case 8: return d;
      case 9: return s * (255 - d) / 255.0;
      case 10: return (255 - s) * a + d * (1 - a);
      case 11: return d * (s * a + 255 * (1 - a)) / 255.0;
      case 15: return std::max(0.0, d - s * a);
      default: return -1;
    }
  };
  // Modes 12 and 13 are absent because they draw through the white graphic, which has a test of
  // its own, and mode 7 because the formula function has no case for it.
  const int modes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 14, 15};
  for (int mode : modes) {
    SCOPED_TRACE(mode);
    SystemState().backgroundR = dst[0], SystemState().backgroundG = dst[1], SystemState().backgroundB = dst[2];
    SetBlendingMode(0, 0);
    ClearDrawTarget(nullptr);
    SetDrawTint(src[0], src[1], src[2]);
    SetBlendingMode(mode, alpha);
    DrawBox(10, 10, 30, 30);
    uint32_t p = ReadPixel(20, 20);
    int got[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    // The tolerance of 3 allows for rounding in the device's blending; the pixel outside the box
    // must match exactly, as nothing was blended there.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expect(mode, dst[c], src[c]), 3.0) << "channel " << c;
    EXPECT_EQ(ReadPixel(40, 40), (uint32_t(dst[0]) << 16) | (uint32_t(dst[1]) << 8) | uint32_t(dst[2]));
  }
  // Tint and mode outlive the test, as neither SetUp nor TearDown resets them.
  SetDrawTint(255, 255, 255);
  SetBlendingMode(0, 0);
}

TEST_F(D3DDeviceTest, FrontScreenShowsWithoutPresentScreen) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(Settings().drawTarget, FrontScreen);
  SystemState().backgroundR = 0, SystemState().backgroundG = 0, SystemState().backgroundB = 0;
  // The whole target is cleared to black and then one box to colour, so that a picture from an
  // earlier test cannot pass for this one.
  ClearDrawTarget(nullptr);
  SystemState().backgroundR = 250, SystemState().backgroundG = 10, SystemState().backgroundB = 20;
  RECT r{20, 20, 60, 60};
  ClearDrawTarget(&r);
  // The 32 ms timer presents the picture; pump messages until the window shows it. The
  // display is shared: keep the window above others while reading it.
  SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  HDC dc = GetDC(window_);
  COLORREF inside = 0, outside = 0;
  // Waits for at most 500 rounds of 10 ms, about 5 seconds, and leaves as soon as the box shows.
  for (int i = 0; i < 500; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    inside = GetPixel(dc, 40, 40);
    outside = GetPixel(dc, 100, 100);
    if (inside == RGB(250, 10, 20)) break;
    Sleep(10);
  }
  ReleaseDC(window_, dc);
  SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(inside, RGB(250, 10, 20));
  EXPECT_EQ(outside, RGB(0, 0, 0));
  SelectDrawTarget(BackScreen);
}

}  // namespace

namespace {

// Modes 12 and 13 without a texture modulate with the 8 x 8 white graphic; it is made
// again once DeleteAllGraphics took it, so the colour x 4 still reads back.
TEST_F(D3DDeviceTest, WhiteStageGraphicIsRemadeAfterDeleteAllGraphics) {
  ASSERT_EQ(0, StartGraphicsSystem());
  ASSERT_EQ(0, SelectDrawTarget(BackScreen));
  // Draws a tinted box in mode 13 over black and returns its centre pixel. It sets tint and mode
  // back itself, so both calls start alike.
  auto drawOnBlack = [] {
    SystemState().backgroundR = SystemState().backgroundG = SystemState().backgroundB = 0;
    SetBlendingMode(0, 0);
    ClearDrawTarget(nullptr);
    DrawBox(100, 100, 110, 110);  // mode 0 first, so mode 13 applies its stages afresh
    SetDrawTint(20, 40, 60);
    SetBlendingMode(13, 255);
    DrawBox(10, 10, 30, 30);
    SetDrawTint(255, 255, 255);
    SetBlendingMode(0, 0);
    return ReadPixel(20, 20);
  };
  // Tint 20, 40, 60 times four is 80, 160, 240; all three stay below 255, so no clamping hides a
  // wrong factor.
  const uint32_t expected = (80u << 16) | (160u << 8) | 240u;
  EXPECT_EQ(drawOnBlack(), expected);
  const int first = WhiteStageGraphic();
  ASSERT_NE(first, -1);
  EXPECT_EQ(IsValidGraphicHandle(first), 1);
  PixelImage img{};
  ASSERT_EQ(0, ReadGraphicIntoPixelImage(first, &img, nullptr));
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(GetPixelImagePixelArgb(&img, 0, 0) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(GetPixelImagePixelArgb(&img, 7, 7) & 0xFFFFFFu, 0xFFFFFFu);
  FreePixelImage(&img);

  DeleteAllGraphics();
  EXPECT_EQ(IsValidGraphicHandle(first), 0);
  EXPECT_EQ(drawOnBlack(), expected);
  EXPECT_NE(WhiteStageGraphic(), first);
  EXPECT_EQ(IsValidGraphicHandle(WhiteStageGraphic()), 1);
}

// A step after the device exists fails: the device is released with its own line and
// the software renderer draws instead. A back buffer the layer has no screen pixel
// description for is such a step (going on would draw into an unknown layout), and so
// is a screen without a depth format.
TEST_F(D3DDeviceTest, ALaterFailingStepReleasesTheDeviceAndTheSoftwareRendererDraws) {
  struct Case {
    D3DFORMAT backBufferFormat;
    bool failDepthMatch;
    const char* failureLine;
    // Null where there is no line to rule out: in the depth case the screen format itself is
    // accepted before the step fails. The 21 in the first failure line is the numeric value of
    // D3DFMT_A8R8G8B8.
    const char* absentLine;
  } cases[] = {
      {D3DFMT_A8R8G8B8, false, "バックバッファが対応していないフォーマット 21 です\n", "画面のフォーマットは D3DFMT_X8R8G8B8 です\n"},
      {D3DFMT_UNKNOWN, true, "使用できる Zバッファフォーマットが見つかりませんでした\n", nullptr},
  };
  D3DCreateHooks hooks{};
  hooks.create9Ex = FakeCreate9Ex;
  hooks.create9 = FakeCreate9;
  G_D3D_SetCreateHooks(&hooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failureLine);
    g_log.clear();
    g_fake = FakeConfig{};
    g_fake.backBufferFormat = c.backBufferFormat;
    g_fake.failDepthMatch = c.failDepthMatch;
    ASSERT_EQ(0, StartGraphicsSystem());
    EXPECT_TRUE(LogHas(c.failureLine));
    if (c.absentLine != nullptr) {
      EXPECT_FALSE(LogHas(c.absentLine));
    }
    // Here a device existed, so its release is logged; when creation itself fails, the same line
    // must be absent.
    EXPECT_TRUE(LogHas("Direct3DDevice9 の解放 2\n"));
    EXPECT_EQ(GraphicsSystem().direct3DInUse, 0);
    EXPECT_EQ(D3DObj().device, nullptr);
    EXPECT_EQ(D3DObj().backBuffer, nullptr);
    ASSERT_TRUE(IsMemImgValid(&PrimarySurfaceMemImg));
    SelectDrawTarget(BackScreen);
    SystemState().backgroundR = 0x12, SystemState().backgroundG = 0x34, SystemState().backgroundB = 0x56;
    ClearDrawTarget(nullptr);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(PrimarySurfaceMemImg.pixels) & 0xFFFFFFu, 0x123456u);
    // Each case needs its own start, and a start while graphics run changes nothing.
    StopGraphicsSystem();
  }
}

// Made when first asked for, with the programmable shaders: a device start makes none
// (the driver keeps a large buffer for any volume); asked for, it holds the texels of
// the formula, and it is gone with the device.
TEST_F(D3DDeviceTest, BrightnessVolumeIsMadeWhenFirstAskedFor) {
  ASSERT_EQ(0, StartGraphicsSystem());
  if (!D3DLayer().shadersOn) GTEST_SKIP() << "this device runs no programmable shaders";
  EXPECT_EQ(D3DObj().brightnessVolume, nullptr) << "made at the device's start";
  IDirect3DVolumeTexture9* volume = G_D3D_BrightnessVolume();
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(G_D3D_BrightnessVolume(), volume) << "made again on a second request";
  EXPECT_EQ(volume->GetLevelCount(), 1u);
  D3DVOLUME_DESC desc{};
  ASSERT_EQ(volume->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Height, 128u);
  EXPECT_EQ(desc.Depth, 128u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  // The default-pool volume cannot be read back; the twin it is uploaded from can.
  IDirect3DVolumeTexture9* twin = nullptr;
  ASSERT_EQ(G_D3D_MakeBrightnessVolumeTwin(&twin), 0);
  D3DLOCKED_BOX box{};
  ASSERT_EQ(twin->LockBox(0, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
  int wrong = 0;
  // Steps of 3 and 5 leave 43 slices of 26 rows with 128 texels each, 143104 in all, which keeps
  // the check short but still spans the volume.
  for (int z = 0; z < 128; z += 3)
    for (int y = 0; y < 128; y += 5)
      for (int x = 0; x < 128; ++x) {
        const auto* row = reinterpret_cast<const uint8_t*>(box.pBits) + static_cast<size_t>(z) * box.SlicePitch +
                          static_cast<size_t>(y) * box.RowPitch;
        uint32_t texel;
        std::memcpy(&texel, row + 4 * x, 4);
        int r, g, b;
        ComputeMaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
        // Coordinates are doubled because 128 steps cover the 256 levels. Below 8 on all three
        // axes the texel is white instead of what the function returns.
        const uint32_t expected = x < 8 && y < 8 && z < 8 ? 0xFFFFFFFFu : 0xFF000000u | r << 16 | g << 8 | b;
        // The top byte is forced on before comparing, as X8R8G8B8 gives it no meaning. Mismatches
        // are counted, so a wrong formula yields one failure rather than thousands.
        wrong += (texel | 0xFF000000u) != expected;
      }
  twin->UnlockBox(0);
  twin->Release();
  EXPECT_EQ(wrong, 0);
  StopGraphicsSystem();
  EXPECT_EQ(D3DObj().brightnessVolume, nullptr);
}

// Texel (x, y, z) holds the colour (2x, 2y, 2z) with the same hue at full brightness;
// the darkest 8 x 8 x 8 corner is white. Worked by hand from the formula.
TEST(BrightnessVolume, TexelsHoldTheirColourAtFullBrightness) {
  // For (10, 20, 30) the colour is (20, 40, 60). Scaling by 255 / 60 gives 85, 170, 255, which is
  // 0x55AAFF. (7, 7, 7) and (7, 7, 8) lie on either side of the white corner's edge.
  struct Case {
    int x, y, z;
    uint32_t texel;
  } cases[] = {
      {0, 0, 0, 0xFFFFFFFFu},    {7, 7, 7, 0xFFFFFFFFu},   {8, 0, 0, 0xFFFF0000u},  {0, 8, 0, 0xFF00FF00u},
      {10, 20, 30, 0xFF55AAFFu}, {64, 64, 64, 0xFFFFFFFFu}, {127, 0, 127, 0xFFFF00FFu}, {7, 7, 8, 0xFFE0E0FFu},
  };
  // Rows and slices padded as a locked box may be.
  const int rowPitch = 128 * 4 + 12, slicePitch = rowPitch * 128 + 40;
  // A row takes 128 * 4 + 12 = 524 bytes and a slice 524 * 128 + 40 = 67112. The zeros let a write
  // into the first row's padding show up.
  std::vector<uint8_t> box(static_cast<size_t>(slicePitch) * 128, 0);
  FillBrightnessVolume(box.data(), rowPitch, slicePitch);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
    EXPECT_EQ(BrightnessVolumeTexel(c.x, c.y, c.z), c.texel);
    uint32_t stored = 0;
    std::memcpy(&stored, box.data() + static_cast<size_t>(c.z) * slicePitch + static_cast<size_t>(c.y) * rowPitch + c.x * 4, 4);
    EXPECT_EQ(stored, c.texel);
  }
  // The padding between rows stays as it was.
  EXPECT_EQ(box[128 * 4], 0);
}

// Either 320 x 240 flag makes the screen report the emulated size; the real size stays.
TEST_F(D3DDeviceTest, ScreenInfoReportsTheEmulatedSizeUnderEitherFlag) {
  struct Case {
    int layerFlag, settingsFlag, width, height;
  } cases[] = {{0, 0, 640, 480}, {1, 0, 320, 240}, {0, 1, 320, 240}, {1, 1, 320, 240}};
  // No graphics start is needed; the sizes come from the mode that SetUp recorded. GetScreenInfo
  // follows the flags, GetScreenSize does not.
  for (const Case& c : cases) {
    D3DLayer().emulation320 = c.layerFlag;
    SetScreen320Emulation(c.settingsFlag);
    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(GetScreenInfo(&w, &h, &bits), 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(bits, 32);
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
  }
  // The fixture does not reset either flag, so they are cleared here for the tests that follow.
  D3DLayer().emulation320 = 0;
  SetScreen320Emulation(0);
}

TEST(DirectDrawCaps, TheRecordIsFilledWithZeros) {
  // The four extra bytes are a guard. The 0xAB fill shows both that each byte of the record was
  // written to 0 and that the bytes just past kDirectDrawCapsSize were not touched.
  std::vector<uint8_t> record(kDirectDrawCapsSize + 4, 0xAB);
  EXPECT_EQ(GetDirectDrawCaps(record.data()), record.data());
  for (int i = 0; i < kDirectDrawCapsSize; ++i) ASSERT_EQ(record[i], 0) << i;
  for (int i = kDirectDrawCapsSize; i < kDirectDrawCapsSize + 4; ++i) EXPECT_EQ(record[i], 0xAB) << i;
}

}  // namespace

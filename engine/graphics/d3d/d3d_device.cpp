/*
 * Brings the Direct3D 9 renderer up and down and creates the objects that live as long as the
 * device. G_D3D_StartDevice loads d3d9.dll, makes the DirectDraw object and then runs
 * MakeDirect3DDevice, which creates Direct3D, the device, the Z buffer and the built-in shaders in
 * that order. A start can also succeed without a device, leaving direct3DInUse at 0 for the
 * software path. The functions share the pointers in D3DObj and the flags in D3DLayer, so a step
 * relies on what earlier ones stored there. G_D3D_ReleaseAll undoes the work, dropping
 * device-owned objects before the device and the DLL last.
 */
#include "engine/graphics/d3d/d3d_device.h"

#include <cstring>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/format_table.h"
#include "engine/graphics/d3d/d3d_display.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/model_resources.h"
#include "engine/graphics/shaders.h"
#include "engine/graphics/system_link.h"
#include "engine/system/int_range.h"
#include "engine/system/main_window.h"
#include "engine/system/screen_settings.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/screen_window.h"
#include "engine/graphics/state_cache.h"
#include "engine/image/pixel_image.h"
#include "engine/system/time.h"

namespace {

// An alias of the object set defined beside the call table. Binding it takes just an address, so
// the initialisation order of the two files does not matter.
D3DObjects& g_objects = D3DObj();
D3DCreateHooks g_hooks{};
// Filled by G_D3D_CreateDevice on its exclusive full-screen branch and handed to CreateDeviceEx,
// which must get null instead for a windowed device.
D3DDISPLAYMODEEX g_fullScreenMode{};

// Lets an installed hook make a chosen start step fail, so that the fallback paths can be
// exercised. Without a hook no step is refused.
bool Refused(D3DStartStep step) { return g_hooks.refuse != nullptr && g_hooks.refuse(step) != 0; }
int ChangeDisplayMode() { return Refused(D3DStartStep::kModeChange) ? -1 : ChangeDisplayModeGdi(); }

// Releases one reference and nulls the pointer, so a second call on the same pointer does nothing.
// The cleanup paths depend on this, since they run over objects that may never have been made.
template <typename T>
void ReleaseAndClear(T** object) {
  if (*object != nullptr) {
    (*object)->Release();
    *object = nullptr;
  }
}

// Direct3D 9 names no largest back buffer; drivers keep surfaces within their largest
// texture. A side beyond it, or beyond the screen side limit, is refused before the
// device is asked for it: a driver may create such a device and fault at its first lock.
int ScreenSideLimit(DWORD maxTextureSide) { return DeviceScreenSideLimit(static_cast<uint32_t>(maxTextureSide)); }

HWND MainWindow() { return static_cast<HWND>(EngineLink().mainWindow); }
// Adapter 0, the default one, stands in until an adapter has been chosen.
UINT Adapter() { return D3DLayer().adapterSet ? static_cast<UINT>(D3DLayer().adapterIndex) : 0; }
bool VistaOrLater() { return EngineLink().osCode >= 264; }
// G_D3D_StartDevice and G_D3D_ReleaseAll spell out the same condition. The places must agree,
// because it decides whether the display mode is changed outside Direct3D and has to be restored
// there.
bool EmulationFlag() { return D3DLayer().emulation320 || Settings().emulation320; }

// The call table is uninstalled before the release, so no table call can reach a freed device.
// deviceEx is the same object as device under another type and holds no reference of its own, so
// it is just nulled. The count returned by Release is kept; a value above 0 means something still
// holds the device.
void ReleaseDevice(const char* line) {
  D3DObjects& o = g_objects;
  if (o.device == nullptr) return;
  GLog(line);
  G_D3D_InstallDeviceTable(nullptr);
  o.finalDeviceRefs = o.device->Release();
  o.device = nullptr;
  o.deviceEx = nullptr;
  D3DLayer().inScene = 0;
}

// Null marks a back buffer format the renderer does not handle, and G_D3D_CreateDevice then fails
// even though the device itself exists.
const char* ScreenFormatName(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
    default: return nullptr;
  }
}

// The probe G_D3D_FillFormatTable calls with the Direct3D object as its context. It reads
// D3DLayer().screenFormat, which must be set first. Only D3D_OK counts as support: a qualified
// success such as D3DOK_NOAUTOGEN is treated as a refusal.
int CheckTextureFormat(void* ctx, uint32_t usage, uint32_t format) {
  auto* d3d = static_cast<IDirect3D9*>(ctx);
  HRESULT hr = d3d->CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(D3DLayer().screenFormat), usage,
                                      D3DRTYPE_TEXTURE, static_cast<D3DFORMAT>(format));
  return hr == D3D_OK ? 0 : -1;
}

// Times one way of reading an s x s corner of the back buffer into A; -1 on failure.
int64_t TimeLockRead(IDirect3DSurface9* a, const D3DLOCKED_RECT& dst, const RECT& r, int bytesPerPixel) {
  uint64_t start = GetMicrosecondCount(0);
  D3DLOCKED_RECT src;
  if (FAILED(g_objects.backBuffer->LockRect(&src, &r, D3DLOCK_READONLY))) return -1;
  // Rows are copied one at a time because the two surfaces may have different pitches. The
  // rectangle starts at 0,0, so its right and bottom are the width and height.
  for (LONG y = 0; y < r.bottom; ++y)
    std::memcpy(static_cast<char*>(dst.pBits) + y * dst.Pitch, static_cast<char*>(src.pBits) + y * src.Pitch,
                static_cast<size_t>(r.right) * static_cast<size_t>(bytesPerPixel));
  g_objects.backBuffer->UnlockRect();
  (void)a;
  return static_cast<int64_t>(GetMicrosecondCount(0) - start);
}

// Times the other route: the back buffer is stretched into a temporary render target, fetched into
// system memory and copied to dst. Creating the two surfaces is part of the measured time. The
// caller must keep dst locked.
int64_t TimeRenderTargetRead(const D3DLOCKED_RECT& dst, const RECT& r, int s, int bytesPerPixel) {
  IDirect3DDevice9* dev = g_objects.device;
  D3DFORMAT fmt = static_cast<D3DFORMAT>(D3DLayer().screenFormat);
  uint64_t start = GetMicrosecondCount(0);
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* b = nullptr;
  int64_t result = -1;
  // The chain stops at the first failure and leaves result at -1. Both pointers start null, so the
  // releases below cope with whichever surfaces were made.
  if (SUCCEEDED(dev->CreateRenderTarget(s, s, fmt, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr)) &&
      SUCCEEDED(dev->CreateOffscreenPlainSurface(s, s, fmt, D3DPOOL_SYSTEMMEM, &b, nullptr)) &&
      SUCCEEDED(dev->StretchRect(g_objects.backBuffer, &r, rt, &r, D3DTEXF_NONE)) &&
      SUCCEEDED(dev->GetRenderTargetData(rt, b))) {
    D3DLOCKED_RECT src;
    if (SUCCEEDED(b->LockRect(&src, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < s; ++y)
        std::memcpy(static_cast<char*>(dst.pBits) + y * dst.Pitch, static_cast<char*>(src.pBits) + y * src.Pitch,
                    static_cast<size_t>(s) * static_cast<size_t>(bytesPerPixel));
      b->UnlockRect();
      result = static_cast<int64_t>(GetMicrosecondCount(0) - start);
    }
  }
  ReleaseAndClear(&rt);
  ReleaseAndClear(&b);
  return result;
}

// Decides whether reading the back buffer by locking it beats going through a temporary render
// target, and stores the answer in backBufferLock. It needs the back buffer and screenFormat, so
// it runs at the end of device creation.
void BackBufferLockTest() {
  D3DLayerFlags& l = D3DLayer();
  l.backBufferLock = 0;
  const ColorFormat* cf = GetColorFormatForD3DFormat(l.screenFormat);
  int bpp = cf != nullptr ? cf->bytesPerPixel : 4;
  int64_t lockTime = -1, rtTime = -1;
  for (int pass = 0; pass < 3; ++pass) {
    // Both times are reset in each pass, so the last of the three decides and first-use costs in
    // the earlier passes do not count. If the last pass fails, no earlier result is used.
    lockTime = rtTime = -1;
    // The square is halved until it fits the screen: on a 640 x 200 screen 256 is too tall, so s
    // becomes 128.
    int s = 256;
    while (s > GraphicsSystem().screenWidth || s > GraphicsSystem().screenHeight) s /= 2;
    IDirect3DSurface9* a = nullptr;
    if (FAILED(g_objects.device->CreateOffscreenPlainSurface(s, s, static_cast<D3DFORMAT>(l.screenFormat),
                                                             D3DPOOL_SYSTEMMEM, &a, nullptr)))
      continue;
    RECT r{0, 0, s, s};
    D3DLOCKED_RECT dst;
    if (SUCCEEDED(a->LockRect(&dst, &r, 0))) {
      lockTime = TimeLockRead(a, dst, r, bpp);
      if (lockTime >= 0) rtTime = TimeRenderTargetRead(dst, r, s, bpp);
      a->UnlockRect();
    }
    a->Release();
  }
  // Without both times there is nothing to compare, and backBufferLock stays 0.
  if (lockTime < 0 || rtTime < 0) {
    GLog("バックバッファロックはロックできません\n");
    return;
  }
  GLogFormat("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
             static_cast<int>(lockTime), static_cast<int>(rtTime));
  // A tie goes to the render target route.
  if (lockTime < rtTime) {
    l.backBufferLock = 1;
    GLog("バックバッファロックを使用します\n");
  } else {
    GLog("バックバッファロックを使用しません\n");
  }
}

// Creates the device through the plain or the extended object, retrying once with
// software vertex processing; 0 created.
int CreateDeviceObject(bool extended, D3DPRESENT_PARAMETERS* pp, DWORD extraFlags) {
  // Must be entered with o.device null, because a non-null pointer after the call is what counts
  // as success.
  D3DObjects& o = g_objects;
  D3DLayerFlags& l = D3DLayer();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) l.hardwareVertexProcessing = 0;
    DWORD flags = (l.hardwareVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING) |
                  extraFlags;
    // Direct3D may write into the parameters it is given, so each attempt gets a fresh copy. The
    // caller's structure takes the adjusted values only after a success.
    D3DPRESENT_PARAMETERS params = *pp;
    HRESULT hr;
    if (Refused(D3DStartStep::kDevice)) {
      hr = D3DERR_NOTAVAILABLE;
    } else if (extended) {
      IDirect3DDevice9Ex* dev = nullptr;
      hr = o.direct3DEx->CreateDeviceEx(Adapter(), D3DDEVTYPE_HAL, MainWindow(), flags, &params,
                                        params.Windowed ? nullptr : &g_fullScreenMode, &dev);
      if (SUCCEEDED(hr) && dev != nullptr) {
        // Both pointers name one object with a single reference, which ReleaseDevice drops through
        // device.
        o.deviceEx = dev;
        o.device = dev;
      }
    } else {
      IDirect3DDevice9* dev = nullptr;
      hr = o.direct3D->CreateDevice(Adapter(), D3DDEVTYPE_HAL, MainWindow(), flags, &params, &dev);
      if (SUCCEEDED(hr) && dev != nullptr) o.device = dev;
    }
    if (o.device != nullptr) {
      *pp = params;
      GLog(l.hardwareVertexProcessing ? "ハードウエア頂点演算を使用します\n" : "ソフトウエア頂点演算を使用します\n");
      return 0;
    }
    // With software processing forced, the second attempt would repeat the first with the same
    // flags.
    if (l.forceSoftwareVertexProcessing) break;
  }
  return -1;
}

}  // namespace

// The hooks are copied, so the caller's structure need not outlive the call. Null goes back to the
// real system functions.
void G_D3D_SetCreateHooks(const D3DCreateHooks* hooks) {
  if (hooks == nullptr)
    g_hooks = D3DCreateHooks{};
  else
    g_hooks = *hooks;
}

// Creates the DirectDraw object, from the hook if there is one and through COM otherwise, so COM
// must already be initialised on this thread. Failure paths return the result of GLog, and
// G_D3D_StartDevice tests for a value below 0.
int G_D3D_CreateDirectDraw() {
  D3DObjects& o = g_objects;
  ReleaseAndClear(&o.directDraw);
  GLog("DirectDraw オブジェクトの取得を行います....  ");
  IDirectDraw7* dd = nullptr;
  HRESULT hr = Refused(D3DStartStep::kDirectDraw) ? E_FAIL
               : g_hooks.createDirectDraw != nullptr
                   ? g_hooks.createDirectDraw(&dd)
                   : CoCreateInstance(CLSID_DirectDraw7, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                      IID_IDirectDraw7, reinterpret_cast<void**>(&dd));
  if (FAILED(hr) || dd == nullptr) return GLog("オブジェクトの取得に失敗しました\n");
  GLog("成功\n");
  GLog("引き続き初期化処理... ");
  // An object made by CoCreateInstance is not yet initialised and must be given its device first;
  // null means the primary display driver.
  if (FAILED(dd->Initialize(nullptr))) {
    dd->Release();
    return GLog("DirectDrawオブジェクトの初期化に失敗しました\n");
  }
  GLog("初期化に成功しました\n");
  o.directDraw = dd;
  // The object only waits for the vertical blank, which needs no window. Bound to the
  // game window, the normal level makes the window system repaint the whole window
  // after every Present (under Wine: expose events, a WM_PAINT and a second present per
  // frame, a tenth of the frame rate); so the level names no window.
  DWORD level = DDSCL_NORMAL | (EngineLink().fpuPreserve ? DDSCL_FPUPRESERVE : 0);
  dd->SetCooperativeLevel(nullptr, level);
  if (D3DLayer().compositionMode == 2) EnableDesktopComposition(0);
  return 0;
}

// Tries the extended interface first and falls back to the plain one, so afterwards direct3DEx is
// null exactly when the plain object is in use. Once extendedCreationFailed is set, the extended
// attempt is skipped.
int G_D3D_CreateDirect3D() {
  D3DObjects& o = g_objects;
  ReleaseAndClear(&o.direct3D);
  // direct3DEx shares the reference held by direct3D, so it is cleared without a release of its
  // own.
  o.direct3DEx = nullptr;
  if (Refused(D3DStartStep::kDirect3D)) return GLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
  if (!D3DLayer().extendedCreationFailed) {
    GLog("IDirect3D9Ex オブジェクトを取得します.... ");
    Direct3DCreate9ExFunc createEx = g_hooks.create9Ex;
    // The entry point is looked up by name because a d3d9.dll without the extended interface does
    // not export it, and a direct import would stop the program from loading there. exMissing wins
    // even over a supplied create9Ex hook.
    if (createEx == nullptr && !g_hooks.exMissing)
      createEx = reinterpret_cast<Direct3DCreate9ExFunc>(reinterpret_cast<void*>(GetProcAddress(o.module, "Direct3DCreate9Ex")));
    if (g_hooks.exMissing) createEx = nullptr;
    IDirect3D9Ex* ex = nullptr;
    if (createEx != nullptr && createEx(D3D_SDK_VERSION, &ex) == S_OK && ex != nullptr) {
      o.direct3DEx = ex;
      o.direct3D = ex;
    }
  }
  if (o.direct3D == nullptr) {
    GLog("IDirect3D9 オブジェクトを取得します.... ");
    Direct3DCreate9Func create = g_hooks.create9;
    if (create == nullptr)
      create = reinterpret_cast<Direct3DCreate9Func>(reinterpret_cast<void*>(GetProcAddress(o.module, "Direct3DCreate9")));
    if (create == nullptr) return GLog("Direct3DCreate9 APIのアドレス取得に失敗しました\n");
    o.direct3D = create(D3D_SDK_VERSION);
    if (o.direct3D == nullptr) return GLog("IDirect3D9 オブジェクトの取得に失敗しました\n");
  }
  GLog("成功\n");
  return 0;
}

// Creates the device and fills in the layer's capability flags, formats and size limits from it.
// It returns 0 on success and -2 when the extended device was refused, which asks
// MakeDirect3DDevice to start again with the plain interface. Other failures end the attempt, and
// their leftovers are released by the caller.
int G_D3D_CreateDevice() {
  D3DObjects& o = g_objects;
  D3DLayerFlags& l = D3DLayer();
  GraphicsSystemState& sys = GraphicsSystem();
  if (o.direct3D == nullptr) return -1;
  ReleaseDevice("Direct3DDevice9 の解放 1\n");
  D3DCAPS9 caps{};
  o.direct3D->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps);
  const int widthLimit = ScreenSideLimit(caps.MaxTextureWidth), heightLimit = ScreenSideLimit(caps.MaxTextureHeight);
  if (sys.screenWidth > widthLimit || sys.screenHeight > heightLimit)
    return GLogFormat("画面サイズ %d x %d はデバイスの上限 %d x %d を超えています", sys.screenWidth, sys.screenHeight,
                      widthLimit, heightLimit);

  D3DPRESENT_PARAMETERS pp;
  std::memset(&pp, 0, sizeof(pp));
  pp.BackBufferWidth = static_cast<UINT>(sys.screenWidth);
  pp.BackBufferHeight = static_cast<UINT>(sys.screenHeight);
  pp.BackBufferCount = 1;
  pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(l.multiSampleType);
  pp.MultiSampleQuality = static_cast<DWORD>(l.multiSampleQuality);
  // Direct3D 9 allows multisampling only with the discard swap effect and without a lockable back
  // buffer. The copy effect and the lockable flag are therefore chosen only when multisampling is
  // off.
  pp.SwapEffect = l.multiSampleType == 0 ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = MainWindow();
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = l.multiSampleType == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  pp.PresentationInterval = Settings().vblankWaitOff ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;

  const bool windowMode = EngineLink().windowMode != 0;
  if (windowMode) {
    D3DDISPLAYMODE mode{};
    // A windowed device takes the desktop's format, and colorBits is changed to match it whatever
    // was requested.
    o.direct3D->GetAdapterDisplayMode(0, &mode);
    pp.BackBufferFormat = mode.Format;
    pp.Windowed = TRUE;
    if (mode.Format == D3DFMT_X8R8G8B8) sys.colorBits = 32;
    if (mode.Format == D3DFMT_R5G6B5 || mode.Format == D3DFMT_X1R5G5B5 || mode.Format == D3DFMT_A1R5G5B5) sys.colorBits = 16;
    EnableDesktopComposition(l.compositionMode == 2 ? 0 : 1);
  } else {
    D3DFORMAT format;
    // Full screen goes the other way: the requested depth picks the format. For 16 bits, R5G6B5 is
    // used if the adapter lists modes for it and X1R5G5B5 otherwise.
    if (sys.colorBits == 32)
      format = D3DFMT_X8R8G8B8;
    else if (sys.colorBits == 16)
      format = o.direct3D->GetAdapterModeCount(Adapter(), D3DFMT_R5G6B5) != 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    else
      return GLog("非対応のバックバッファービット深度が指定されました\n");
    pp.BackBufferFormat = format;
    // In this case G_D3D_StartDevice has already changed the display mode itself, so the device is
    // created windowed and must not switch modes again.
    if (VistaOrLater() && EmulationFlag()) {
      pp.Windowed = TRUE;
    } else {
      pp.Windowed = FALSE;
      pp.FullScreen_RefreshRateInHz = static_cast<UINT>(sys.refreshRate);
      // The leading 24 is the structure's own size in bytes, six 4-byte fields, which Direct3D
      // requires. The other values must match the present parameters, so they are taken from them.
      g_fullScreenMode = D3DDISPLAYMODEEX{24, pp.BackBufferWidth, pp.BackBufferHeight, pp.FullScreen_RefreshRateInHz, format,
                                          D3DSCANLINEORDERING_PROGRESSIVE};
      if (l.compositionMode != 1 && EnableDesktopComposition(0) == 0) GLog("Desktop Window Manager を無効にしました\n");
    }
  }
  if (l.multiSampleType != 0) {
    int type = l.multiSampleType, quality = l.multiSampleQuality;
    // The choice depends on the back buffer format, so it has to wait until the format is known.
    // The type and quality are stored back because the Z buffer and the sub back buffer are
    // created with them and must match the back buffer.
    G_D3D_ChooseMultiSample(pp.BackBufferFormat, &type, &quality, 0);
    l.multiSampleType = type, l.multiSampleQuality = quality;
    pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(type);
    pp.MultiSampleQuality = static_cast<DWORD>(quality);
  } else {
    l.multiSampleQuality = 0;
  }

  DWORD extra = (l.multithreaded ? D3DCREATE_MULTITHREADED : 0) | (EngineLink().fpuPreserve ? D3DCREATE_FPU_PRESERVE : 0);
  if (l.forceSoftwareVertexProcessing) {
    l.hardwareVertexProcessing = 0;
  } else {
    // The low 16 bits hold the version as major and minor bytes, so 3.0 reads as 0x300 and passes
    // the 0x200 test. Both shader kinds must reach 2.0, or vertices are processed in software.
    l.hardwareVertexProcessing =
        ((caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200) ? 1 : 0;
  }
  if (o.direct3DEx != nullptr) {
    GLog("IDirect3DDevice9Ex オブジェクトを取得します.... ");
    if (CreateDeviceObject(true, &pp, extra) != 0) {
      // This flag makes the next G_D3D_CreateDirect3D skip the extended interface. Without it, the
      // retry that -2 asks for would repeat the same failure for ever.
      l.extendedCreationFailed = 1;
      GLog("Direct3DDevice9Ex の作成に失敗しました\n");
      return -2;
    }
    // Limits the driver to one queued frame, which keeps the delay between input and picture
    // short.
    o.deviceEx->SetMaximumFrameLatency(1);
  } else {
    GLog("IDirect3DDevice9 オブジェクトを取得します.... ");
    if (CreateDeviceObject(false, &pp, extra) != 0) return GLog("Direct3DDevice9 の作成に失敗しました\n");
  }
  IDirect3DDevice9* dev = o.device;

  G_D3D_MeasureRefreshInterval();
  DeviceStateCache& cache = StateCache();
  // A new device has no shader or declaration bound, so values remembered from the previous one
  // must go.
  cache.vertexShader = cache.pixelShader = cache.vertexDeclaration = nullptr;
  cache.fvf = 0;
  dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  const GraphicsEngineLink& e = EngineLink();
  // D3DCOLOR_XRGB sets alpha to 255 and the mask removes it: 16, 32, 48 gives 0xFF102030 and then
  // 0x00102030.
  D3DCOLOR background = D3DCOLOR_XRGB(e.backgroundRed & 0xFF, e.backgroundGreen & 0xFF, e.backgroundBlue & 0xFF) & 0xFFFFFFu;
  for (int i = 0; i < 4; ++i) {
    // The clear is repeated before each Present because the discard swap effect leaves the back
    // buffer's contents undefined afterwards.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
    dev->Present(nullptr, nullptr, MainWindow(), nullptr);
  }
  // Both calls add a reference, so these pointers have to be released before the device can really
  // go away.
  dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &o.backBuffer);
  dev->GetSwapChain(0, &o.swapChain);
  GLog("成功\n");

  // The earlier query described the adapter; this one describes the device that was actually
  // created, and the flags below come from it.
  dev->GetDeviceCaps(&o.caps);
  const D3DCAPS9& c = o.caps;
  l.stageTempCap = (c.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
  l.reverseSubtractCap = (c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
  l.vertexShader20 = (c.VertexShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
  l.pixelShader20 = (c.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
  l.pow2OnlyCap = (c.TextureCaps & D3DPTEXTURECAPS_POW2) ? 1 : 0;
  l.conditionalNonPow2Cap = (c.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
  // A driver that reports 0 is taken to support 256, so later size checks never work with a zero
  // limit.
  l.maxTextureWidth = c.MaxTextureWidth == 0 ? 256 : static_cast<int>(c.MaxTextureWidth);
  l.maxTextureHeight = c.MaxTextureHeight == 0 ? 256 : static_cast<int>(c.MaxTextureHeight);
  // The smaller side serves as the limit for both directions: 8192 x 4096 gives 4096.
  l.textureSizeLimit = l.maxTextureWidth < l.maxTextureHeight ? l.maxTextureWidth : l.maxTextureHeight;
  // The valid material sources are 0 to 2, so 255 matches none of them and cannot pass for a
  // setting the device already has.
  cache.diffuseMaterialSource = cache.specularMaterialSource = 255;

  D3DADAPTER_IDENTIFIER9 id{};
  o.direct3D->GetAdapterIdentifier(0, 0, &id);
  GLogFormat("Driver:%s  Description:%s", id.Driver, id.Description);

  // The format is read back from the surface itself. If there is no back buffer, desc stays
  // zeroed, the name lookup returns null and creation fails here.
  D3DSURFACE_DESC desc{};
  if (o.backBuffer != nullptr) o.backBuffer->GetDesc(&desc);
  l.screenFormat = static_cast<uint32_t>(desc.Format);
  const char* name = ScreenFormatName(desc.Format);
  if (name == nullptr || GetColorFormatForD3DFormat(l.screenFormat) == nullptr)
    // No pixel description for this back buffer: the software renderer takes over.
    return GLogFormat("バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format));
  GLogFormat("画面のフォーマットは %s です", name);

  struct ZCandidate {
    D3DFORMAT format;
    const char* name;
  } zList[] = {{D3DFMT_D16, "D3DFMT_D16"}, {D3DFMT_D24X8, "D3DFMT_D24X8"}, {D3DFMT_D32, "D3DFMT_D32"}};
  // Slot 18 holds the Z buffer format that G_D3D_CreateZBuffer reads. The first candidate that
  // works with the screen format wins, so D16 is preferred, and 0 after the loop means none did.
  l.formatTable[18] = 0;
  for (const ZCandidate& z : zList) {
    if (o.direct3D->CheckDepthStencilMatch(Adapter(), D3DDEVTYPE_HAL, desc.Format, desc.Format, z.format) == D3D_OK) {
      l.formatTable[18] = static_cast<uint32_t>(z.format);
      GLogFormat("Ｚバッファのフォーマットは %s です", z.name);
      break;
    }
  }
  if (l.formatTable[18] == 0) return GLog("使用できる Zバッファフォーマットが見つかりませんでした\n");
  if (G_D3D_FillFormatTable(l.screenFormat, sys.colorBits, CheckTextureFormat, o.direct3D) != 0) return -1;

  GLogFormat("最大テクスチャサイズ　幅:%d 高さ:%d", l.maxTextureWidth, l.maxTextureHeight);
  GLogFormat("テクスチャステージテンポラリレジスタ：%s", l.stageTempCap ? "使用可" : "使用不可");
  GLogFormat("減算合成のハードウェア対応：%s", l.reverseSubtractCap ? "ネイティブ" : "エミュレート");
  GLogFormat("頂点シェーダーバージョンコード：%x", static_cast<unsigned>(c.VertexShaderVersion & 0xFFFF));
  GLogFormat("ピクセルシェーダーバージョンコード：%x", static_cast<unsigned>(c.PixelShaderVersion & 0xFFFF));
  BackBufferLockTest();
  return 0;
}

// Needs the device and the format in slot 18, and replaces an earlier Z buffer. The shared pointer
// is cleared first, so a failure leaves no reference to the released surface.
int G_D3D_CreateZBuffer() {
  D3DObjects& o = g_objects;
  if (o.device == nullptr) return -1;
  ReleaseAndClear(&o.zBuffer);
  G_D3D_SetScreenZBuffer(nullptr);
  GLog("Ｚバッファを作成します.... ");
  // Sides are rounded up to powers of two: 640 x 480 gives 1024 x 512. The result covers the
  // screen, as a depth surface must cover its render target. The 64-bit values let the rounded
  // sides be compared with the limit before they are narrowed to int.
  const int64_t w = PowerOfTwoAtLeast(GraphicsSystem().screenWidth), h = PowerOfTwoAtLeast(GraphicsSystem().screenHeight);
  if (w > kMaxScreenSide || h > kMaxScreenSide) return GLog("Ｚバッファの作成に失敗しました\n");
  D3DLayer().zBufferWidth = static_cast<int>(w), D3DLayer().zBufferHeight = static_cast<int>(h);
  if (FAILED(o.device->CreateDepthStencilSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                                 static_cast<D3DFORMAT>(D3DLayer().formatTable[18]),
                                                 static_cast<D3DMULTISAMPLE_TYPE>(D3DLayer().multiSampleType),
                                                 static_cast<DWORD>(D3DLayer().multiSampleQuality), TRUE, &o.zBuffer, nullptr)))
    return GLog("Ｚバッファの作成に失敗しました\n");
  o.device->SetDepthStencilSurface(o.zBuffer);
  o.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  G_D3D_SetScreenZBuffer(o.zBuffer);
  GLog("成功\n");
  return 0;
}

// Creates a render target with the size, format and multisampling of the screen. The published
// pointer is nulled before the attempt, so it never names the old surface after a failure.
int G_D3D_SetupSubBackBuffer() {
  D3DObjects& o = g_objects;
  if (o.device == nullptr) return -1;
  ReleaseAndClear(&o.subBackBuffer);
  ScreenSurfaces().subBackBuffer = nullptr;
  if (FAILED(o.device->CreateRenderTarget(static_cast<UINT>(GraphicsSystem().screenWidth),
                                          static_cast<UINT>(GraphicsSystem().screenHeight),
                                          static_cast<D3DFORMAT>(D3DLayer().screenFormat),
                                          static_cast<D3DMULTISAMPLE_TYPE>(D3DLayer().multiSampleType),
                                          static_cast<DWORD>(D3DLayer().multiSampleQuality), FALSE, &o.subBackBuffer, nullptr)))
    return GLog("サブバックバッファの作成に失敗しました\n");
  ScreenSurfaces().subBackBuffer = o.subBackBuffer;
  return 0;
}

// Shaders are used only if both kinds reach 2.0 and the archive and objects load. Any failure just
// clears shadersOn, and the function still returns 0, so missing shaders do not stop the device
// from starting.
int G_D3D_CreateBuiltinShaders() {
  G_D3D_ReleaseBuiltinShaderObjects();
  D3DLayerFlags& l = D3DLayer();
  l.shadersOn = 0;
  if (l.vertexShader20 && l.pixelShader20) {
    l.shadersOn = 1;
    if (!LoadBuiltinShaderArchive()) {
      GLog("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
      l.shadersOn = 0;
    } else if (G_D3D_CreateBuiltinShaderObjects() != 0) {
      l.shadersOn = 0;
    }
  }
  GLog(l.shadersOn ? "プログラマブルシェーダーを使用します\n" : "プログラマブルシェーダーを使用しません\n");
  G_D3D_WriteConstantRegisterZero();
  return 0;
}

// Returns 300 when both shader kinds reach 3.0, 200 otherwise, and 0 without a Direct3D object or
// when the device runs with shaders off. Before a device exists, the adapter's capabilities alone
// decide.
int G_D3D_GetShaderModel() {
  D3DObjects& o = g_objects;
  if (o.device != nullptr && !D3DLayer().shadersOn) return 0;
  if (o.direct3D == nullptr) return 0;
  D3DCAPS9 caps{};
  o.direct3D->GetDeviceCaps(Adapter(), D3DDEVTYPE_HAL, &caps);
  return ((caps.VertexShaderVersion & 0xFFFF) >= 0x300 && (caps.PixelShaderVersion & 0xFFFF) >= 0x300) ? 300 : 200;
}

// Raises a colour to full brightness while keeping its hue and saturation. For 200, 100, 50 the
// saturation s is 150 * 255 / 200 = 191, and the channels become 255, 128 and 64. Divisions
// truncate, so results can be off by one from exact scaling.
void ComputeMaxBrightnessColor(int r, int g, int b, int* outR, int* outG, int* outB) {
  r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
  int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
  // Greys and black give white. The early return also keeps mx - mn, a divisor below, from being
  // 0.
  if (r + g + b == 0 || mx == mn) {
    *outR = *outG = *outB = 255;
    return;
  }
  int s = (mx - mn) * 255 / mx;
  auto channel = [&](int c) { return 255 - s * (255 - (c - mn) * 255 / (mx - mn)) / 255; };
  *outR = channel(r), *outG = channel(g), *outB = channel(b);
}

// Coordinates stand for red, green and blue at half scale. The texel at 100, 50, 25 is computed
// from 200, 100, 50 and comes out as 0xFFFF8040.
uint32_t BrightnessVolumeTexel(int x, int y, int z) {
  // The darkest corner has no reliable hue: it maps to white.
  if (x < 8 && y < 8 && z < 8) return 0xFFFFFFFFu;
  int r, g, b;
  ComputeMaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Both pitches are in bytes and come from the lock, since rows and slices may be padded. The
// address is therefore built on a char pointer before the cast to texels.
void FillBrightnessVolume(void* bits, int rowPitch, int slicePitch) {
  for (int z = 0; z < kBrightnessVolumeSize; ++z)
    for (int y = 0; y < kBrightnessVolumeSize; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(bits) + static_cast<size_t>(z) * slicePitch +
                                              static_cast<size_t>(y) * rowPitch);
      for (int x = 0; x < kBrightnessVolumeSize; ++x) row[x] = BrightnessVolumeTexel(x, y, z);
    }
}

// Shared exit for a failed volume: it drops the twin if there is one and the volume itself, so
// brightnessVolume is null again. A null line means the cause has already been logged.
static int FailBrightnessVolume(IDirect3DVolumeTexture9* twin, const char* line) {
  if (twin != nullptr) twin->Release();
  ReleaseAndClear(&g_objects.brightnessVolume);
  return line != nullptr ? GLog(line) : -1;
}

// The system-memory twin the volume is uploaded from, filled with the texels.
int G_D3D_MakeBrightnessVolumeTwin(IDirect3DVolumeTexture9** out) {
  *out = nullptr;
  D3DObjects& o = g_objects;
  // On success the caller owns the twin and must release it. On every failure *out stays null and
  // nothing is left allocated.
  if (o.device == nullptr) return -1;
  const UINT n = kBrightnessVolumeSize;
  IDirect3DVolumeTexture9* twin = nullptr;
  if (FAILED(o.device->CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &twin, nullptr)))
    return GLog("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
  D3DLOCKED_BOX box{};
  if (FAILED(twin->LockBox(0, &box, nullptr, 0))) {
    twin->Release();
    return GLog("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
  }
  FillBrightnessVolume(box.pBits, box.RowPitch, box.SlicePitch);
  twin->UnlockBox(0);
  *out = twin;
  return 0;
}

// The volume lives in the default pool, where it cannot be locked for writing, so the texels go
// into a system-memory twin and UpdateTexture copies them across. The twin is released whether or
// not the copy worked.
int G_D3D_CreateBrightnessVolume() {
  D3DObjects& o = g_objects;
  if (o.device == nullptr) return -1;
  ReleaseAndClear(&o.brightnessVolume);
  const UINT n = kBrightnessVolumeSize;
  if (FAILED(o.device->CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &o.brightnessVolume, nullptr))) {
    o.brightnessVolume = nullptr;
    return GLog("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
  }
  IDirect3DVolumeTexture9* twin = nullptr;
  if (G_D3D_MakeBrightnessVolumeTwin(&twin) != 0) return FailBrightnessVolume(nullptr, nullptr);
  const HRESULT hr = o.device->UpdateTexture(twin, o.brightnessVolume);
  twin->Release();
  if (FAILED(hr)) {
    ReleaseAndClear(&o.brightnessVolume);
    return -1;
  }
  return 0;
}

// Made when first asked for: nothing in the engine binds it, and the driver keeps a
// large buffer for any volume texture, so a device start makes none.
IDirect3DVolumeTexture9* G_D3D_BrightnessVolume() {
  // A failed creation leaves the pointer null, so the next call tries again. With shaders off, the
  // result stays null unless a volume already exists.
  if (g_objects.brightnessVolume == nullptr && D3DLayer().shadersOn) G_D3D_CreateBrightnessVolume();
  return g_objects.brightnessVolume;
}

// The device lets go of the current shaders before their objects are released.
static int DetachShadersFromDevice() {
  D3DObjects& o = g_objects;
  if (o.device == nullptr) return 0;
  o.device->SetVertexShader(nullptr);
  o.device->SetPixelShader(nullptr);
  // The cached pointers are cleared together with the device's, so the cache does not go on naming
  // shaders that are about to be destroyed.
  StateCache().vertexShader = nullptr;
  StateCache().pixelShader = nullptr;
  StateCache().vertexDeclaration = nullptr;
  return 0;
}

// Does nothing without a device, so it has to run before ReleaseDevice; the same holds for the
// shader release below.
int G_D3D_ReleaseVertexDeclarations() {
  if (g_objects.device == nullptr) return 0;
  DetachShadersFromDevice();
  G_D3D_DestroyVertexDeclarations();
  return 0;
}

int G_D3D_ReleaseBuiltinShaderObjects() {
  if (g_objects.device == nullptr) return 0;
  DetachShadersFromDevice();
  G_D3D_DestroyBuiltinShaderObjects();
  return 0;
}

// Tears the renderer down in dependency order: model buffers, declarations and shaders, then
// surfaces, device, Direct3D and DirectDraw, and finally the DLL whose code those objects run.
// Steps skip what does not exist, so it also works after a partial start.
int G_D3D_ReleaseAll() {
  D3DObjects& o = g_objects;
  ReleaseAllModelBuffers();
  G_D3D_ReleaseVertexDeclarations();
  G_D3D_ReleaseBuiltinShaderObjects();
  // The mode is put back here when it was changed outside Direct3D, on the software path or under
  // emulation. An exclusive full-screen device restores the desktop by itself when it is released.
  if (!EngineLink().windowMode &&
      (!GraphicsSystem().direct3DInUse || (VistaOrLater() && (D3DLayer().emulation320 || Settings().emulation320))))
    ChangeDisplaySettingsA(nullptr, 0);
  // The shared pointers are cleared before the surfaces are released, so no other code finds a
  // freed surface through them.
  G_D3D_SetScreenZBuffer(nullptr);
  ScreenSurfaces().backBuffer = ScreenSurfaces().subBackBuffer = nullptr;
  StateCache().renderTarget = nullptr;
  ReleaseAndClear(&o.zBuffer);
  ReleaseAndClear(&o.subBackBuffer);
  ReleaseAndClear(&o.backBuffer);
  ReleaseAndClear(&o.swapChain);
  ReleaseAndClear(&o.brightnessVolume);
  ReleaseDevice("Direct3DDevice9 の解放 3\n");
  if (o.direct3D != nullptr) {
    o.finalDirect3DRefs = o.direct3D->Release();
    o.direct3D = nullptr;
  }
  o.direct3DEx = nullptr;
  ReleaseAndClear(&o.directDraw);
  // The display modes are listed again at the next start: the restart may follow a change
  // of the display.
  ReleaseDisplayModeList();
  if (o.module != nullptr) {
    GLog("Direct3D9 DLL の解放 4\n");
    FreeLibrary(o.module);
    o.module = nullptr;
  }
  // Direct3D stays in use: the renderer was chosen at start, and a full-screen
  // deactivation's release is followed by a recovery that makes the device again.
  return 0;
}

namespace {
// Direct3D, the device, its Z buffer and the built-in objects; false (with whatever a
// failed creation left behind gone, the device's own surfaces included) when any of
// them cannot be made.
bool MakeDirect3DDevice() {
  D3DObjects& o = g_objects;
  GraphicsSystemState& sys = GraphicsSystem();
  // Runs at most twice: -2 needs the extended interface, and the first -2 turns that off for the
  // next round.
  for (;;) {
    if (G_D3D_CreateDirect3D() != 0) break;
    int r = G_D3D_CreateDevice();
    if (r == -2) continue;
    if (r != 0) break;
    if (G_D3D_CreateZBuffer() != 0) break;
    // From here on the attempt counts as successful. The flag, the back buffer pointer and the
    // call table are set before the built-in shaders are made, and shader trouble no longer
    // changes the result.
    sys.direct3DInUse = 1;
    ScreenSurfaces().backBuffer = o.backBuffer;
    G_D3D_InstallDeviceTable(o.device);
    G_D3D_CreateBuiltinShaders();
    if (D3DLayer().shadersOn) {
      G_D3D_CreateVertexDeclarations();
    }
    return true;
  }
  // Surfaces go before the device, because they hold references to it. Nothing has been published
  // in ScreenSurfaces yet on this path apart from the Z buffer, which is withdrawn here.
  ReleaseAndClear(&o.zBuffer);
  G_D3D_SetScreenZBuffer(nullptr);
  ReleaseAndClear(&o.backBuffer);
  ReleaseAndClear(&o.swapChain);
  ReleaseDevice("Direct3DDevice9 の解放 2\n");
  ReleaseAndClear(&o.direct3D);
  o.direct3DEx = nullptr;
  return false;
}
}  // namespace

// Returns 0 both with a device and with the software path ready, so callers must look at
// direct3DInUse to tell them apart. On -1 the DLL and the DirectDraw object have been released
// again.
int G_D3D_StartDevice() {
  D3DObjects& o = g_objects;
  GraphicsSystemState& sys = GraphicsSystem();
  SetMatrixMathScreenSize(sys.screenWidth, sys.screenHeight);
  ScreenSurfaces().armFrontScreenTimer = ArmFrontScreenTimer;
  o.module = Refused(D3DStartStep::kLibrary) ? nullptr : LoadLibraryA("d3d9.dll");
  if (o.module == nullptr) return GLog("d3d9.dll の読み込みに失敗しました\n");
  if (G_D3D_CreateDirectDraw() < 0) {
    GLog("Direct3D9 DLL の解放 3\n");
    FreeLibrary(o.module);
    o.module = nullptr;
    return -1;
  }
  sys.direct3DInUse = 0;
  if (!sys.hardwareDrawingOff) {
    bool tryDevice = true;
    // Under emulation the device is windowed, so the display mode has to be changed before it is
    // created. If that fails, no device is tried.
    if (!EngineLink().windowMode && VistaOrLater() && (D3DLayer().emulation320 || Settings().emulation320))
      tryDevice = ChangeDisplayMode() == 0;
    if (tryDevice && MakeDirect3DDevice()) return 0;
  }
  // Without a device, a full-screen program still needs its display mode for the software path; in
  // a window, no change is needed.
  if (!EngineLink().windowMode && ChangeDisplayMode() < 0) {
    // Nothing can show a picture: unload what this start loaded.
    ReleaseAndClear(&o.directDraw);
    FreeLibrary(o.module);
    o.module = nullptr;
    return -1;
  }
  G_D3D_MeasureRefreshInterval();
  return 0;
}

// Tries again to get a device after a start that ended on the software path. It returns 0 if one
// is in use afterwards and -1 otherwise, including when hardware drawing is switched off.
int G_D3D_RetryDevice() {
  GraphicsSystemState& sys = GraphicsSystem();
  if (sys.direct3DInUse) return 0;
  if (sys.hardwareDrawingOff) return -1;
  // The start that found no device left the layer up without one (d3d9.dll loaded, the
  // screen on the software path). One that failed before it (no DLL, no DirectDraw
  // object, no display mode) left nothing up: the whole start again.
  if (g_objects.module == nullptr) return G_D3D_StartDevice() == 0 && sys.direct3DInUse ? 0 : -1;
  return MakeDirect3DDevice() ? 0 : -1;
}

// The texture-call table over the current Direct3D 9 device.
#include <cstring>

#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_calls.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_calls.h"

namespace {

// The context is the device pointer that G_D3D_BackendTextureCalls stores in the table.
IDirect3DDevice9* Dev(void* ctx) { return static_cast<IDirect3DDevice9*>(ctx); }
int Ok(HRESULT hr) { return SUCCEEDED(hr) ? 0 : -1; }
IDirect3DTexture9* Tex(void* t) { return static_cast<IDirect3DTexture9*>(t); }
IDirect3DSurface9* Surf(void* s) { return static_cast<IDirect3DSurface9*>(s); }

// Any value other than the two named pools falls through to the default pool.
D3DPOOL PoolOf(int pool) {
  return pool == kPoolManaged ? D3DPOOL_MANAGED : pool == kPoolSystemMem ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT;
}

// Rows are copied one at a time because the locked pitch may be wider than the row's bytes and the
// caller's pitch may differ from both.
int CopyRows(const D3DLOCKED_RECT& locked, int rows, int rowBytes, void* out, int outPitch) {
  for (int y = 0; y < rows; ++y)
    std::memcpy(static_cast<char*>(out) + static_cast<size_t>(y) * outPitch,
                static_cast<const char*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, static_cast<size_t>(rowBytes));
  return 0;
}

// The rectangle must not be null, since the copy size comes from it. The lock returns a pointer to
// the rectangle's own top-left pixel, so the copy starts at row 0: a rectangle from (10, 5) to
// (30, 15) at 4 bytes copies 10 rows of 80 bytes.
int ReadLockable(IDirect3DSurface9* s, const RECT* rect, void* out, int outPitch, int bytes) {
  D3DLOCKED_RECT locked{};
  if (FAILED(s->LockRect(&locked, rect, D3DLOCK_READONLY))) return -1;
  CopyRows(locked, rect->bottom - rect->top, (rect->right - rect->left) * bytes, out, outPitch);
  s->UnlockRect();
  return 0;
}

// Default-pool surfaces cannot be locked: copy through a render target into system memory.
int ReadSurface(void* ctx, void* surface, const RECT* rect, void* out, int outPitch, int bytes) {
  IDirect3DSurface9* s = Surf(surface);
  D3DSURFACE_DESC desc{};
  if (FAILED(s->GetDesc(&desc))) return -1;
  if (desc.Pool != D3DPOOL_DEFAULT) return ReadLockable(s, rect, out, outPitch, bytes);
  const UINT w = static_cast<UINT>(rect->right - rect->left), h = static_cast<UINT>(rect->bottom - rect->top);
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* sys = nullptr;
  int result = -1;
  // The target and the system-memory surface share size and format because GetRenderTargetData
  // demands it. The chain stops at the first failure, and the releases below then free only what
  // was created.
  if (SUCCEEDED(Dev(ctx)->CreateRenderTarget(w, h, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr)) &&
      SUCCEEDED(Dev(ctx)->CreateOffscreenPlainSurface(w, h, desc.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)) &&
      SUCCEEDED(Dev(ctx)->StretchRect(s, rect, rt, nullptr, D3DTEXF_POINT)) &&
      SUCCEEDED(Dev(ctx)->GetRenderTargetData(rt, sys))) {
    // The copy holds just the wanted rectangle, so the read starts at its origin and not at the
    // position in the source.
    RECT all{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    result = ReadLockable(sys, &all, out, outPitch, bytes);
  }
  if (rt) rt->Release();
  if (sys) sys->Release();
  return result;
}

TextureCallTable MakeTable() {
  // The table starts zeroed; the context and the two device flags stay so until
  // G_D3D_BackendTextureCalls fills them in. The entries are lambdas without captures, so they
  // convert to plain function pointers and must get the device through their first argument.
  TextureCallTable t{};
  // As in the other create entries, the output is written on failure too, from a local that starts
  // as null.
  t.createTexture = [](void* c, int w, int h, int levels, uint32_t usage, uint32_t format, int pool, void** out) {
    IDirect3DTexture9* tex = nullptr;
    HRESULT hr = Dev(c)->CreateTexture(static_cast<UINT>(w), static_cast<UINT>(h), static_cast<UINT>(levels), usage,
                                       static_cast<D3DFORMAT>(format), PoolOf(pool), &tex, nullptr);
    *out = tex;
    return Ok(hr);
  };
  t.getSurfaceLevel = [](void*, void* tex, int level, void** out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Tex(tex)->GetSurfaceLevel(static_cast<UINT>(level), &s);
    *out = s;
    return Ok(hr);
  };
  t.lockTexture = [](void*, void* tex, int level, const RECT* rect, uint32_t flags, void** bits, int* pitch) {
    D3DSURFACE_DESC desc{};
    Tex(tex)->GetLevelDesc(static_cast<UINT>(level), &desc);
    // A system-memory texture marks only the locked rectangle dirty, so the later
    // update copies that part and not stale pixels of an earlier use.
    if (desc.Pool == D3DPOOL_SYSTEMMEM && level == 0 && rect != nullptr) {
      // The lock is told to leave the dirty region alone, and the rectangle is added by hand
      // instead. AddDirtyRect takes no level and speaks of level 0, hence the level test above.
      flags |= D3DLOCK_NO_DIRTY_UPDATE;
      Tex(tex)->AddDirtyRect(rect);
    }
    // The zeroed struct gives the caller null bits and a pitch of 0 when the lock fails without
    // filling it.
    D3DLOCKED_RECT locked{};
    HRESULT hr = Tex(tex)->LockRect(static_cast<UINT>(level), &locked, rect, flags);
    *bits = locked.pBits;
    *pitch = locked.Pitch;
    return Ok(hr);
  };
  t.unlockTexture = [](void*, void* tex, int level) { return Ok(Tex(tex)->UnlockRect(static_cast<UINT>(level))); };
  t.updateTexture = [](void* c, void* src, void* dst) { return Ok(Dev(c)->UpdateTexture(Tex(src), Tex(dst))); };
  t.colorFill = [](void* c, void* s, const RECT* r, uint32_t color) { return Ok(Dev(c)->ColorFill(Surf(s), r, color)); };
  t.createRenderTarget = [](void* c, int w, int h, uint32_t format, int type, int quality, void** out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Dev(c)->CreateRenderTarget(static_cast<UINT>(w), static_cast<UINT>(h), static_cast<D3DFORMAT>(format),
                                            static_cast<D3DMULTISAMPLE_TYPE>(type), static_cast<DWORD>(quality), FALSE, &s,
                                            nullptr);
    *out = s;
    return Ok(hr);
  };
  t.createDepthSurface = [](void* c, int w, int h, uint32_t format, int type, int quality, void** out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Dev(c)->CreateDepthStencilSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                                   static_cast<D3DFORMAT>(format), static_cast<D3DMULTISAMPLE_TYPE>(type),
                                                   static_cast<DWORD>(quality), FALSE, &s, nullptr);
    *out = s;
    return Ok(hr);
  };
  // System memory makes this surface lockable and usable as the source of updateSurface or the
  // destination of getRenderTargetData.
  t.createOffscreenSurface = [](void* c, int w, int h, uint32_t format, void** out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Dev(c)->CreateOffscreenPlainSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                                     static_cast<D3DFORMAT>(format), D3DPOOL_SYSTEMMEM, &s, nullptr);
    *out = s;
    return Ok(hr);
  };
  t.lockSurface = [](void*, void* s, const RECT* r, uint32_t flags, void** bits, int* pitch) {
    D3DLOCKED_RECT locked{};
    HRESULT hr = Surf(s)->LockRect(&locked, r, flags);
    *bits = locked.pBits;
    *pitch = locked.Pitch;
    return Ok(hr);
  };
  t.unlockSurface = [](void*, void* s) { return Ok(Surf(s)->UnlockRect()); };
  // The device wants a system-memory source and a default-pool destination here. The point is the
  // destination's top-left corner; the size comes from the source rectangle.
  t.updateSurface = [](void* c, void* src, const RECT* r, void* dst, int x, int y) {
    POINT p{x, y};
    return Ok(Dev(c)->UpdateSurface(Surf(src), r, Surf(dst), &p));
  };
  t.getRenderTargetData = [](void* c, void* rt, void* dst) { return Ok(Dev(c)->GetRenderTargetData(Surf(rt), Surf(dst))); };
  t.readSurface = ReadSurface;
  t.chooseMultiSample = [](void*, uint32_t format, int* type, int* quality, int loaderThread) {
    return G_D3D_ChooseMultiSample(static_cast<int>(format), type, quality, loaderThread);
  };
  // A nonzero kind makes an index buffer, and format is then the index format. Kind 0 makes a
  // vertex buffer, and the same argument is passed on as its vertex format flags.
  t.createBuffer = [](void* c, int kind, uint32_t length, uint32_t usage, uint32_t format, int pool, void** out) {
    HRESULT hr;
    if (kind) {
      IDirect3DIndexBuffer9* b = nullptr;
      hr = Dev(c)->CreateIndexBuffer(length, usage, static_cast<D3DFORMAT>(format), PoolOf(pool), &b, nullptr);
      *out = b;
    } else {
      IDirect3DVertexBuffer9* b = nullptr;
      hr = Dev(c)->CreateVertexBuffer(length, usage, format, PoolOf(pool), &b, nullptr);
      *out = b;
    }
    return Ok(hr);
  };
  t.lockBuffer = [](void*, void* buffer, uint32_t offset, uint32_t size, void** data, uint32_t flags) {
    // Both buffer kinds lock alike; the resource type says which interface it is.
    auto* resource = static_cast<IDirect3DResource9*>(buffer);
    // The buffer arrives as an untyped pointer. Both interfaces derive from IDirect3DResource9, so
    // its type can be asked before choosing the cast.
    if (resource->GetType() == D3DRTYPE_INDEXBUFFER)
      return Ok(static_cast<IDirect3DIndexBuffer9*>(buffer)->Lock(offset, size, data, flags));
    return Ok(static_cast<IDirect3DVertexBuffer9*>(buffer)->Lock(offset, size, data, flags));
  };
  t.unlockBuffer = [](void*, void* buffer) {
    auto* resource = static_cast<IDirect3DResource9*>(buffer);
    if (resource->GetType() == D3DRTYPE_INDEXBUFFER) return Ok(static_cast<IDirect3DIndexBuffer9*>(buffer)->Unlock());
    return Ok(static_cast<IDirect3DVertexBuffer9*>(buffer)->Unlock());
  };
  // The result is the reference count that remains, not a 0 or -1 status as in the other entries.
  t.release = [](void*, void* o) -> uint32_t { return static_cast<IUnknown*>(o)->Release(); };
  // The surface lies in the default pool, unlike that of createOffscreenSurface, because
  // copyYuvRect uses it as a StretchRect source and that call needs default-pool surfaces.
  t.createYuvSurface = [](void* c, int w, int h, uint32_t fourcc, void** out) {
    IDirect3DSurface9* s = nullptr;
    HRESULT hr = Dev(c)->CreateOffscreenPlainSurface(static_cast<UINT>(w), static_cast<UINT>(h),
                                                     static_cast<D3DFORMAT>(fourcc), D3DPOOL_DEFAULT, &s, nullptr);
    *out = s;
    return Ok(hr);
  };
  t.copyYuvRect = [](void* c, void* src, const RECT* r, void* dst, int x, int y) {
    // The target has the source's size, so nothing is scaled: (16, 0)-(48, 16) copied to (100, 50)
    // fills (100, 50)-(132, 66). The source rectangle must not be null.
    const RECT to{x, y, x + (r->right - r->left), y + (r->bottom - r->top)};
    return Ok(Dev(c)->StretchRect(Surf(src), r, Surf(dst), &to, D3DTEXF_NONE));
  };
  return t;
}

// One table serves all callers, so a pointer handed out earlier sees later changes of the context.
TextureCallTable g_table = MakeTable();

}  // namespace

// Type and quality go in as the wish and come out lowered to what the adapter reports. The result
// is 0 on the direct path even when multisampling ends up off; the caller must look at type, where
// 0 means none.
int G_D3D_ChooseMultiSample(int format, int* type, int* quality, int loaderThread) {
  // The repeated call passes 0 as its last argument, so it takes the direct path below and does
  // not hand itself over again.
  if (loaderThread) return G_D3D_RunOnMainThread<int, int*, int*, int>(&G_D3D_ChooseMultiSample, format, type, quality, 0);
  IDirect3D9* d3d = D3DObj().direct3D;
  // Without the Direct3D object nothing can be asked, and the wish is left unchanged.
  if (d3d == nullptr) return 0;
  BOOL windowed = EngineLink().windowMode ? TRUE : FALSE;
  DWORD colorLevels = 0, depthLevels = 0;
  // Steps down one type at a time until the colour format supports it: a wish of 8 where 4 is the
  // highest supported tries 8, 7, 6, 5 and then 4.
  while (*type > 0 && FAILED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, static_cast<D3DFORMAT>(format), windowed,
                                                              static_cast<D3DMULTISAMPLE_TYPE>(*type), &colorLevels)))
    --*type;
  if (*type <= 0) {
    *type = 0;
    *quality = 0;
    return 0;
  }
  // The depth check goes on from the type the colour check reached, so it can only lower it
  // further.
  while (*type > 0 && FAILED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_D16, windowed,
                                                              static_cast<D3DMULTISAMPLE_TYPE>(*type), &depthLevels)))
    --*type;
  if (*type <= 0) {
    *type = 0;
    *quality = 0;
    return 0;
  }
  // The device reports a number of levels, while a valid quality runs from 0 to that number less
  // one. With 4 colour and 2 depth levels the limit is 1, so a quality of 3 becomes 1 and 0 stays
  // 0.
  int levels = static_cast<int>(colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
  if (*quality > levels) *quality = levels < 0 ? 0 : levels;
  return 0;
}

// Returns null without a device. The context and flags are refreshed only here, so this must be
// called again after the device is replaced, before the table is used.
const TextureCallTable* G_D3D_BackendTextureCalls() {
  const D3DObjects& o = D3DObj();
  if (o.device == nullptr) return nullptr;
  g_table.context = o.device;
  g_table.extendedDevice = o.deviceEx != nullptr ? 1 : 0;
  g_table.squareOnly = (o.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? 1 : 0;
  return &g_table;
}

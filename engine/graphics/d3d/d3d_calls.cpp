// The Direct3D 9 layer's objects, and the device-call table over IDirect3DDevice9: the
// one place the pure device-state code reaches the device.
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/device_calls.h"

namespace {
// The one set of Direct3D pointers, reached through D3DObj by the device code as well. Value
// initialisation makes each pointer null, and null is how the release and create code tells that
// an object does not exist.
D3DObjects g_objects{};
}  // namespace

D3DObjects& D3DObj() { return g_objects; }

namespace {

IDirect3DDevice9* Dev(void* ctx) { return static_cast<IDirect3DDevice9*>(ctx); }
// Folds an HRESULT into the table's convention of 0 for success and -1 for failure. Success codes
// other than S_OK, such as S_FALSE, also give 0.
int Ok(HRESULT hr) { return SUCCEEDED(hr) ? 0 : -1; }

// The entries below cast pointers to these structures instead of copying fields. The asserts catch
// a changed size but not two swapped fields of equal size, so the field order must be kept by
// hand.
static_assert(sizeof(DeviceLight) == sizeof(D3DLIGHT9), "light layout");
static_assert(sizeof(DeviceMaterial) == sizeof(D3DMATERIAL9), "material layout");
static_assert(sizeof(DeviceViewport) == sizeof(D3DVIEWPORT9), "viewport layout");
static_assert(sizeof(Matrix44) == sizeof(D3DMATRIX), "matrix layout");

DeviceCallTable MakeTable() {
  DeviceCallTable t{};
  // The lambdas capture nothing, so they convert to plain function pointers. The device comes in
  // as the first argument, which is the table's context.
  t.setRenderState = [](void* c, uint32_t s, uint32_t v) {
    return Ok(Dev(c)->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), v));
  };
  t.setSamplerState = [](void* c, uint32_t st, uint32_t ty, uint32_t v) {
    return Ok(Dev(c)->SetSamplerState(st, static_cast<D3DSAMPLERSTATETYPE>(ty), v));
  };
  t.setTextureStageState = [](void* c, uint32_t st, uint32_t ty, uint32_t v) {
    return Ok(Dev(c)->SetTextureStageState(st, static_cast<D3DTEXTURESTAGESTATETYPE>(ty), v));
  };
  t.setTexture = [](void* c, uint32_t st, DeviceTexture tex) {
    return Ok(Dev(c)->SetTexture(st, static_cast<IDirect3DBaseTexture9*>(tex)));
  };
  t.setTransform = [](void* c, uint32_t w, const Matrix44* m) {
    return Ok(Dev(c)->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(w), reinterpret_cast<const D3DMATRIX*>(m)));
  };
  // Unlike its neighbours this entry returns the HRESULT itself on failure, so a caller can tell
  // causes apart and must test for nonzero rather than for -1.
  t.setViewport = [](void* c, const DeviceViewport* vp) {
    HRESULT hr = Dev(c)->SetViewport(reinterpret_cast<const D3DVIEWPORT9*>(vp));
    return SUCCEEDED(hr) ? 0 : static_cast<int>(hr);
  };
  t.setScissorRect = [](void* c, const RECT* r) { return Ok(Dev(c)->SetScissorRect(r)); };
  t.setFvf = [](void* c, uint32_t f) { return Ok(Dev(c)->SetFVF(f)); };
  t.drawPrimitiveUp = [](void* c, uint32_t type, uint32_t n, const void* v, uint32_t stride) {
    return Ok(Dev(c)->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(type), n, v, stride));
  };
  t.beginScene = [](void* c) { return Ok(Dev(c)->BeginScene()); };
  t.endScene = [](void* c) { return Ok(Dev(c)->EndScene()); };
  t.setVertexShaderConstantF = [](void* c, uint32_t s, const float* d, uint32_t n) {
    return Ok(Dev(c)->SetVertexShaderConstantF(s, d, n));
  };
  t.setPixelShaderConstantF = [](void* c, uint32_t s, const float* d, uint32_t n) {
    return Ok(Dev(c)->SetPixelShaderConstantF(s, d, n));
  };
  // BOOL is a 32-bit int, so the array is passed on without conversion.
  t.setVertexShaderConstantB = [](void* c, uint32_t s, const int* d, uint32_t n) {
    return Ok(Dev(c)->SetVertexShaderConstantB(s, reinterpret_cast<const BOOL*>(d), n));
  };
  // The two flags choose the shader kind to unbind. The result is 0 whatever the device answers.
  t.clearShaders = [](void* c, int v, int p) {
    if (v) Dev(c)->SetVertexShader(nullptr);
    if (p) Dev(c)->SetPixelShader(nullptr);
    return 0;
  };
  t.setLight = [](void* c, uint32_t i, const DeviceLight* l) {
    return Ok(Dev(c)->SetLight(i, reinterpret_cast<const D3DLIGHT9*>(l)));
  };
  t.lightEnable = [](void* c, uint32_t i, int e) { return Ok(Dev(c)->LightEnable(i, e)); };
  t.setMaterial = [](void* c, const DeviceMaterial* m) {
    return Ok(Dev(c)->SetMaterial(reinterpret_cast<const D3DMATERIAL9*>(m)));
  };
  t.getMaterial = [](void* c, DeviceMaterial* m) { return Ok(Dev(c)->GetMaterial(reinterpret_cast<D3DMATERIAL9*>(m))); };
  t.clear = [](void* c, uint32_t n, const RECT* r, uint32_t f, uint32_t col, float z, uint32_t st) {
    return Ok(Dev(c)->Clear(n, reinterpret_cast<const D3DRECT*>(r), f, col, z, st));
  };
  // Binds render target 0 and reports its size. The size is written when the surface exists and
  // can be described, even if binding it failed; for a null surface *w and *h keep their old
  // values. The result follows the binding alone.
  t.setRenderTarget = [](void* c, DeviceSurface s, int* w, int* h) {
    auto* surface = static_cast<IDirect3DSurface9*>(s);
    HRESULT hr = Dev(c)->SetRenderTarget(0, surface);
    D3DSURFACE_DESC desc{};
    if (surface != nullptr && SUCCEEDED(surface->GetDesc(&desc))) {
      *w = static_cast<int>(desc.Width);
      *h = static_cast<int>(desc.Height);
    }
    return Ok(hr);
  };
  t.setDepthStencilSurface = [](void* c, DeviceSurface s) {
    return Ok(Dev(c)->SetDepthStencilSurface(static_cast<IDirect3DSurface9*>(s)));
  };
  t.stretchRect = [](void* c, DeviceSurface s, const RECT* sr, DeviceSurface d, const RECT* dr, uint32_t f) {
    return Ok(Dev(c)->StretchRect(static_cast<IDirect3DSurface9*>(s), sr, static_cast<IDirect3DSurface9*>(d), dr,
                                  static_cast<D3DTEXTUREFILTERTYPE>(f)));
  };
  // This entry and present ignore the context and use the shared swap chain pointer, which is null
  // until G_D3D_CreateDevice fetches it and again after a release.
  t.hasSwapChain = [](void*) { return D3DObj().swapChain != nullptr ? 1 : 0; };
  t.present = [](void*, const RECT* s, const RECT* d, void* window) {
    IDirect3DSwapChain9* chain = D3DObj().swapChain;
    if (chain == nullptr) return -1;
    return Ok(chain->Present(s, d, static_cast<HWND>(window), nullptr, 0));
  };
  return t;
}

DeviceCallTable g_table = MakeTable();

}  // namespace

// Points the table at a device, or uninstalls it for null. The table takes no reference of its
// own, so it must be uninstalled before the device is released, as ReleaseDevice does.
void G_D3D_InstallDeviceTable(IDirect3DDevice9* device) {
  if (device == nullptr) {
    G_D3D_InstallDeviceCalls(nullptr);
    return;
  }
  g_table.context = device;
  G_D3D_InstallDeviceCalls(&g_table);
}

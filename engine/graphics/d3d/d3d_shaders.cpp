// Shader, vertex declaration and buffer objects on the Direct3D 9 device.
#include "engine/graphics/d3d/d3d_layer.h"
#include "engine/graphics/shader_device.h"

// G_D3D_CreateDeclarationObject hands a VertexElement array to the device through a pointer cast,
// so the two structs need the same size for the array to step correctly.
static_assert(sizeof(VertexElement) == sizeof(D3DVERTEXELEMENT9), "vertex element layout");

namespace {
IDirect3DDevice9* Device() { return D3DObj().device; }
}  // namespace

// The caller owns the returned reference and gives it back through G_D3D_ReleaseDeviceObject. A
// missing device, null code or a refused shader all give null.
void* G_D3D_CreateShaderObject(int vertex, const void* code) {
  IDirect3DDevice9* d = Device();
  if (d == nullptr || code == nullptr) return nullptr;
  const DWORD* tokens = static_cast<const DWORD*>(code);
  if (vertex) {
    IDirect3DVertexShader9* shader = nullptr;
    return SUCCEEDED(d->CreateVertexShader(tokens, &shader)) ? shader : nullptr;
  }
  IDirect3DPixelShader9* shader = nullptr;
  return SUCCEEDED(d->CreatePixelShader(tokens, &shader)) ? shader : nullptr;
}

void* G_D3D_CreateDeclarationObject(const VertexElement* elements) {
  IDirect3DDevice9* d = Device();
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (d == nullptr) return nullptr;
  return SUCCEEDED(d->CreateVertexDeclaration(reinterpret_cast<const D3DVERTEXELEMENT9*>(elements), &declaration))
             ? declaration
             : nullptr;
}

// Shaders and declarations both derive from IUnknown, so one release serves both kinds without
// knowing which it holds.
void G_D3D_ReleaseDeviceObject(void* object) {
  if (object != nullptr) static_cast<IUnknown*>(object)->Release();
}

// The pointer is cast without a check, so vertex must have the value the shader was created with.
// Binding null unsets the shader of that stage.
int G_D3D_BindShaderObject(int vertex, void* shader) {
  IDirect3DDevice9* d = Device();
  if (d == nullptr) return -1;
  const HRESULT hr = vertex ? d->SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader))
                            : d->SetPixelShader(static_cast<IDirect3DPixelShader9*>(shader));
  return SUCCEEDED(hr) ? 0 : -1;
}

int G_D3D_BindDeclarationObject(void* declaration) {
  IDirect3DDevice9* d = Device();
  if (d == nullptr) return -1;
  return SUCCEEDED(d->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(declaration))) ? 0 : -1;
}

int G_D3D_SetShaderConstantsOf(int vertex, int kind, int start, const void* data, int count) {
  IDirect3DDevice9* d = Device();
  // The missing device is tested first: a count of 0 gives 0 with a device and -1 without one.
  if (d == nullptr || count <= 0) return d == nullptr ? -1 : 0;
  const UINT s = static_cast<UINT>(start), n = static_cast<UINT>(count);
  HRESULT hr;
  // Kind 0 is float, 1 is int and anything else is BOOL. Float and int registers hold four
  // components, so a count of 2 reads eight values there but only two BOOLs.
  if (kind == 0)
    hr = vertex ? d->SetVertexShaderConstantF(s, static_cast<const float*>(data), n)
                : d->SetPixelShaderConstantF(s, static_cast<const float*>(data), n);
  else if (kind == 1)
    hr = vertex ? d->SetVertexShaderConstantI(s, static_cast<const int*>(data), n)
                : d->SetPixelShaderConstantI(s, static_cast<const int*>(data), n);
  else
    hr = vertex ? d->SetVertexShaderConstantB(s, static_cast<const BOOL*>(data), n)
                : d->SetPixelShaderConstantB(s, static_cast<const BOOL*>(data), n);
  return SUCCEEDED(hr) ? 0 : -1;
}

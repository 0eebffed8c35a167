// The one seam between the pure device-state code (state cache, blend state, vertex
// batch, lights) and the device. The Direct3D 9 back-end installs a table that calls
// the device; tests install a recorder. No table installed means "no device".
#pragma once
#include <cstdint>
#include <tuple>

#include "engine/graphics/matrix_math.h"
#include "engine/system/loader_threads.h"
#include "engine/system/platform_types.h"

struct FloatColor {
  float r, g, b, a;
};

// Layout-compatible with the device's light and material records.
struct DeviceLight {
  int type;  // 1 point, 2 spot, 3 directional
  FloatColor diffuse, specular, ambient;
  Vec3f position, direction;
  float range, falloff, attenuation0, attenuation1, attenuation2, theta, phi;
};

struct DeviceMaterial {
  FloatColor diffuse, ambient, specular, emissive;
  float power;
};

struct DeviceViewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

using DeviceTexture = void*;  // an IDirect3DBaseTexture9 in the back-end
using DeviceSurface = void*;  // an IDirect3DSurface9 in the back-end

// Each call returns 0 on success, -1 when the device refused.
struct DeviceCallTable {
  void* context;
  int (*setRenderState)(void* ctx, uint32_t state, uint32_t value);
  int (*setSamplerState)(void* ctx, uint32_t stage, uint32_t type, uint32_t value);
  int (*setTextureStageState)(void* ctx, uint32_t stage, uint32_t type, uint32_t value);
  int (*setTexture)(void* ctx, uint32_t stage, DeviceTexture texture);
  int (*setTransform)(void* ctx, uint32_t which, const Matrix44* matrix);
  int (*setViewport)(void* ctx, const DeviceViewport* viewport);
  int (*setScissorRect)(void* ctx, const RECT* rect);
  int (*setFvf)(void* ctx, uint32_t fvf);
  int (*drawPrimitiveUp)(void* ctx, uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
  int (*beginScene)(void* ctx);
  int (*endScene)(void* ctx);
  int (*setVertexShaderConstantF)(void* ctx, uint32_t start, const float* data, uint32_t count);
  int (*setPixelShaderConstantF)(void* ctx, uint32_t start, const float* data, uint32_t count);
  int (*setVertexShaderConstantB)(void* ctx, uint32_t start, const int* data, uint32_t count);
  int (*clearShaders)(void* ctx, int vertex, int pixel);  // set the named shader kinds to none
  int (*setLight)(void* ctx, uint32_t index, const DeviceLight* light);
  int (*lightEnable)(void* ctx, uint32_t index, int enable);
  int (*setMaterial)(void* ctx, const DeviceMaterial* material);
  int (*getMaterial)(void* ctx, DeviceMaterial* material);
  int (*clear)(void* ctx, uint32_t rectCount, const RECT* rects, uint32_t flags, uint32_t color, float z, uint32_t stencil);
  int (*setRenderTarget)(void* ctx, DeviceSurface surface, int* width, int* height);
  int (*setDepthStencilSurface)(void* ctx, DeviceSurface surface);
  // Null rectangles mean whole surfaces.
  int (*stretchRect)(void* ctx, DeviceSurface source, const RECT* sourceRect, DeviceSurface destination,
                     const RECT* destinationRect, uint32_t filter);
  // The swap chain: whether there is one, and its Present of a source rectangle of the
  // back buffer into a destination rectangle of the window (null rectangles: whole).
  int (*hasSwapChain)(void* ctx);
  int (*present)(void* ctx, const RECT* source, const RECT* destination, void* window);
};

// nullptr removes the device.
void G_D3D_InstallDeviceCalls(const DeviceCallTable* table);
const DeviceCallTable* G_D3D_DeviceCalls();
inline bool G_D3D_HasDevice() { return G_D3D_DeviceCalls() != nullptr; }

// ---- main-thread forwarding ----
// The device is used from the main thread only. Code that may run inside a load job on a
// loader thread carries a loader-thread flag: with it set, each device call becomes a
// MainThreadRequest and the thread waits until the main thread has run it (the call
// from any other thread ends the program there).
// The named wrappers of these calls are in engine/graphics/forwarded_calls.h.

// Runs fn(args...) on the main thread on behalf of a loader thread; its result.
template <typename... A>
int G_D3D_RunOnMainThread(int (*fn)(A...), A... args) {
  struct Request : MainThreadRequest {
    int (*call)(A...);
    std::tuple<A...> arguments;
    static int Run(MainThreadRequest* r) {
      auto* self = static_cast<Request*>(r);
      return std::apply(self->call, self->arguments);
    }
  };
  Request request;
  request.function = &Request::Run;
  request.thread = -1;
  request.result = 0;
  request.call = fn;
  request.arguments = std::tuple<A...>(args...);
  return RequestMainThreadCall(&request);
}

// The device calls a load path may make. Each takes the loader-thread flag last: with 0
// it calls the device on this thread; with a non-zero flag (the caller runs on a loader
// thread) it hands itself to the main thread as a MainThreadRequest and returns what the
// call returned there. Without a device every call fails (-1).
//
// The engine never shares resources between devices, creates lockable render targets,
// or discards depth surfaces it creates here, and its offscreen surfaces live in system
// memory: those arguments of the device calls are fixed accordingly.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

// The device's locked-rectangle record.
struct DeviceLockedRect {
  int pitch;
  void* bits;
};

int G_D3D_TextureLockRect(void* texture, int level, DeviceLockedRect* out, const RECT* rect, uint32_t flags,
                          int loaderThread);
int G_D3D_TextureUnlockRect(void* texture, int level, int loaderThread);
int G_D3D_SurfaceLockRect(void* surface, DeviceLockedRect* out, const RECT* rect, uint32_t flags, int loaderThread);
int G_D3D_SurfaceUnlockRect(void* surface, int loaderThread);
int G_D3D_GetSurfaceLevel(void* texture, int level, void** out, int loaderThread);
// The object's remaining reference count (0 also without a device or object).
int G_D3D_ReleaseObject(void* object, int loaderThread);
int G_D3D_UpdateTexture(void* source, void* destination, int loaderThread);
int G_D3D_UpdateSurface(void* source, const RECT* sourceRect, void* destination, int destX, int destY, int loaderThread);
int G_D3D_CreateOffscreenSurface(int width, int height, uint32_t format, void** out, int loaderThread);
int G_D3D_ColorFill(void* surface, const RECT* rect, uint32_t color, int loaderThread);
// pool: kPoolDefault, kPoolManaged or kPoolSystemMem.
int G_D3D_CreateTexture(int width, int height, int levels, uint32_t usage, uint32_t format, int pool, void** out,
                        int loaderThread);
int G_D3D_CreateDepthSurface(int width, int height, uint32_t format, int msType, int msQuality, void** out,
                             int loaderThread);
int G_D3D_CreateRenderTarget(int width, int height, uint32_t format, int msType, int msQuality, void** out,
                             int loaderThread);
// Vertex and index buffers (either kind for lock and unlock).
int G_D3D_BufferLock(void* buffer, uint32_t offset, uint32_t size, void** data, uint32_t flags, int loaderThread);
int G_D3D_BufferUnlock(void* buffer, int loaderThread);
int G_D3D_CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, int pool, void** out, int loaderThread);
int G_D3D_CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, int pool, void** out, int loaderThread);
// Lock, copy, unlock: 0, or -1 when the lock fails.
int G_D3D_FillBufferObject(void* buffer, uint32_t offset, uint32_t size, const void* source, int loaderThread);

// ---- load jobs and device loss ----
// A load job on a loader thread makes, fills and releases device objects in several
// forwarded calls. A loss handled between two of them would release objects the job
// then hands to the device, or leave it filling textures the recovery already made
// anew. So a job holds the device while it runs: a loss waits until no job holds it,
// serving the jobs' requests meanwhile, and a job waits while a loss is under way.
class LoaderDeviceHold {
 public:
  LoaderDeviceHold();
  ~LoaderDeviceHold();
  LoaderDeviceHold(const LoaderDeviceHold&) = delete;
  LoaderDeviceHold& operator=(const LoaderDeviceHold&) = delete;

 private:
  int slot_;  // the loader thread's, -1 on any other thread
};
// The main thread's side: from construction (once every hold has ended) until
// destruction no job holds the device. Scopes may nest.
class DeviceLossScope {
 public:
  DeviceLossScope();
  ~DeviceLossScope();
  DeviceLossScope(const DeviceLossScope&) = delete;
  DeviceLossScope& operator=(const DeviceLossScope&) = delete;

 private:
  int generation_;
};
// The engine's end met a loss still under way (a fatal error in the middle of a
// recovery, EndEngine inside one): that loss will never end, and the jobs waiting for it
// must run so that the end's waits for them end. Ends every open scope (their
// destruction then changes nothing) and wakes the jobs. Main thread.
void EndOpenDeviceLosses();
// Jobs holding the device now (tests).
int CountLoaderDeviceHolds();

// The texture side of the device: creation, locking and copying of textures and
// surfaces. The Direct3D 9 back-end provides a table over the current device; tests may
// install their own. No table means "no device".
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

struct TextureCallTable {
  void* context;
  int extendedDevice;  // no managed pool on this device
  int squareOnly;      // the device takes only square textures
  // Each returns 0 on success and -1 when the device refused.
  int (*createTexture)(void* ctx, int width, int height, int levels, uint32_t usage, uint32_t format, int pool,
                       void** out);  // pool: 0 default, 1 managed, 2 system memory; usage 0x200 dynamic
  int (*getSurfaceLevel)(void* ctx, void* texture, int level, void** out);
  int (*lockTexture)(void* ctx, void* texture, int level, const RECT* rect, uint32_t flags, void** bits, int* pitch);
  int (*unlockTexture)(void* ctx, void* texture, int level);
  int (*updateTexture)(void* ctx, void* source, void* destination);
  int (*colorFill)(void* ctx, void* surface, const RECT* rect, uint32_t color);
  int (*createRenderTarget)(void* ctx, int width, int height, uint32_t format, int msType, int msQuality, void** out);
  int (*createDepthSurface)(void* ctx, int width, int height, uint32_t format, int msType, int msQuality, void** out);
  int (*createOffscreenSurface)(void* ctx, int width, int height, uint32_t format, void** out);
  int (*lockSurface)(void* ctx, void* surface, const RECT* rect, uint32_t flags, void** bits, int* pitch);
  int (*unlockSurface)(void* ctx, void* surface);
  int (*updateSurface)(void* ctx, void* source, const RECT* sourceRect, void* destination, int destX, int destY);
  // Copies a render target into a system-memory surface of the same size and format.
  int (*getRenderTargetData)(void* ctx, void* renderTarget, void* destination);
  // Copies a rectangle of a texture's level-0 surface into memory, whatever its pool.
  int (*readSurface)(void* ctx, void* surface, const RECT* rect, void* out, int outPitch, int bytesPerPixel);
  // Lowers a multisample request to what the device supports for the format; with the
  // loader-thread flag the main thread does it.
  int (*chooseMultiSample)(void* ctx, uint32_t format, int* type, int* quality, int loaderThread);
  // Vertex (kind 0; format = FVF) and index (kind 1; format = index format) buffers.
  int (*createBuffer)(void* ctx, int kind, uint32_t length, uint32_t usage, uint32_t format, int pool, void** out);
  int (*lockBuffer)(void* ctx, void* buffer, uint32_t offset, uint32_t size, void** data, uint32_t flags);
  int (*unlockBuffer)(void* ctx, void* buffer);
  // Returns the object's remaining reference count.
  uint32_t (*release)(void* ctx, void* object);
  // Movie frames: an off-screen surface of a YUV FOURCC format in the default pool, and
  // an unscaled copy of a rectangle of it into a texture's surface, converted there.
  int (*createYuvSurface)(void* ctx, int width, int height, uint32_t fourcc, void** out);
  int (*copyYuvRect)(void* ctx, void* source, const RECT* rect, void* destination, int destX, int destY);
};

constexpr int kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2;
constexpr uint32_t kUsageDynamic = 0x200;
constexpr uint32_t kLockDiscard = 0x2000, kLockReadOnly = 0x10;

// The installed table (tests), else the back-end's table over the current device.
const TextureCallTable* G_D3D_TextureCalls();
void G_D3D_InstallTextureCalls(const TextureCallTable* table);
const TextureCallTable* G_D3D_BackendTextureCalls();

/*
 * Passes resource calls on to the device through a table of function pointers and keeps a device
 * loss apart from the loader threads' use of the device. A call with loaderThread set posts the
 * same function to the main thread with the flag cleared, and that second run reaches the table.
 * The rest of the code is a handshake between two counters: LoaderDeviceHold counts jobs using the
 * device and DeviceLossScope counts losses. Each side raises its own counter before it reads the
 * other's, so the two can't both miss each other.
 */
#include "engine/graphics/forwarded_calls.h"

#include <atomic>
#include <cstring>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_calls.h"
#include "engine/system/engine_state.h"
#include "engine/system/loader_threads.h"

namespace {
// While this is null, calls go to the back-end's own table; installing null therefore brings the
// back-end back.
const TextureCallTable* g_installed = nullptr;
}  // namespace

const TextureCallTable* G_D3D_TextureCalls() { return g_installed != nullptr ? g_installed : G_D3D_BackendTextureCalls(); }
void G_D3D_InstallTextureCalls(const TextureCallTable* table) { g_installed = table; }

namespace {

// The device's texture table, or null without a device.
const TextureCallTable* Device() { return G_D3D_TextureCalls(); }

// A table member the device may lack (a test's device) counts as a refusal.
template <typename Member>
bool Has(const TextureCallTable* t, Member member) {
  return t != nullptr && t->*member != nullptr;
}

// Depth surfaces and render targets: made alike.
using SurfaceCreator = int (*TextureCallTable::*)(void*, int, int, uint32_t, int, int, void**);
// The member pointer chooses which table entry runs, so both kinds of surface share one forwarding
// path. The final 0 in the forwarded arguments makes the second run call the device instead of
// posting itself again.
int CreateSurface(SurfaceCreator create, int width, int height, uint32_t format, int msType, int msQuality, void** out,
                  int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<SurfaceCreator, int, int, uint32_t, int, int, void**, int>(
        &CreateSurface, create, width, height, format, msType, msQuality, out, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? (t->*create)(t->context, width, height, format, msType, msQuality, out) : -1;
}

// Kind 0 a vertex buffer (format = FVF), 1 an index buffer (format = index format).
int CreateBuffer(int kind, uint32_t length, uint32_t usage, uint32_t format, int pool, void** out, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<int, uint32_t, uint32_t, uint32_t, int, void**, int>(&CreateBuffer, kind, length, usage,
                                                                                      format, pool, out, 0);
  const TextureCallTable* t = Device();
  *out = nullptr;
  // The output has been cleared by this point, so a refusal leaves the caller with null rather
  // than an old pointer.
  if (!Has(t, &TextureCallTable::createBuffer)) return -1;
  return t->createBuffer(t->context, kind, length, usage, format, pool, out);
}

}  // namespace

int G_D3D_TextureLockRect(void* texture, int level, DeviceLockedRect* out, const RECT* rect, uint32_t flags,
                          int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, int, DeviceLockedRect*, const RECT*, uint32_t, int>(
        &G_D3D_TextureLockRect, texture, level, out, rect, flags, 0);
  const TextureCallTable* t = Device();
  if (t == nullptr) return -1;
  // The table writes straight into the caller's structure, which must stay alive until a forwarded
  // call has finished on the main thread.
  return t->lockTexture(t->context, texture, level, rect, flags, &out->bits, &out->pitch);
}

int G_D3D_TextureUnlockRect(void* texture, int level, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, int, int>(&G_D3D_TextureUnlockRect, texture, level, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->unlockTexture(t->context, texture, level) : -1;
}

int G_D3D_SurfaceLockRect(void* surface, DeviceLockedRect* out, const RECT* rect, uint32_t flags, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, DeviceLockedRect*, const RECT*, uint32_t, int>(&G_D3D_SurfaceLockRect, surface,
                                                                                      out, rect, flags, 0);
  const TextureCallTable* t = Device();
  if (t == nullptr) return -1;
  return t->lockSurface(t->context, surface, rect, flags, &out->bits, &out->pitch);
}

int G_D3D_SurfaceUnlockRect(void* surface, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, int>(&G_D3D_SurfaceUnlockRect, surface, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->unlockSurface(t->context, surface) : -1;
}

int G_D3D_GetSurfaceLevel(void* texture, int level, void** out, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, int, void**, int>(&G_D3D_GetSurfaceLevel, texture, level, out, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->getSurfaceLevel(t->context, texture, level, out) : -1;
}

int G_D3D_ReleaseObject(void* object, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, int>(&G_D3D_ReleaseObject, object, 0);
  const TextureCallTable* t = Device();
  // Releasing null, or releasing without a table, counts as done and gives 0, where the other
  // calls report -1. Otherwise the result is whatever the table's release returned.
  if (t == nullptr || object == nullptr) return 0;
  return static_cast<int>(t->release(t->context, object));
}

int G_D3D_UpdateTexture(void* source, void* destination, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, void*, int>(&G_D3D_UpdateTexture, source, destination, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->updateTexture(t->context, source, destination) : -1;
}

int G_D3D_UpdateSurface(void* source, const RECT* sourceRect, void* destination, int destX, int destY, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, const RECT*, void*, int, int, int>(&G_D3D_UpdateSurface, source, sourceRect,
                                                                          destination, destX, destY, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->updateSurface(t->context, source, sourceRect, destination, destX, destY) : -1;
}

int G_D3D_CreateOffscreenSurface(int width, int height, uint32_t format, void** out, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<int, int, uint32_t, void**, int>(&G_D3D_CreateOffscreenSurface, width, height, format,
                                                                  out, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->createOffscreenSurface(t->context, width, height, format, out) : -1;
}

int G_D3D_ColorFill(void* surface, const RECT* rect, uint32_t color, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, const RECT*, uint32_t, int>(&G_D3D_ColorFill, surface, rect, color, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->colorFill(t->context, surface, rect, color) : -1;
}

int G_D3D_CreateTexture(int width, int height, int levels, uint32_t usage, uint32_t format, int pool, void** out,
                        int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<int, int, int, uint32_t, uint32_t, int, void**, int>(
        &G_D3D_CreateTexture, width, height, levels, usage, format, pool, out, 0);
  const TextureCallTable* t = Device();
  return t != nullptr ? t->createTexture(t->context, width, height, levels, usage, format, pool, out) : -1;
}

int G_D3D_CreateDepthSurface(int width, int height, uint32_t format, int msType, int msQuality, void** out,
                             int loaderThread) {
  return CreateSurface(&TextureCallTable::createDepthSurface, width, height, format, msType, msQuality, out, loaderThread);
}

int G_D3D_CreateRenderTarget(int width, int height, uint32_t format, int msType, int msQuality, void** out,
                             int loaderThread) {
  return CreateSurface(&TextureCallTable::createRenderTarget, width, height, format, msType, msQuality, out, loaderThread);
}

int G_D3D_BufferLock(void* buffer, uint32_t offset, uint32_t size, void** data, uint32_t flags, int loaderThread) {
  if (loaderThread)
    return G_D3D_RunOnMainThread<void*, uint32_t, uint32_t, void**, uint32_t, int>(&G_D3D_BufferLock, buffer, offset,
                                                                                  size, data, flags, 0);
  const TextureCallTable* t = Device();
  // A table without this entry gives -1, which G_D3D_FillBufferObject takes as a failed lock and
  // so copies nothing.
  return Has(t, &TextureCallTable::lockBuffer) ? t->lockBuffer(t->context, buffer, offset, size, data, flags) : -1;
}

int G_D3D_BufferUnlock(void* buffer, int loaderThread) {
  if (loaderThread) return G_D3D_RunOnMainThread<void*, int>(&G_D3D_BufferUnlock, buffer, 0);
  const TextureCallTable* t = Device();
  return Has(t, &TextureCallTable::unlockBuffer) ? t->unlockBuffer(t->context, buffer) : -1;
}

int G_D3D_CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, int pool, void** out, int loaderThread) {
  return CreateBuffer(0, length, usage, fvf, pool, out, loaderThread);
}

int G_D3D_CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, int pool, void** out, int loaderThread) {
  return CreateBuffer(1, length, usage, format, pool, out, loaderThread);
}

// From a loader thread the lock and the unlock are two separate requests to the main thread, while
// the copy between them runs on the calling thread. The buffer therefore stays locked while the
// main thread goes on with other work.
int G_D3D_FillBufferObject(void* buffer, uint32_t offset, uint32_t size, const void* source, int loaderThread) {
  void* bits = nullptr;
  if (G_D3D_BufferLock(buffer, offset, size, &bits, 0, loaderThread) != 0) return -1;
  std::memcpy(bits, source, size);
  G_D3D_BufferUnlock(buffer, loaderThread);
  return 0;
}

namespace {
// Counts holds from all threads, including those taken outside the loader threads, which have no
// entry in g_slotHolds.
std::atomic<int> g_holds{0};
std::atomic<int> g_losses{0};  // nested loss scopes of the main thread
// Raised when the engine's end ends the scopes left open.
std::atomic<int> g_lossGeneration{0};

// The holds of each loader thread: one that leaves its slot for good in the middle of a
// job (a fatal error there) never gives its hold back, and its fatal exit's shut-down
// (the graphics stop, a loss under way) must not wait for it.
std::atomic<int> g_slotHolds[kLoaderThreadCount];

// A plain function returning int, so that it can be handed to ParkLoaderThreadWhile as its
// condition.
int LossUnderWay() { return g_losses.load() != 0 ? 1 : 0; }

// The number a loss has to wait for. Normally that is every hold; once jobs have been abandoned,
// the holds of threads gone for good are taken off, so 3 holds with 1 stuck in such a thread give
// 2.
int HoldsThatCanEnd() {
  int holds = g_holds.load();
  if (!LoadJobsAbandoned()) return holds;
  for (int i = 0; i < kLoaderThreadCount; ++i)
    if (LoaderThreadLeftForGood(i)) holds -= g_slotHolds[i].load();
  return holds;
}
}  // namespace

// Takes the hold first and looks for a loss afterwards. Looking first would let a loss begin in
// between, count no holds and go ahead while this job uses the device. The loop starts over after
// parking because another loss may have begun by then.
LoaderDeviceHold::LoaderDeviceHold() : slot_(CurrentLoaderThread()) {
  for (;;) {
    g_holds.fetch_add(1);
    // A slot's count rises after the total and falls before it, here and in the destructor, so the
    // slots together never exceed g_holds. A negative slot means the thread isn't a loader thread.
    if (slot_ >= 0) g_slotHolds[slot_].fetch_add(1);
    // Loader threads asked to end: nobody will end the loss for this job any more.
    if (g_losses.load() == 0 || LoaderThreadsEnding()) return;
    // A loss waits for the holds it sees: step back until it is over, giving up the
    // running place meanwhile (the jobs the loss waits for may need it).
    if (slot_ >= 0) g_slotHolds[slot_].fetch_sub(1);
    g_holds.fetch_sub(1);
    ParkLoaderThreadWhile(LossUnderWay);
  }
}

LoaderDeviceHold::~LoaderDeviceHold() {
  if (slot_ >= 0) g_slotHolds[slot_].fetch_sub(1);
  g_holds.fetch_sub(1);
}

// Announces the loss first, which makes new holds step back, and then waits for the existing ones
// to end. The generation is noted so that the destructor can tell whether this scope is still
// counted.
DeviceLossScope::DeviceLossScope() : generation_(g_lossGeneration.load()) {
  g_losses.fetch_add(1);
  // Only the main thread serves the jobs' requests; anywhere else waiting would never end.
  if (IsOnLoaderThread()) return;
  // A job with a hold may itself be waiting for a request to run on the main thread. Serving
  // requests inside the loop lets it finish; just waiting would leave both sides stuck.
  while (HoldsThatCanEnd() != 0) {
    ProcessMainThreadRequests();
    GraphicSleep(0);
  }
}

DeviceLossScope::~DeviceLossScope() {
  // EndOpenDeviceLosses has already set the count to 0 for such a scope. Subtracting again would
  // make it -1, and any value other than 0 reads as a loss under way.
  if (generation_ != g_lossGeneration.load()) return;  // ended by the engine's end
  // fetch_sub returns the value before the subtraction, so 1 means that the outermost scope is
  // ending. An inner scope sees 2 or more and leaves the loader threads parked.
  if (g_losses.fetch_sub(1) == 1) WakeParkedLoaderThreads();
}

// Ends all open scopes at once. The generation moves on before the count is cleared, which turns
// the destructors of those scopes into no-ops, and the parked threads are woken last so that they
// find no loss. With no loss open, nothing changes.
void EndOpenDeviceLosses() {
  if (g_losses.load() == 0) return;
  g_lossGeneration.fetch_add(1);
  g_losses.store(0);
  WakeParkedLoaderThreads();
}

// The raw total, which still includes the holds that HoldsThatCanEnd leaves out.
int CountLoaderDeviceHolds() { return g_holds.load(); }

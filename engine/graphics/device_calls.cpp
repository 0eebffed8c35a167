#include "engine/graphics/device_calls.h"

#include "engine/graphics/texture_calls.h"

namespace {
const DeviceCallTable* g_calls = nullptr;

// One forwarding member per texture call: the loader thread's side packs the
// arguments, the main thread's side makes the call on the table current there.
template <typename Member, Member M>
struct Forward;
template <typename R, typename... A, R (*TextureCallTable::*M)(void*, A...)>
struct Forward<R (*TextureCallTable::*)(void*, A...), M> {
  static int OnMain(A... args) {
    const TextureCallTable* t = G_D3D_TextureCalls();
    if (t == nullptr) return -1;
    return static_cast<int>((t->*M)(t->context, args...));
  }
  static R Call(void*, A... args) { return static_cast<R>(G_D3D_RunOnMainThread<A...>(&OnMain, args...)); }
};
template <auto M>
constexpr auto Forwarded() {
  return &Forward<decltype(M), M>::Call;
}

TextureCallTable MakeForwardingTable() {
  TextureCallTable f{};
  f.createTexture = Forwarded<&TextureCallTable::createTexture>();
  f.getSurfaceLevel = Forwarded<&TextureCallTable::getSurfaceLevel>();
  f.lockTexture = Forwarded<&TextureCallTable::lockTexture>();
  f.unlockTexture = Forwarded<&TextureCallTable::unlockTexture>();
  f.updateTexture = Forwarded<&TextureCallTable::updateTexture>();
  f.colorFill = Forwarded<&TextureCallTable::colorFill>();
  f.createRenderTarget = Forwarded<&TextureCallTable::createRenderTarget>();
  f.createDepthSurface = Forwarded<&TextureCallTable::createDepthSurface>();
  f.createOffscreenSurface = Forwarded<&TextureCallTable::createOffscreenSurface>();
  f.lockSurface = Forwarded<&TextureCallTable::lockSurface>();
  f.unlockSurface = Forwarded<&TextureCallTable::unlockSurface>();
  f.updateSurface = Forwarded<&TextureCallTable::updateSurface>();
  f.readSurface = Forwarded<&TextureCallTable::readSurface>();
  f.chooseMultiSample = Forwarded<&TextureCallTable::chooseMultiSample>();
  f.release = Forwarded<&TextureCallTable::release>();
  return f;
}

}  // namespace

void G_D3D_InstallDeviceCalls(const DeviceCallTable* table) { g_calls = table; }
const DeviceCallTable* G_D3D_DeviceCalls() { return g_calls; }

const TextureCallTable* G_D3D_TextureCallsOn(int loaderThread) {
  const TextureCallTable* direct = G_D3D_TextureCalls();
  if (!loaderThread || direct == nullptr) return direct;
  // Per thread: the device facts are copied in while other loader threads use theirs.
  thread_local TextureCallTable forwarding = MakeForwardingTable();
  forwarding.context = nullptr;
  forwarding.extendedDevice = direct->extendedDevice;
  forwarding.squareOnly = direct->squareOnly;
  return &forwarding;
}

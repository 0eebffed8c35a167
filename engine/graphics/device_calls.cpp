/*
 * Stores the current device table by pointer, so its owner must keep the table alive.
 */
#include "engine/graphics/device_calls.h"

namespace {
const DeviceCallTable* g_calls = nullptr;
}  // namespace

void G_D3D_InstallDeviceCalls(const DeviceCallTable* table) { g_calls = table; }
const DeviceCallTable* G_D3D_DeviceCalls() { return g_calls; }

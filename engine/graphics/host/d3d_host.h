// The host has no Direct3D: its device start fails as on a system without d3d9.dll.
// Tests put a start of their own in its place (null puts the failing one back).
#pragma once

void SetHostDeviceStart(int (*start)());
// Called when the layer is released, before the device calls go (null: nothing).
void SetHostDeviceRelease(void (*release)());
// The sub back buffer the host's set-up hands out (null: the set-up fails, as without a
// device).
void SetHostSubBackBuffer(void* surface);

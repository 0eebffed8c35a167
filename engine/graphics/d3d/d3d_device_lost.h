// The device's own answer whether it lost its resources (d3d_device_lost.cpp).
#pragma once

// 1 while a recovery is due again (one could not make the device, or all it held);
// else the device's own answer, asked outside a scene (an open scene is closed), or 0
// without a device.
int IsDirect3DDeviceLost();

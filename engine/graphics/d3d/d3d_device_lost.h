// The device's own answer whether it lost its resources (d3d_device_lost.cpp).
#pragma once

int IsDirect3DDeviceLost();  // closes an open scene first; 0 without a device

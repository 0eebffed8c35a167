// The back-end's unfiltered surface copy (d3d/d3d_surface_copy.cpp; a host stand-in
// natively), which mask screens use.
#pragma once

#include "engine/graphics/device_calls.h"
#include "engine/system/platform_types.h"

// Copies `rect` of one surface to (toX, toY) of another, unfiltered. 0 or -1.
int G_D3D_CopySurfaceRect(DeviceSurface from, DeviceSurface to, const RECT* rect, int toX, int toY);

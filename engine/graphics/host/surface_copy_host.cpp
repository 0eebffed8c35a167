// Native stand-in of the unfiltered surface copy: there is no device on the host.
#include "engine/graphics/surface_copy.h"

int G_D3D_CopySurfaceRect(DeviceSurface, DeviceSurface, const RECT*, int, int) { return -1; }

// Native stand-in of the device copy from a surface into a graphic: the host has no
// Direct3D surfaces, so the copy is refused.
#include "engine/graphics/screen_access.h"

int G_D3D_CopySurfaceRectToGraphic(int, const RECT*, int, int, int) { return -1; }

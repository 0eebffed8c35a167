// Copies a rectangle of the screen (source not a graphic) or of a graphic's first tile
// into a graphic at (tx, ty): drawable storage by a device copy, other storage through
// an upload, software storage by a MEMIMG copy. 0 or -1.
#pragma once
#include "engine/system/platform_types.h"

int G_D3D_CopySurfaceRectToGraphic(int source, const RECT* rect, int tx, int ty, int destination);

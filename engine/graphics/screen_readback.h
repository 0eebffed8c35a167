// The Direct3D side of screen pixel access: a rectangle of the screen, or of a draw tile
// of a graphic, locked in place when locking the back buffer was measured to be fast,
// else read through a render target into a system-memory surface. The device is reached
// through the device and texture call tables.
#pragma once
#include "engine/system/platform_types.h"

struct PixelImage;
struct GraphicRecord;

// Locks `rect` of the screen (graphic null) or of the given draw tile of a graphic and
// fills `out`; one lock at a time. The unlock releases what the lock took.
int G_D3D_LockScreenRect(const RECT* rect, PixelImage* out, const GraphicRecord* graphic, int readOnly, int tile);
int G_D3D_UnlockScreenRect();

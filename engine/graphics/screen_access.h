// Direct pixel access to the screen or a drawable graphic, and copies of a rectangle of
// either into a graphic, on both renderers.
#pragma once
#include "engine/system/platform_types.h"

struct PixelImage;
struct GraphicRecord;

int BeginScreenPixelAccess(const RECT* rect, PixelImage* out, int target, int readOnly, int tile);
int EndScreenPixelAccess();
int CopyScreenRectToGraphic(int source, int x1, int y1, int x2, int y2, int tx, int ty, int destination);
int CaptureDrawScreenToGraphic(int x1, int y1, int x2, int y2, int graphic);

// The Direct3D side: locks `rect` of the screen (graphic null) or of the given draw tile
// of a graphic, directly or through a system-memory copy, and fills `out`; the unlock
// releases what the lock took.
int G_D3D_LockScreenRect(const RECT* rect, PixelImage* out, const GraphicRecord* graphic, int readOnly, int tile);
int G_D3D_UnlockScreenRect();
int G_D3D_CopySurfaceRectToGraphic(int source, const RECT* rect, int tx, int ty, int destination);

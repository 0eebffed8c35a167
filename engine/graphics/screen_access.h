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
// A rectangle of one graphic into another at (tx, ty), checked against the two graphics
// alone: unlike a copy of the screen, the current draw target's size plays no part.
// Both graphics must have the same kind of storage. 0, or -1 when nothing was copied.
int CopyGraphicRectToGraphic(int source, const RECT* rect, int tx, int ty, int destination);

// The Direct3D side of a copy into a graphic (engine/graphics/d3d/graphic_screen_copy.cpp).
int G_D3D_CopySurfaceRectToGraphic(int source, const RECT* rect, int tx, int ty, int destination);

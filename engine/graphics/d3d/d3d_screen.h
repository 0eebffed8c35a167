// Presenting, the FrontScreen timer, pixel access to the screen and screen copies.
#pragma once
#include "engine/system/platform_types.h"

struct PixelImage;

int PresentScreen();
int PresentFrame(const RECT* destination);
int RepaintScreen();
int G_D3D_UseSubBackBuffer();
int BeginScreenPixelAccess(const RECT* rect, PixelImage* out, int target, int readOnly, int tile);
int EndScreenPixelAccess();
int CopyScreenRectToGraphic(int source, int x1, int y1, int x2, int y2, int tx, int ty, int destination);
int CaptureDrawScreenToGraphic(int x1, int y1, int x2, int y2, int graphic);
// Arms the 32 ms FrontScreen timer on the main window.
void ArmFrontScreenTimer();

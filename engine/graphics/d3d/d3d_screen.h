// Presenting and the FrontScreen timer (pixel access and screen copies: screen_access.h).
#pragma once
#include "engine/graphics/screen_access.h"
#include "engine/system/platform_types.h"

struct PixelImage;

int PresentScreen();
int PresentFrame(const RECT* destination);
int RepaintScreen();
int G_D3D_UseSubBackBuffer();
// Arms the 32 ms FrontScreen timer on the main window.
void ArmFrontScreenTimer();

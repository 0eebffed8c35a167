// Presenting the finished picture once per frame (the device's swap chain, or the
// software screen shown in the window), repainting it on request, and the tick of the
// FrontScreen timer that keeps a picture on screen while FrontScreen is the target.
#pragma once
#include "engine/graphics/frame_pacing.h"
#include "engine/system/platform_types.h"

// Presents the frame; with the vertical-blank wait on, holds it to the display's
// refresh where the present itself did not.
int PresentScreen();
// How presenting has held frames to the display's refresh so far.
const FramePacer& PresentPacing();
int PresentFrame(const RECT* destination);
int RepaintScreen();
// From here on the screen is drawn into the sub back buffer, so a repaint can show the
// last finished picture again.
int G_D3D_UseSubBackBuffer();
// One tick of the FrontScreen timer, which is stopped while the tick runs.
void FrontScreenTick();

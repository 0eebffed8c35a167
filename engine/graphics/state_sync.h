// Whole-state sends of the device layer: the state cache's start on a new device, the
// re-application of the draw states, the reset to 2D drawing, and the re-send of every
// cached state after a device loss. They run above the drawing settings, the blend
// state and the lights, whose device parts they send.
#pragma once

int G_D3D_InitStateCache();
void G_D3D_ReapplyDrawStates();
int G_D3D_ResendAllStates();
int G_D3D_ResetStateTo2D();

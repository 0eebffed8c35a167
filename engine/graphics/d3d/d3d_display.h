// The display side of the Direct3D layer (d3d_display.cpp).
#pragma once

// The display-mode change through GDI (software renderer in full screen, 320 x 240
// emulation). 0 done, -1 failed.
int ChangeDisplayModeGdi();
// Measures the interval of the vertical blank into GraphicsSystem().refreshInterval,
// and takes the display mode's refresh interval into GraphicsSystem().frameInterval.
int G_D3D_MeasureRefreshInterval();
int G_D3D_WaitVBlank();
void* GetDirectDrawObject();
// GDI dialogs over a full-screen device.
int G_D3D_AllowGdiDialogs(int mode);
int AllowGdiDialogsForMenu(int show);

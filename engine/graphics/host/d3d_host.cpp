// Native stand-ins of the Direct3D 9 back-end: no d3d9.dll on the host, so graphics
// start-up behaves as on a system without Direct3D.
#include "engine/graphics/d3d/d3d_device.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/screen_access.h"

int G_D3D_StartDevice() { return GLog("d3d9.dll の読み込みに失敗しました\n"); }
int G_D3D_ReleaseAll() { return 0; }
int G_D3D_LockScreenRect(const RECT*, PixelImage*, const GraphicRecord*, int, int) { return -1; }
int G_D3D_UnlockScreenRect() { return 0; }
int G_D3D_CopySurfaceRectToGraphic(int, const RECT*, int, int, int) { return -1; }
void G_D3D_ReadScreenSettings() {}

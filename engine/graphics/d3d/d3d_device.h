// Creation and release of the Direct3D 9 layer.
#pragma once
#include <cstdint>

int G_D3D_StartDevice();
// After a start that made no device: the device alone is asked for again, the display
// mode left as the start set it. 0 once Direct3D is in use.
int G_D3D_RetryDevice();
int G_D3D_CreateDirectDraw();
int G_D3D_CreateDirect3D();
int G_D3D_CreateDevice();
int G_D3D_CreateZBuffer();
int G_D3D_SetupSubBackBuffer();
int G_D3D_CreateBuiltinShaders();
int G_D3D_GetShaderModel();
// The 128 x 128 x 128 volume that maps a colour to the same hue at full brightness.
constexpr int kBrightnessVolumeSize = 128;
int G_D3D_CreateBrightnessVolume();
uint32_t BrightnessVolumeTexel(int x, int y, int z);  // X8R8G8B8
void FillBrightnessVolume(void* bits, int rowPitch, int slicePitch);
void ComputeMaxBrightnessColor(int r, int g, int b, int* outR, int* outG, int* outB);
int G_D3D_ReleaseAll();
int G_D3D_ReleaseVertexDeclarations();
int G_D3D_ReleaseBuiltinShaderObjects();

// The setters of the drawing settings (the record is in graphics_state.h). Setters record
// the value with or without Direct3D; only with Direct3D do they pass it on to the device layer.
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/matrix_math.h"
#include "engine/korvex.h"
#include "engine/system/platform_types.h"

int SetBlendingMode(int mode, int parameter);
int SetAlphaTestMode(int mode, int reference);
int SetDrawTint(int red, int green, int blue);
int SetDrawTintPacked(uint32_t rgb);
int SetDrawFilterMode(int mode);
int GetDrawFilterMode();
int SelectBlendImage(int graphic, int borderParam, int borderRange);
int SetDepthTest2D(int enable);
int SetDrawClipArea(int left, int top, int right, int bottom);
int SetWorldMatrix(const Matrix44* matrix);
int SetViewMatrix(const Matrix44* matrix);
int SetFogFormula(int mode);
int SetFogRGB(int red, int green, int blue);
int SetFogDistanceRange(float start, float end);
int SetColorKey(int red, int green, int blue);
int SetGraphicColorBits(int bits);
int GetGraphicColorBits();
int SetGraphicAlphaTestFlag(int flag);
int GetGraphicAlphaTestFlag();
int SetGraphicAlphaChannelFlag(int flag);
int GetGraphicAlphaChannelFlag();
int SetFlipVBlankWait(int wait);
int GetFlipVBlankWait();
int GetDrawTarget();
int HasRestoreFunction();
FloatColor* MakeFloatColor(FloatColor* out, float r, float g, float b, float a);
uint32_t G_D3D_MakeDrawDiffuse();
// The software kernels read their own copy of the draw area, blend mode and tint.
void SyncSoftSettings(const RECT& drawArea, int blendMode, int blendParam, uint32_t tint);

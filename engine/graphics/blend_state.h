// The blend table, the built-in texture-stage programs and the preparation of device
// state before each Direct3D draw.
#pragma once
#include <cstdint>

#include "engine/graphics/device_calls.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/state_cache.h"

struct BlendTableRow {
  int destBlend, srcBlend, stageKind, blendOp;
};

struct StageProgramStage {
  int texCoordIndex, resultToTemp;
  int16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;
  int spare;
};
struct StageProgram {
  int stageCount;
  StageProgramStage stages[7];
  uint8_t spare[192 - 4 - 7 * 24];
};
static_assert(sizeof(StageProgramStage) == 24, "stage record layout");
static_assert(sizeof(StageProgram) == 192, "stage program layout");

// DrawStateFlags
enum : int {
  kDrawTransparent = 0x1,
  kDrawKeepAlphaTest = 0x2,
  kDrawGouraud = 0x8,
  kDrawForceColorMod = 0x20,
  kDrawForceAlphaMod = 0x40,
  kDrawFog = 0x80,
  kDrawLeaveBlend = 0x100,
  kDrawLighting = 0x200,
  kDrawSpecular = 0x400,
  kDrawDepth2D = 0x800,
  kDrawStageAddress = 0x1000,
  kDrawKeepUserShaders = 0x2000,
};

// The row of a blend mode; modes outside 0..15 read as mode 0.
const BlendTableRow& BlendTableEntry(int mode);
// Built-in program by index 0..95; the fixed untextured subtract program.
const StageProgram& BuiltinStageProgram(int index);
const StageProgram& UntexturedSubtractProgram();
// The built-in program index of a textured draw (see G_D3D_ApplyBlendState).
int StageProgramIndex(int sourceAlphaKind, int alphaMod, int colorMod, int stageKind, int withBlendTexture, int mode);

void G_D3D_PrepareDrawState(const GraphicFormatDesc* desc, DeviceTexture texture, int flags);
int G_D3D_ApplyBlendState(int convertHandles, const CustomStageSet* set, int texturesOnly);
int G_D3D_SetCustomStageProgram(const CustomStageSet* set, int texturesOnly);
int G_D3D_ApplyRenderStateSet(const CustomStageSet* set, int texturesOnly, int convertHandles);
// The 8 x 8 white graphic the untextured stage programs sample, or 0 before one is made.
int WhiteStageGraphic();

// What the filter framework hands every pass, and the services passes use.
#pragma once
#include "engine/image/pixel_image.h"

constexpr int kMaxFilterParams = 8;

struct FilterPassContext {
  int blend;
  int type;
  int passSource;
  int blendGraphic;
  int passOutput;
  float ratio;
  int passIndex;
  int x1, y1, x2, y2;
  int blendX, blendY;
  int destX, destY;
  int cpuWidth, cpuHeight;
  // Where the pass left its rectangle in its output, which the next pass reads: the
  // destination position unless the pass put it elsewhere.
  int resultX, resultY;
  PixelImage source, blendImage, destination;
  int source_;       // the call's source graphic
  int destination_;  // the call's destination graphic
  int params[kMaxFilterParams];
  int paramCount;
};

// The user shader state a pass replaces: shader handles, texture slots 0..textureCount-1
// and pixel constants 0..constantCount-1.
struct SavedShaderState {
  int vertexShader, pixelShader;
  int textureCount;
  int textures[2];
  int constantCount;
  float constants[24][4];
};

bool FilterOnDevice();
// A pixel shader from the built-in archive, made once per name and re-made when the
// handle went stale; -1 with the log line when it cannot be made.
int FilterShader(const char* name);
int CreateShaderFromBuiltinArchive(const char* name, int vertex);
void SaveUserShaderState(SavedShaderState* saved, int textureCount, int constantCount);
void RestoreUserShaderState(const SavedShaderState* saved);
// Sets the shader, its constants (from register 0) and optional second texture, draws
// the pass quad and puts the user shader state back. `nearest` selects point sampling.
int DrawFilterPass(FilterPassContext* c, int shader, const float* constants, int constantCount, int secondTexture,
                   int nearest, int ratio);
int DrawFilterQuad(FilterPassContext* c, int ratio);
// A copy of the pass source's rectangle in a work texture, at (margin, margin), with
// the rectangle's edge rows and columns repeated `margin` pixels outwards: what a pass
// that reads around a pixel finds beyond the rectangle's edges. -1 when no work texture
// could be made.
int CopyFilterSourceWithMargin(const FilterPassContext* c, int margin);
int PrepareFilterCpuImages(FilterPassContext* c, int newDestination, int width, int height);
int StoreFilterCpuResult(FilterPassContext* c);
void FreeFilterCpuImages(FilterPassContext* c);

// The pass function of the context's type; 0, or -1 when it could not run.
int RunFilterPass(FilterPassContext* c);
// Passes of a type on the device (1 on the processor).
int FilterPassCount(int blend, int type, const int* params);
// How far around its rectangle a pass of the type reads on the device, in pixels.
int FilterPassMargin(int blend, int type, const int* params);
// The effective down-scale factor (2, 4 or 8) of a ratio.
int DownScaleFactor(int ratio);

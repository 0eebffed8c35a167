// The software screen and the entry points that turn one draw request into one
// kernel call on SoftDrawTarget and SoftBlendImage.
#pragma once
#include <cstdint>

#include "engine/softrender/memimg.h"

extern MEMIMG PrimarySurfaceMemImg;
extern MEMIMG TextScratchMemImg;
extern MEMIMG TextScratchAlphaMemImg;
extern MEMIMG* SoftDrawTarget;
extern MEMIMG* SoftBlendImage;  // null when no blend graphic is selected

// Makes the software screen (cleared to the background colour) and the two text
// scratch images; 0, or -1 (logged) when the screen cannot be made.
int SetupPrimarySurfaceMemImg();
void ReleasePrimarySurfaceMemImg();

// `view` is the graphic's MEMIMG view of its storage (its size is the graphic's size).
int RenderGraphicToSoftTarget(const MEMIMG* view, int x, int y, int transparency);
int RenderGraphicStretchedToSoftTarget(const MEMIMG* view, int x1, int y1, int x2, int y2,
                                       int transparency);
int RenderGraphicRotatedToSoftTarget(const MEMIMG* view, float x, float y, double scale,
                                     double angle, int transparency, int turn);
int RenderGraphicQuadToSoftTarget(const MEMIMG* view, int x1, int y1, int x2, int y2, int x3,
                                  int y3, int x4, int y4, int transparency);
int RenderGraphicQuadFToSoftTarget(const MEMIMG* view, float x1, float y1, float x2, float y2,
                                   float x3, float y3, float x4, float y4, int transparency);
int FillBoxOnSoftTarget(int x1, int y1, int x2, int y2, uint32_t color);

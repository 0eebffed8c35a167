// Slow reference model of the blit kernels, used only by tests: every pixel is
// computed on its own with runtime flags, straight from the blend rules.
#pragma once
#include <cstdint>

#include "engine/softrender/memimg.h"

void RefRenderMemImg(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparency,
                     const MEMIMG* blend);
void RefRenderMemImgStretched(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparency,
                              const MEMIMG* blend);
void RefRenderMemImgRotated(MEMIMG* dest, const MEMIMG* source, int cx, int cy, float angle,
                            float scale, int transparency, const MEMIMG* blend);

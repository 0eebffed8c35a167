// The resize rule of the main window in window mode: dragging an edge keeps the
// screen's aspect ratio (with a 128-pixel minimum), or, with a fixed or set client size,
// keeps the client within the screen size times the scale.
#pragma once
#include "engine/system/platform_types.h"

struct SizingContext {
  int frameWidth, frameHeight;  // window size minus client size
  int screenWidth, screenHeight;
  int desktopWidth, desktopHeight;
  int keepSize;  // fixed-size or set-size flag
  double scaleX, scaleY;  // in: current scale; out: new scale when the aspect is kept
};

// edge: WMSZ_* code 1 to 8. Rewrites `proposed`.
void ApplySizingRule(RECT* proposed, int edge, SizingContext* context);

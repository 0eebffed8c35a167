// Draw-target selection, clearing, and the render-target setter of the device layer.
#pragma once
#include "engine/graphics/device_calls.h"
#include "engine/system/platform_types.h"

int SelectDrawTarget(int target);
int ClearDrawTarget(const RECT* rect);

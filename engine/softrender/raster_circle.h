// The circle kernel's stepping in closed form, shared with its tests. Internal.
#pragma once
#include <cstdint>

namespace raster {

// One state of the circle walk: the work of step x is done with half width y and
// decision value d, before the update.
struct CircleStep {
  int64_t x, y, d;
};

// The largest y with y * (y - 1) < r^2 - x^2: the walk's y at step x, for 1 <= x < r.
int64_t CircleHalfWidth(int64_t r, int64_t x);
// The walk's state at step x, exact for 1 <= x <= CircleLastExactStep(r).
CircleStep CircleStepAt(int64_t r, int64_t x);
// The first step whose half width is at most x + 1 (r >= 2); the walk ends within two
// steps after it.
int64_t CircleLastExactStep(int64_t r);

}  // namespace raster

// Rectangle clipping used by every software kernel: collapse an inverted rectangle,
// then clamp bottom, top, right and left into the clip area, in that order.
#pragma once
#include "engine/system/platform_types.h"

inline void ClipMemImgRect(RECT* r, const RECT* clip) {
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); };
  r->bottom = clamp(r->bottom, clip->top, clip->bottom);
  r->top = clamp(r->top, clip->top, clip->bottom);
  r->right = clamp(r->right, clip->left, clip->right);
  r->left = clamp(r->left, clip->left, clip->right);
}

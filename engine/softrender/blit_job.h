// What the plain, stretched and rotated blit kernels set up alike: the destination box
// and per-call state each job starts with, and the turn of the source's kind and the
// current settings into a kernel's dispatch. Internal to the kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/softrender/blit_pixel.h"

namespace softblit {

struct BlitJobHead {
  uint8_t* dst;  // box's top-left destination pixel
  int dstPitch;
  int width, height;  // box size
  const uint8_t* palette;
  uint32_t key;
  PixelCtx px;
};

// box lies inside the destination (already clipped to the draw area).
inline void StartBlitJob(BlitJobHead* j, MEMIMG* dest, const MEMIMG* source, const RECT& box) {
  j->dst = dest->pixels + size_t(box.top) * dest->base->pitch + size_t(box.left) * dest->base->pixelBytes;
  j->dstPitch = dest->base->pitch;
  j->width = box.right - box.left;
  j->height = box.bottom - box.top;
  j->palette = source->base->paletteBlock;
  j->key = source->base->colorKey;
  j->px = MakePixelCtx();
}

// Calls dispatch(BitsTag, SrcTag, mode, blend graphic, white tint, keyed) for the source
// and the current settings; a paletted source without its palette draws nothing.
template <class Fn>
inline void DispatchBlitJob(const MEMIMG* source, int transparency, const MEMIMG* blendImage, Fn&& dispatch) {
  const MemImgBase* sb = source->base;
  if (sb->paletted && !sb->paletteBlock) return;
  const bool g = blendImage != nullptr;
  const bool w = SoftTintIsWhite();
  const bool k = transparency != 0;
  const int mode = SoftSettings.blendMode;
  WithSourceKind(sb->format == MemImgFormat_XRGB8, sb->paletted, sb->alpha,
                 [&](auto bits, auto kind) { dispatch(bits, kind, mode, g, w, k); });
}

}  // namespace softblit

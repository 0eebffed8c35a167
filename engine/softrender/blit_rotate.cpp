// Rotated blit kernel: a whole source MEMIMG rotated and scaled about a centre,
// mapped backwards from the destination in 14.18 fixed point, nearest neighbour.
#include "engine/softrender/blit_job.h"
#include "engine/softrender/blit_rotate.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/source_copy.h"

namespace {

constexpr int MaxRotatedRows = 4096;  // size of the row tables

const uint8_t* SourceRowTable[MaxRotatedRows];
const uint8_t* BlendRowTable[MaxRotatedRows];

}  // namespace

namespace softblit {
namespace {

struct RotateJob : BlitJobHead {
  RotatedBlitGeometry geo;
  // The source column of a sample: first + step x (u's whole part); the turn flag reads
  // the columns from the right (step -1 in unsigned arithmetic).
  uint32_t firstColumn = 0, columnStep = 1;
};

template <int Bits, Src S, Op O, bool G, bool W, bool K>
void RotateRows(const RotateJob& j) {
  using SP = SrcPix<Bits, S>;
  constexpr int db = Fmt<Bits>::kBytes;
  const RotatedBlitGeometry& g = j.geo;
  uint32_t ur = g.u0, vr = g.v0;
  for (int y = 0; y < j.height; ++y, ur += g.rowU, vr += g.rowV) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    uint32_t u = ur, v = vr;
    for (int x = 0; x < j.width; ++x, dp += db, u += g.du, v += g.dv) {
      if (u >= g.limitU || v >= g.limitV) continue;
      const uint32_t col = j.firstColumn + j.columnStep * (u >> 18), row = v >> 18;
      const uint32_t w = G ? BlendImageWeightTable[BlendRowTable[row][col]] : 0;
      DrawSourcePixel<Kernel::Rotated, Bits, S, O, G, W, K>(j.px, dp, SourceRowTable[row] + col * SP::stride,
                                                            j.palette, j.key, w);
    }
  }
}

template <int Bits, Src S>
void DispatchRotate(const RotateJob& j, int mode, bool g, bool w, bool k) {
  Op op;
  if (GeneralRule(mode, j.px.param, &op) < 0) return;
  WithGeneralOp(op, [&](auto O) {
    WithFlags(g, w, k, [&](auto G, auto W, auto K) { RotateRows<Bits, S, O.value, G.value, W.value, K.value>(j); });
  });
}

}  // namespace
}  // namespace softblit

void RenderMemImgRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                         float scale, int transparency, int turn, const MEMIMG* blendImage) {
  using namespace softblit;
  if (!CanDraw(dest, source, blendImage)) return;
  RotateJob j;
  // Turned, the picture is the unturned one read from its right-hand column: each pixel
  // takes the texel mirrored about the source's middle, so both renderers place it alike.
  if (turn) {
    j.firstColumn = uint32_t(source->width - 1);
    j.columnStep = ~0u;
  }
  if (source->height > MaxRotatedRows || (blendImage && blendImage->height > MaxRotatedRows)) return;
  if (ComputeRotatedBlitGeometry(source->width, source->height, centerX, centerY, angle, scale, 0, &j.geo) < 0)
    return;
  // An image drawn into itself, or into another view of its storage, shows what the
  // source held before the call.
  softrender::SourceCopy copy;
  const MEMIMG* from = copy.Take(source, softrender::BoxRange(dest, j.geo.box));
  if (!from) return;
  const MemImgBase* sb = from->base;
  for (int r = 0; r < from->height; ++r) SourceRowTable[r] = from->pixels + size_t(r) * sb->pitch;
  if (blendImage)
    for (int r = 0; r < blendImage->height; ++r)
      BlendRowTable[r] = blendImage->pixels + size_t(r) * blendImage->base->pitch;

  StartBlitJob(&j, dest, from, j.geo.box);
  DispatchBlitJob(from, transparency, blendImage, [&](auto bits, auto kind, int mode, bool g, bool w, bool k) {
    DispatchRotate<bits.value, kind.value>(j, mode, g, w, k);
  });
}

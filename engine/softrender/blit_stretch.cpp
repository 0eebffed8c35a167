// Stretched blit kernel: a whole source MEMIMG scaled into a destination rectangle,
// nearest neighbour, stepped by two 16.16 counters; a reversed axis mirrors.
#include <cstring>
#include <utility>

#include "engine/softrender/blit_job.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_clip.h"
#include "engine/softrender/source_copy.h"

namespace softblit {
namespace {

struct StretchJob : BlitJobHead {
  const uint8_t* src;  // source pixel (0, 0)
  int srcPitch;
  const uint8_t* blend;  // blend graphic pixel (0, 0), or null
  int blendPitch;
  int col0, row0;  // first source column and row
  int lastCol, lastRow;  // the source's last column and row
  int dirX, dirY;
  int32_t rx, ry;  // destination pixels per source pixel, 16.16
  int32_t cx0, cy0;
};

// One destination pixel further: a counter that reaches 0 or below moves the source on
// at least once, then on until it stops: strict loops stop at >= 0 (a counter landing on
// exactly 0 keeps the new pixel for one more destination pixel), the others at > 0.
template <bool Strict>
inline void StepCounter(int32_t* c, int* index, int dir, int32_t ratio) {
  *c -= 65536;
  if (*c > 0) return;
  do {
    *index += dir;
    *c += ratio;
  } while (Strict ? *c < 0 : *c <= 0);
}

// A stepped index kept inside the source. The truncated 16.16 ratio of a source wider
// or taller than 65,536 pixels steps further than the source reaches (mirrored: below
// 0); the pixels past its end show its last column or row.
inline int InsideSource(int index, int last) { return index < 0 ? 0 : index > last ? last : index; }

// Source column of each destination column: every row starts its column counter
// afresh, so the columns are stepped once per call.
int32_t ColumnTable[32768];

template <bool Strict>
void FillColumnTable(const StretchJob& j) {
  int32_t cx = j.cx0;
  int col = j.col0;
  for (int x = 0;;) {
    ColumnTable[x] = InsideSource(col, j.lastCol);
    if (++x == j.width) break;
    StepCounter<Strict>(&cx, &col, j.dirX, j.rx);
  }
}

// The source pixels of one destination row of a 32-bit source, in column order.
void GatherRow32(uint8_t* out, const uint8_t* srow, int width) {
  for (int x = 0; x < width; ++x)
    softrender::Store32(out + 4 * x, softrender::Load32(srow + 4 * size_t(ColumnTable[x])));
}

// One gathered source row, for the loops that blend four pixels at a time.
uint8_t GatheredRow[32768 * 4];

template <int Bits, Src S, Op O, bool G, bool W, bool K>
void StretchRows(const StretchJob& j) {
  using SP = SrcPix<Bits, S>;
  using Op4 = BlitOp4<Bits, S, O, G, W, K>;
  constexpr int db = Fmt<Bits>::kBytes;
  // The plain copy and the parameter-255 subtract of sources without alpha keep a
  // source pixel while its counter sits at exactly 0.
  constexpr bool strict = W && !G && S != Src::Alpha && (O == Op::Mode0 || O == Op::Sub255);
  // The plain copy's row depends on its source row alone: a repeated source row repeats
  // the destination row above.
  constexpr bool pureCopy = Bits == 32 && S == Src::Direct && O == Op::Mode0 && W && !G && !K;
  FillColumnTable<strict>(j);
  const softrender::sse2::Ctx4 c4 = softrender::sse2::MakeCtx4(j.px, j.key);
  int32_t cy = j.cy0;
  int row = j.row0;
  const uint8_t* previousRow = nullptr;
  for (int y = 0; y < j.height; ++y) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    const int inside = InsideSource(row, j.lastRow);
    const uint8_t* srow = j.src + size_t(inside) * j.srcPitch;
    const uint8_t* brow = G ? j.blend + size_t(inside) * j.blendPitch : nullptr;
    int x = 0;
    if constexpr (pureCopy) {
      if (y > 0 && srow == previousRow)
        std::memcpy(dp, dp - j.dstPitch, size_t(j.width) * 4);
      else
        GatherRow32(dp, srow, j.width);
      previousRow = srow;
      x = j.width;
    } else if constexpr (HasOp4<Op4>) {
      GatherRow32(GatheredRow, srow, j.width);
      x = softrender::sse2::ApplyRow4<Op4, K && S == Src::Direct>(c4, dp, GatheredRow, j.width);
      for (; x < j.width; ++x)
        DrawSourcePixel<Kernel::Stretched, Bits, S, O, G, W, K>(j.px, dp + size_t(x) * db, GatheredRow + 4 * x,
                                                                j.palette, j.key, 0);
    }
    dp += size_t(x) * db;
    for (; x < j.width; ++x, dp += db) {
      const int col = ColumnTable[x];
      const uint32_t w = G ? BlendImageWeightTable[brow[col]] : 0;
      DrawSourcePixel<Kernel::Stretched, Bits, S, O, G, W, K>(j.px, dp, srow + size_t(col) * SP::stride,
                                                              j.palette, j.key, w);
    }
    if (y + 1 == j.height) break;
    StepCounter<strict>(&cy, &row, j.dirY, j.ry);
  }
}

template <int Bits, Src S>
void DispatchStretch(const StretchJob& j, int mode, bool g, bool w, bool k) {
  Op op;
  if (GeneralRule(mode, j.px.param, &op) < 0) return;
  const Op fast = w && !g && S != Src::Alpha ? ShortcutFor(Kernel::Stretched, Bits, op, j.px.param) : op;
  if (fast != op) {
    WithShortcutOp(fast, [&](auto O) {
      WithFlags(false, true, k, [&](auto, auto, auto K) { StretchRows<Bits, S, O.value, false, true, K.value>(j); });
    });
    return;
  }
  WithGeneralOp(op, [&](auto O) {
    WithFlags(g, w, k, [&](auto G, auto W, auto K) { StretchRows<Bits, S, O.value, G.value, W.value, K.value>(j); });
  });
}

// Start of one axis: the first source index and the counter, from the clip offset.
void StartAxis(int offset, int32_t ratio, int size, int dir, int* first, int32_t* counter) {
  const int32_t scaled = int32_t(offset) << 16;
  const int32_t skip = scaled / ratio;
  const int32_t rem = scaled % ratio;
  *counter = ratio - rem;
  *first = dir > 0 ? skip : size - 1 - skip;
}

}  // namespace
}  // namespace softblit

void RenderMemImgStretched(MEMIMG* dest, const MEMIMG* source, const RECT* rect, int transparency,
                           const MEMIMG* blendImage) {
  using namespace softblit;
  int64_t left = rect->left, right = rect->right, top = rect->top, bottom = rect->bottom;
  int dirX = 1, dirY = 1;
  if (left > right) std::swap(left, right), dirX = -1;
  if (top > bottom) std::swap(top, bottom), dirY = -1;
  const int64_t wide = right - left, high = bottom - top;
  if (wide == 0 || high == 0) return;
  if (!CanDraw(dest, source, blendImage)) return;
  if (wide == source->width && high == source->height && dirX > 0 && dirY > 0) {
    RenderMemImg(dest, source, int(left), int(top), transparency, blendImage);
    return;
  }
  // Counters and clip offsets are 16.16 in 32 bits: larger rectangles are refused.
  if (wide >= 32768 || high >= 32768) return;
  const int32_t rx = int32_t((uint32_t(wide) << 16) / uint32_t(source->width));
  const int32_t ry = int32_t((uint32_t(high) << 16) / uint32_t(source->height));
  if (rx <= 0 || ry <= 0) return;  // source more than 65536 times the rectangle

  RECT r{LONG(left), LONG(top), LONG(right), LONG(bottom)};
  ClipMemImgRect(&r, &SoftSettings.drawArea);
  if (r.right <= r.left || r.bottom <= r.top) return;
  // An image drawn into itself, or into another view of its storage, shows what the
  // source held before the call.
  softrender::SourceCopy copy;
  const MEMIMG* from = copy.Take(source, softrender::BoxRange(dest, r));
  if (!from) return;

  StretchJob j;
  StartBlitJob(&j, dest, from, r);
  j.src = from->pixels;
  j.srcPitch = from->base->pitch;
  j.blend = blendImage ? blendImage->pixels : nullptr;
  j.blendPitch = blendImage ? blendImage->base->pitch : 0;
  j.lastCol = source->width - 1;
  j.lastRow = source->height - 1;
  j.dirX = dirX;
  j.dirY = dirY;
  j.rx = rx;
  j.ry = ry;
  StartAxis(int(r.left - left), rx, source->width, dirX, &j.col0, &j.cx0);
  StartAxis(int(r.top - top), ry, source->height, dirY, &j.row0, &j.cy0);
  DispatchBlitJob(from, transparency, blendImage, [&](auto bits, auto kind, int mode, bool g, bool w, bool k) {
    DispatchStretch<bits.value, kind.value>(j, mode, g, w, k);
  });
}

// Plain blit kernel: a source MEMIMG unscaled at a position of a destination.
#include <cstring>

#include "engine/softrender/blit_job.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_clip.h"
#include "engine/softrender/source_copy.h"

namespace softblit {
namespace {

struct PlainJob : BlitJobHead {
  const uint8_t* src;
  int srcPitch;
  const uint8_t* blend;  // null without a blend graphic
  int blendPitch;
  const uint8_t* runs;   // run table (run-length path only)
  const uint8_t* runsEnd;  // one past the table's block
};

// Per-pixel path: one loop per combination.
template <int Bits, Src S, Op O, bool G, bool W, bool K>
void PlainRows(const PlainJob& j) {
  using SP = SrcPix<Bits, S>;
  using Op4 = BlitOp4<Bits, S, O, G, W, K>;
  constexpr int db = Fmt<Bits>::kBytes;
  const softrender::sse2::Ctx4 c4 = softrender::sse2::MakeCtx4(j.px, j.key);
  for (int y = 0; y < j.height; ++y) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    const uint8_t* sp = j.src + size_t(y) * j.srcPitch;
    if constexpr (O == Op::Mode0 && W && !G && !K && SP::stride == db) {
      std::memcpy(dp, sp, size_t(j.width) * db);  // whole-row copy
      continue;
    }
    const uint8_t* bp = G ? j.blend + size_t(y) * j.blendPitch : nullptr;
    int x = 0;
    if constexpr (HasOp4<Op4>) {  // four at a time, the rest of the row below
      x = softrender::sse2::ApplyRow4<Op4, K && S == Src::Direct>(c4, dp, sp, j.width);
      dp += size_t(x) * db;
      sp += size_t(x) * SP::stride;
    }
    for (; x < j.width; ++x, dp += db, sp += SP::stride) {
      const uint32_t w = G ? BlendImageWeightTable[bp[x]] : 0;
      DrawSourcePixel<Kernel::Plain, Bits, S, O, G, W, K>(j.px, dp, sp, j.palette, j.key, w);
    }
  }
}

// 16-bit add and subtract at parameter 255: pixels two at a time, counted from the
// first drawn pixel of each row; a lone pixel uses the one-pixel form.
template <Src S, Op O, bool K>
void PairRows16(const PlainJob& j) {
  using SP = SrcPix<16, S>;
  for (int y = 0; y < j.height; ++y) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    const uint8_t* sp = j.src + size_t(y) * j.srcPitch;
    int x = 0;
    for (; x + 1 < j.width; x += 2, dp += 4, sp += 2 * SP::stride) {
      const bool draw0 = !(K && SP::IsKey(sp, j.key));
      const bool draw1 = !(K && SP::IsKey(sp + SP::stride, j.key));
      const uint32_t s0 = SP::Color(sp, j.palette);
      const uint32_t s1 = SP::Color(sp + SP::stride, j.palette);
      if (draw0 && draw1) {
        uint32_t d;
        std::memcpy(&d, dp, 4);
        const uint32_t s = s0 | s1 << 16;
        d = O == Op::Add255 ? Add16Pair(d, s) : Sub16Pair(d, s);
        std::memcpy(dp, &d, 4);
        continue;
      }
      if (draw0) BlendPixel<16, O, false, true, false>(j.px, dp, s0, 0, 0);
      if (draw1) BlendPixel<16, O, false, true, false>(j.px, dp + 2, s1, 0, 0);
    }
    if (x < j.width && !(K && SP::IsKey(sp, j.key)))
      BlendPixel<16, O, false, true, false>(j.px, dp, SP::Color(sp, j.palette), 0, 0);
  }
}

// Run-length path: the run table drives which pixels are drawn; the alpha factor is
// left out on opaque runs.
template <int Bits, Src S, Op O, bool G, bool W>
void RunRows(const PlainJob& j) {
  using SP = SrcPix<Bits, S>;
  constexpr int db = Fmt<Bits>::kBytes;
  const uint8_t* code = j.runs;
  for (int y = 0; y < j.height; ++y) {
    uint8_t* dp = j.dst + size_t(y) * j.dstPitch;
    const uint8_t* sp = j.src + size_t(y) * j.srcPitch;
    const uint8_t* bp = G ? j.blend + size_t(y) * j.blendPitch : nullptr;
    int x = 0;
    for (;;) {
      if (code == j.runsEnd) return;  // a table that does not match the image
      const uint8_t op = *code++;
      if (op >= MemImgRunRowEnd) break;
      int len = (op & 0x3F) + 1;
      if (len > j.width - x) len = j.width - x;  // a table that does not match the image
      const int kind = op >> 6;
      for (int i = 0; i < len && kind != MemImgRun_Transparent; ++i) {
        uint8_t* d = dp + size_t(x + i) * db;
        const uint8_t* s = sp + size_t(x + i) * SP::stride;
        const uint32_t w = G ? BlendImageWeightTable[bp[x + i]] : 0;
        const uint32_t c = SP::Color(s, j.palette);
        if constexpr (S == Src::Alpha) {
          if (kind == MemImgRun_Translucent) {
            BlendPixel<Bits, O, G, W, true>(j.px, d, c, SP::Alpha(s), w);
            continue;
          }
        }
        BlendPixel<Bits, O, G, W, false>(j.px, d, c, 0, w);
      }
      x += len;
    }
  }
}

// A shortcut's rows: 16-bit add and subtract go two pixels at a time.
template <int Bits, Src S, Op O, bool K>
void ShortcutRows(const PlainJob& j) {
  if constexpr (Bits == 16 && (O == Op::Add255 || O == Op::Sub255))
    PairRows16<S, O, K>(j);
  else
    PlainRows<Bits, S, O, false, true, K>(j);
}

template <int Bits, Src S>
void DispatchPlain(const PlainJob& j, int mode, bool g, bool w, bool k, bool runs) {
  Op op;
  if (GeneralRule(mode, j.px.param, &op) < 0) return;
  if (runs) {
    WithGeneralOp(op, [&](auto O) {
      WithFlags(g, w, false, [&](auto G, auto W, auto) { RunRows<Bits, S, O.value, G.value, W.value>(j); });
    });
    return;
  }
  const bool simple = w && !g && S != Src::Alpha;  // white tint, no blend graphic, no alpha
  const Op fast = simple ? ShortcutFor(Kernel::Plain, Bits, op, j.px.param) : op;
  if (fast != op) {
    WithShortcutOp(fast, [&](auto O) {
      WithFlags(false, true, k, [&](auto, auto, auto K) { ShortcutRows<Bits, S, O.value, K.value>(j); });
    });
    return;
  }
  WithGeneralOp(op, [&](auto O) {
    WithFlags(g, w, k, [&](auto G, auto W, auto K) { PlainRows<Bits, S, O.value, G.value, W.value, K.value>(j); });
  });
}

}  // namespace
}  // namespace softblit

void RenderMemImg(MEMIMG* dest, const MEMIMG* source, int x, int y, int transparency,
                  const MEMIMG* blendImage) {
  using namespace softblit;
  if (!CanDraw(dest, source, blendImage)) return;
  const MemImgBase* sb = source->base;
  RECT r{x, y, LONG(int64_t(x) + source->width > INT32_MAX ? INT32_MAX : x + int64_t(source->width)),
         LONG(int64_t(y) + source->height > INT32_MAX ? INT32_MAX : y + int64_t(source->height))};
  ClipMemImgRect(&r, &SoftSettings.drawArea);
  if (r.right <= r.left || r.bottom <= r.top) return;

  const int sx = int(int64_t(r.left) - x), sy = int(int64_t(r.top) - y);
  const int sbytes = sb->pixelBytes;
  PlainJob j;
  StartBlitJob(&j, dest, source, r);
  j.src = source->pixels + size_t(sy) * sb->pitch + size_t(sx) * sbytes;
  j.srcPitch = sb->pitch;
  j.blend = blendImage ? blendImage->pixels + size_t(sy) * blendImage->base->pitch + size_t(sx) : nullptr;
  j.blendPitch = blendImage ? blendImage->base->pitch : 0;
  j.runs = sb->runTable;
  j.runsEnd = sb->runTable ? MemImgRunTableEnd(sb) : nullptr;
  // An image drawn into itself, or into another view of its storage, shows what the
  // source held before the call.
  softrender::RowsCopy copy;
  if (!copy.Take(&j.src, &j.srcPitch, j.height, int64_t{j.width} * sbytes,
                 softrender::BoxRange(dest, r)))
    return;

  const bool runs = transparency == 1 && MemImgRunTableDescribes(source) && j.width == source->width &&
                    j.height == source->height;
  const bool g = blendImage != nullptr;
  const bool w = SoftTintIsWhite();
  const bool k = transparency != 0;
  const int mode = SoftSettings.blendMode;
  const bool is32 = sb->format == MemImgFormat_XRGB8;
  if (sb->paletted) {
    if (!j.palette) return;
    is32 ? DispatchPlain<32, Src::Paletted>(j, mode, g, w, k, runs) : DispatchPlain<16, Src::Paletted>(j, mode, g, w, k, runs);
  } else if (sb->alpha) {
    Op op;
    // Mode 0 with white tint and no blend graphic copies an alpha source whole unless keyed.
    const bool copyWhole = !k && !runs && w && !g && GeneralRule(mode, j.px.param, &op) == 0 && op == Op::Mode0;
    if (copyWhole) {
      is32 ? PlainRows<32, Src::AlphaIgnored, Op::Mode0, false, true, false>(j)
           : PlainRows<16, Src::AlphaIgnored, Op::Mode0, false, true, false>(j);
      return;
    }
    is32 ? DispatchPlain<32, Src::Alpha>(j, mode, g, w, k, runs) : DispatchPlain<16, Src::Alpha>(j, mode, g, w, k, runs);
  } else {
    is32 ? DispatchPlain<32, Src::Direct>(j, mode, g, w, k, runs) : DispatchPlain<16, Src::Direct>(j, mode, g, w, k, runs);
  }
}

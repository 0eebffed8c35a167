// The filled rectangle: normalised, clipped to the draw area and filled row by row with
// the solid rule of the current blend mode. Every scene's fade runs through it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/softrender/blend_rules_sse2.h"
#include "engine/softrender/raster.h"
#include "engine/softrender/raster_pixel.h"
#include "engine/softrender/soft_clip.h"

namespace raster {
namespace {

// Mode 0 stores the colour. Long spans use the processor's repeated string store, which
// runs as fast as the widest vector stores (what the C library's memset uses); short ones
// store single pixels up to a 16-byte boundary, then four pixels per aligned store.
constexpr int64_t kStringStoreMin = 256;

void FillSpan32(uint8_t* p, int64_t count, uint32_t color) {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
  if (count >= kStringStoreMin) {
    size_t n = size_t(count);
    asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(color) : "memory");
    return;
  }
#endif
  namespace x = softrender::sse2;
  for (; count > 0 && (reinterpret_cast<uintptr_t>(p) & 15) != 0; --count, p += 4) Store32(p, color);
  if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {  // pixels on 4-byte boundaries reach 16
    const x::V v = x::Splat(color);
    for (; count >= 16; count -= 16, p += 64) {
      _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), v);
    }
    for (; count >= 4; count -= 4, p += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
  }
  for (; count > 0; --count, p += 4) Store32(p, color);
}

// Rows that follow each other without a gap are filled as one span.
void FillCopy32(uint8_t* row, ptrdiff_t pitch, int32_t width, int32_t height, uint32_t color) {
  if (pitch == ptrdiff_t(width) * 4) {
    FillSpan32(row, int64_t(width) * height, color);
    return;
  }
  for (int32_t y = 0; y < height; ++y, row += pitch) FillSpan32(row, width, color);
}

// The 16-bit form writes pairs of pixels as one doubled word.
void FillCopy16(uint8_t* row, ptrdiff_t pitch, int32_t width, int32_t height, uint32_t color) {
  const uint32_t pair = color | color << 16;
  for (int32_t y = 0; y < height; ++y, row += pitch) {
    uint8_t* p = row;
    for (int32_t x = 0; x + 1 < width; x += 2, p += 4) Store32(p, pair);
    if (width & 1) Store16(p, color);
  }
}

}  // namespace
}  // namespace raster

void RenderRectToMemImg(MEMIMG* dest, const RECT* rect, int color) {
  using namespace raster;
  if (!dest || !dest->base) return;
  const MemImgBase* db = dest->base;
  if (db->paletted == 1 || db->alpha == 1) return;
  RECT r;
  if (!rect) {
    r = RECT{0, 0, dest->width, dest->height};
  } else {
    r.left = rect->left < rect->right ? rect->left : rect->right;
    r.right = rect->left < rect->right ? rect->right : rect->left;
    r.top = rect->top < rect->bottom ? rect->top : rect->bottom;
    r.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
  }
  const DrawState st = ReadDrawState();
  if (AreaEmpty(st.area)) return;
  ClipMemImgRect(&r, &st.area);
  const int32_t width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  const int format = db->format;
  if (format != 0 && format != 1) return;
  const uint32_t prepared = PrepareColorByShifts(st, format, uint32_t(color));
  const int rule = RuleFor(st.mode, uint32_t(st.param));
  const ptrdiff_t pitch = db->pitch;
  const int bytes = format == 1 ? 4 : 2;
  uint8_t* const first = dest->pixels + r.top * pitch + ptrdiff_t(r.left) * bytes;
  if (rule == 0) {
    if (format == 1)
      FillCopy32(first, pitch, width, height, prepared);
    else
      FillCopy16(first, pitch, width, height, prepared);
    return;
  }
  const SolidCtx c = MakeSolidCtx(st, format, prepared);
  VisitSolidRule(format, rule, [&](auto ruleTag) {
    using Rule = decltype(ruleTag);
    uint8_t* row = first;
    for (int32_t y = 0; y < height; ++y, row += pitch) ApplySolidSpan<Rule>(c, row, width);
  });
}

// The textured span loop of the triangle kernel, generated per source kind, blend rule
// and variant (blend graphic, tint, alpha source, keyed). Internal to the rasterisers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/softrender/raster_pixel.h"

namespace raster {

// The last span the plain copy drew wholly inside the source on one source row: the next
// row's span repeats it when it starts right below it (so the two never overlap) and reads
// the same texels. (A plain copy writes each position's own texel, so a row walked twice
// still holds them.)
struct CopiedSpan {
  uint8_t* dst = nullptr;
  const uint8_t* srcRow = nullptr;
  uint32_t u = 0, dudx = 0;
  int32_t count = 0;
};

// Everything a textured span reads, fixed for one triangle; the rule rows come first.
struct TexCtx : softrender::RuleCtx {
  ptrdiff_t dstPitch;
  CopiedSpan* copied;  // per triangle
  const uint8_t* src;
  ptrdiff_t srcPitch;
  uint32_t uLimit, vLimit;  // source width and height in 14.18, compared unsigned
  uint32_t key;
  const uint8_t* palette;
  const uint8_t* blend;
  ptrdiff_t blendPitch;
};

// dst points at the span's first pixel; count pixels are walked from there.
using TexSpanFn = void (*)(const TexCtx& c, uint8_t* dst, int32_t count, uint32_t u, uint32_t v,
                           uint32_t dudx, uint32_t dvdx);

struct TexVariant {
  int format;  // 1: 32-bit, 0: R5G6B5 (source and destination alike)
  bool paletted, blend, tinted, alpha, keyed;
};

// Source kinds: how a texel is addressed and what colour and alpha it gives.
template <class Fmt>
struct DirectSource {
  using Format = Fmt;
  static constexpr bool kPaletted = false;
  // A 16-bit alpha source stores its word, the alpha byte and a spare byte.
  template <bool Alpha>
  static constexpr int Bytes() {
    return Fmt::kFormat == 1 ? 4 : (Alpha ? 4 : 2);
  }
  static constexpr int kAlphaOffset = Fmt::kFormat == 1 ? 3 : 2;
  static uint32_t Raw(const uint8_t* t) { return Fmt::Load(t); }
  static uint32_t Colour(const TexCtx&, uint32_t raw) { return raw; }
};

template <class Fmt>
struct PalettedSource {
  using Format = Fmt;
  static constexpr bool kPaletted = true;
  template <bool Alpha>
  static constexpr int Bytes() {
    return 1;
  }
  static constexpr int kAlphaOffset = 0;
  static uint32_t Raw(const uint8_t* t) { return *t; }
  static uint32_t Colour(const TexCtx& c, uint32_t index) {
    return Fmt::Load(c.palette + index * Fmt::kBytes);
  }
};

// Draws one texel of colour colour (alpha a when Alpha) by the blend rule.
template <class Fmt, class Rule, bool Blend, bool Tint, bool Alpha>
inline void DrawTexel(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
  Fmt::Store(dst, Rule::template Pixel<Fmt, Blend, Alpha, Tint>(c, Fmt::Load(dst), colour, w, a));
}

// The four-texel op of a span loop: 32-bit direct sources without a blend graphic under
// the hot rules (an alpha source under the copy rule); nullptr_t where there is none.
template <class Kind, class Rule, bool Blend, bool Tint, bool Alpha, bool Key>
constexpr auto TexOp4Tag() {
  namespace x = softrender::sse2;
  if constexpr (Kind::kPaletted || Blend || Kind::Format::kFormat != 1) return nullptr;
  else if constexpr (Alpha && std::is_same_v<Rule, softrender::CopyRule>) return x::AlphaCopy4<Tint, Key>{};
  else if constexpr (Alpha || std::is_void_v<typename x::RuleOp4<Rule, Tint>::type>) return nullptr;
  else return typename x::RuleOp4<Rule, Tint>::type{};
}

// Whether every pixel of the span reads inside the source: the positions move linearly,
// so both ends inside (in exact arithmetic) put every pixel between them inside, where
// the wrapping 32-bit positions equal the exact ones.
inline bool SpanInside(const TexCtx& c, int32_t count, uint32_t u, uint32_t v, uint32_t dudx, uint32_t dvdx) {
  const int64_t last = count - 1;
  const int64_t ue = int64_t(u) + last * int32_t(dudx), ve = int64_t(v) + last * int32_t(dvdx);
  return u < c.uLimit && v < c.vLimit && ue >= 0 && ue < int64_t(c.uLimit) && ve >= 0 && ve < int64_t(c.vLimit);
}

// A span wholly inside the source: texels four at a time, then the checked loop for the
// rest. The texel addressing is read into locals: the pixel stores may not change it.
// SameRow: the span reads one source row (no change of v along it).
template <class Op4, bool Key, int kBytes, bool SameRow, class Fallback>
void TexSpanInside(const TexCtx& c, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t dudx,
                   uint32_t dvdx, Fallback&& rest) {
  namespace x = softrender::sse2;
  const uint8_t* const src = SameRow ? c.src + ptrdiff_t(v >> 18) * c.srcPitch : c.src;
  const ptrdiff_t pitch = c.srcPitch;
  if constexpr (std::is_same_v<Op4, x::Copy4<false>> && !Key && SameRow) {
    CopiedSpan& last = *c.copied;
    const bool below = last.dst != nullptr && last.dst + c.dstPitch == dst;
    const bool repeat = below && last.srcRow == src && last.u == u && last.dudx == dudx && last.count >= count;
    if (repeat) std::memcpy(dst, last.dst, size_t(count) * kBytes);
    last = CopiedSpan{dst, src, u, dudx, count};
    if (repeat) return;
  }
  const x::Ctx4 c4 = x::MakeCtx4(c, c.key);
  auto texel = [&](uint32_t tu, uint32_t tv) {
    const ptrdiff_t row = SameRow ? 0 : ptrdiff_t(tv >> 18) * pitch;
    return softrender::Load32(src + row + size_t(tu >> 18) * kBytes);
  };
  uint8_t* const end = dst + size_t(count / 4) * 16;
  for (; dst != end; dst += 16) {
    const uint32_t t0 = texel(u, v);
    u += dudx, v += dvdx;
    const uint32_t t1 = texel(u, v);
    u += dudx, v += dvdx;
    const uint32_t t2 = texel(u, v);
    u += dudx, v += dvdx;
    const uint32_t t3 = texel(u, v);
    u += dudx, v += dvdx;
    const x::V s = _mm_set_epi32(int32_t(t3), int32_t(t2), int32_t(t1), int32_t(t0));
    if constexpr (std::is_same_v<Op4, x::Copy4<false>> && !Key) {  // the texels themselves
      x::Store4(dst, s);
      continue;
    }
    const x::V d = x::Load4(dst);
    x::V r = Op4::Apply(c4, d, s);
    if constexpr (Key) r = x::Select(_mm_cmpeq_epi32(s, c4.key), d, r);
    x::Store4(dst, r);
  }
  if (count % 4 != 0) rest(dst, count % 4, u, v);
}

template <class Kind, class Rule, bool Blend, bool Tint, bool Alpha, bool Key>
void TexSpanChecked(const TexCtx& c, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t dudx,
                    uint32_t dvdx) {
  using Fmt = typename Kind::Format;
  constexpr int kBytes = Kind::template Bytes<Alpha>();
  for (; count > 0; --count, dst += Fmt::kBytes, u += dudx, v += dvdx) {
    if (u >= c.uLimit || v >= c.vLimit) continue;
    const size_t col = u >> 18, row = v >> 18;
    const uint8_t* texel = c.src + ptrdiff_t(row) * c.srcPitch + col * kBytes;
    const uint32_t raw = Kind::Raw(texel);
    if constexpr (Key && !Alpha) {
      if (raw == c.key) continue;
    }
    const uint32_t colour = Kind::Colour(c, raw);
    uint32_t w = 0;
    if constexpr (Blend) w = BlendImageWeightTable[c.blend[ptrdiff_t(row) * c.blendPitch + col]];
    if constexpr (Alpha) {
      const uint32_t a = texel[Kind::kAlphaOffset];
      if constexpr (Key) {
        if (Rule::kSkipsZeroAlpha && a == 0) continue;
        if (a == 255) {
          DrawTexel<Fmt, Rule, Blend, Tint, false>(c, dst, colour, w, 0);
          continue;
        }
      }
      DrawTexel<Fmt, Rule, Blend, Tint, true>(c, dst, colour, w, a);
    } else {
      DrawTexel<Fmt, Rule, Blend, Tint, false>(c, dst, colour, w, 0);
    }
  }
}

// One span: four texels at a time where the loop has a four-pixel op and the whole span
// reads inside the source; pixel by pixel, testing each position, otherwise.
template <class Kind, class Rule, bool Blend, bool Tint, bool Alpha, bool Key>
void TexSpan(const TexCtx& c, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t dudx,
             uint32_t dvdx) {
  using Op4 = decltype(TexOp4Tag<Kind, Rule, Blend, Tint, Alpha, Key>());
  if constexpr (!std::is_same_v<Op4, std::nullptr_t>) {
    if (count > 0 && SpanInside(c, count, u, v, dudx, dvdx)) {
      constexpr bool kKeyTest = Key && !Alpha;  // an alpha source's key is its alpha
      constexpr int kBytes = Kind::template Bytes<Alpha>();
      auto rest = [&](uint8_t* d, int32_t n, uint32_t ru, uint32_t rv) {
        TexSpanChecked<Kind, Rule, Blend, Tint, Alpha, Key>(c, d, n, ru, rv, dudx, dvdx);
      };
      if (dvdx == 0)
        TexSpanInside<Op4, kKeyTest, kBytes, true>(c, dst, count, u, v, dudx, dvdx, rest);
      else
        TexSpanInside<Op4, kKeyTest, kBytes, false>(c, dst, count, u, v, dudx, dvdx, rest);
      return;
    }
  }
  TexSpanChecked<Kind, Rule, Blend, Tint, Alpha, Key>(c, dst, count, u, v, dudx, dvdx);
}

// The 16 loops of one source kind and rule, indexed blend*8 + tint*4 + alpha*2 + keyed
// (a paletted kind has no alpha loops: its alpha entries repeat the plain ones).
template <class Kind, class Rule, size_t... I>
TexSpanFn PickTexSpan(size_t index, std::index_sequence<I...>) {
  static constexpr TexSpanFn table[] = {
      &TexSpan<Kind, Rule, (I & 8) != 0, (I & 4) != 0, !Kind::kPaletted && (I & 2) != 0, (I & 1) != 0>...};
  return table[index];
}

template <class Rule>
TexSpanFn SelectTexSpan(const TexVariant& v) {
  const size_t index = (v.blend ? 8 : 0) | (v.tinted ? 4 : 0) | (v.alpha && !v.paletted ? 2 : 0) |
                       (v.keyed ? 1 : 0);
  const auto seq = std::make_index_sequence<16>{};
  if (v.format == 1)
    return v.paletted ? PickTexSpan<PalettedSource<Fmt32>, Rule>(index, seq)
                      : PickTexSpan<DirectSource<Fmt32>, Rule>(index, seq);
  if (v.format == 0)
    return v.paletted ? PickTexSpan<PalettedSource<Fmt16>, Rule>(index, seq)
                      : PickTexSpan<DirectSource<Fmt16>, Rule>(index, seq);
  return nullptr;
}

// The span loop of a rule number of RuleFor for this variant, or null for none.
TexSpanFn SelectTexSpanForRule(int rule, const TexVariant& v);

}  // namespace raster

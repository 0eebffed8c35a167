// The textured span loop of the triangle kernel, generated per source kind, blend rule
// and variant (blend graphic, tint, alpha source, keyed). Internal to the rasterisers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/softrender/raster_pixel.h"

namespace raster {

// Everything a textured span reads, fixed for one triangle; the rule rows come first.
struct TexCtx : softrender::RuleCtx {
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

template <class Kind, class Rule, bool Blend, bool Tint, bool Alpha, bool Key>
void TexSpan(const TexCtx& c, uint8_t* dst, int32_t count, uint32_t u, uint32_t v, uint32_t dudx,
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

// The textured span loop of the triangle kernel, generated per source kind, blend rule
// and variant (blend graphic, tint, alpha source, keyed), and the selectors that each
// blend mode's unit provides. Internal to the rasterisers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/softrender/raster_pixel.h"

namespace raster {

// Everything a textured span reads, fixed for one triangle.
struct TexCtx {
  const uint8_t* src;
  ptrdiff_t srcPitch;
  uint32_t uLimit, vLimit;  // source width and height in 14.18, compared unsigned
  uint32_t key;
  const uint8_t* palette;
  const uint8_t* blend;
  ptrdiff_t blendPitch;
  const int32_t* tintRow[3];
  const int32_t* paramRow;
  const int32_t* delta;
  uint32_t param;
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

inline uint32_t Tinted(const TexCtx& c, int ch, uint32_t v) { return uint32_t(c.tintRow[ch][v]); }

// Rule interface (one struct per blend mode and pixel format):
//   Opaque<Blend, Tint>(ctx, dst, colour, w)          texel drawn without its alpha
//   Translucent<Blend, Tint>(ctx, dst, colour, w, a)  texel drawn with its alpha
//   kKeyedSkipsZeroAlpha: a keyed alpha source leaves alpha-0 texels alone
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
        if (Rule::kKeyedSkipsZeroAlpha && a == 0) continue;
        if (a == 255) {
          Rule::template Opaque<Blend, Tint>(c, dst, colour, w);
          continue;
        }
      }
      Rule::template Translucent<Blend, Tint>(c, dst, colour, w, a);
    } else {
      Rule::template Opaque<Blend, Tint>(c, dst, colour, w);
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

template <template <class Fmt> class Rule>
TexSpanFn SelectTexSpan(const TexVariant& v) {
  const size_t index = (v.blend ? 8 : 0) | (v.tinted ? 4 : 0) | (v.alpha && !v.paletted ? 2 : 0) |
                       (v.keyed ? 1 : 0);
  const auto seq = std::make_index_sequence<16>{};
  if (v.format == 1)
    return v.paletted ? PickTexSpan<PalettedSource<Fmt32>, Rule<Fmt32>>(index, seq)
                      : PickTexSpan<DirectSource<Fmt32>, Rule<Fmt32>>(index, seq);
  if (v.format == 0)
    return v.paletted ? PickTexSpan<PalettedSource<Fmt16>, Rule<Fmt16>>(index, seq)
                      : PickTexSpan<DirectSource<Fmt16>, Rule<Fmt16>>(index, seq);
  return nullptr;
}

// One selector per blend mode, each in the unit of its mode.
TexSpanFn SelectTexSpanCopy(const TexVariant& v);        // mode 0 (and mode 1 at P = 255)
TexSpanFn SelectTexSpanAlpha(const TexVariant& v);       // mode 1
TexSpanFn SelectTexSpanAdd(const TexVariant& v);         // mode 2
TexSpanFn SelectTexSpanSub(const TexVariant& v);         // mode 3
TexSpanFn SelectTexSpanMul(const TexVariant& v);         // mode 4
TexSpanFn SelectTexSpanInvert(const TexVariant& v);      // mode 10
TexSpanFn SelectTexSpanMulBlend(const TexVariant& v);    // mode 11

}  // namespace raster

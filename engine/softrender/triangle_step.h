// The steps of the textured blend modes that move each channel toward a target (alpha,
// inverted-colour alpha, parameter-weighted multiply), and the rule of the first two,
// which differ only in their target. Internal.
#pragma once
#include "engine/softrender/triangle_span.h"

namespace raster {

// One channel of a texel drawn without its alpha: by blend weight and parameter, by the
// parameter alone (32-bit) or through the delta row (16-bit).
template <class Fmt, bool Blend>
uint32_t OpaqueStep(const TexCtx& c, uint32_t d, uint32_t t, uint32_t w) {
  if constexpr (Blend) return StepToward(d, t, w * c.param, 16);
  if constexpr (Fmt::kFormat == 1) return StepToward(d, t, c.param, 8);
  return DeltaStep(c.delta, d, t);
}

// One channel of a texel drawn with its alpha a.
template <bool Blend>
uint32_t TranslucentStep(const TexCtx& c, uint32_t d, uint32_t t, uint32_t w, uint32_t a) {
  if constexpr (Blend) return StepToward(d, t, w * a * c.param, 24);
  return StepToward(d, t, a * c.param, 16);
}

template <class Fmt, bool Invert>
struct StepRule {
  static constexpr bool kKeyedSkipsZeroAlpha = true;  // alpha 0 would leave the pixel as is

  template <bool Tint>
  static uint32_t Target(const TexCtx& c, int ch, uint32_t s) {
    const uint32_t t = Invert ? Fmt::Max(ch) - s : s;
    return Tint ? Tinted(c, ch, t) : t;
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    // Plain 32-bit alpha steps all three channels in one packed step.
    if constexpr (Fmt::kFormat == 1 && !Blend && !Invert) {
      const uint32_t t =
          Tint ? Fmt::Map(0, colour, [&](int ch, uint32_t, uint32_t s) { return Tinted(c, ch, s); }) : colour;
      Fmt::Store(dst, StepToward32(Fmt::Load(dst), t, c.param));
      return;
    }
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      return OpaqueStep<Fmt, Blend>(c, d, Target<Tint>(c, ch, s), w);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      return TranslucentStep<Blend>(c, d, Target<Tint>(c, ch, s), w, a);
    }));
  }
};

}  // namespace raster

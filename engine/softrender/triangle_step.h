// The step rule shared by alpha (mode 1) and inverted-colour alpha (mode 10) textured
// pixels: each channel moves toward a target (the texel, or its maximum minus the texel;
// tinted after) by the parameter, weighted by blend weight and alpha. Internal.
#pragma once
#include "engine/softrender/triangle_span.h"

namespace raster {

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
      const uint32_t t = Target<Tint>(c, ch, s);
      if constexpr (Blend) return StepToward(d, t, w * c.param, 16);
      if constexpr (Fmt::kFormat == 1) return StepToward(d, t, c.param, 8);
      return DeltaStep(c.delta, d, t);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      const uint32_t t = Target<Tint>(c, ch, s);
      if constexpr (Blend) return StepToward(d, t, w * a * c.param, 24);
      return StepToward(d, t, a * c.param, 16);
    }));
  }
};

}  // namespace raster

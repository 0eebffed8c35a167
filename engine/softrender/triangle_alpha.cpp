// Textured triangle pixels under alpha blending (mode 1, parameter 1..254): each channel
// moves toward the (tinted) texel by the parameter, weighted by blend weight and alpha.
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

template <class Fmt>
struct AlphaRule {
  static constexpr bool kKeyedSkipsZeroAlpha = true;

  template <bool Tint>
  static uint32_t T(const TexCtx& c, int ch, uint32_t s) {
    return Tint ? Tinted(c, ch, s) : s;
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    if constexpr (Fmt::kFormat == 1 && !Blend) {
      const uint32_t t =
          Tint ? Fmt::Map(0, colour, [&](int ch, uint32_t, uint32_t s) { return Tinted(c, ch, s); }) : colour;
      Fmt::Store(dst, StepToward32(Fmt::Load(dst), t, c.param));
      return;
    }
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      const uint32_t t = T<Tint>(c, ch, s);
      if constexpr (Blend) return StepToward(d, t, w * c.param, 16);
      if constexpr (Fmt::kFormat == 1) return StepToward(d, t, c.param, 8);
      return DeltaStep(c.delta, d, t);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      const uint32_t t = T<Tint>(c, ch, s);
      if constexpr (Blend) return StepToward(d, t, w * a * c.param, 24);
      return StepToward(d, t, a * c.param, 16);
    }));
  }
};

}  // namespace

TexSpanFn SelectTexSpanAlpha(const TexVariant& v) { return SelectTexSpan<AlphaRule>(v); }

}  // namespace raster

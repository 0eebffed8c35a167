// Textured triangle pixels under inverted-colour alpha blending (mode 10): each channel
// moves toward its maximum minus the texel (tinted), by the parameter, the blend weight
// and the alpha.
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

template <class Fmt>
struct InvertRule {
  static constexpr bool kKeyedSkipsZeroAlpha = true;  // alpha 0 would leave the pixel as is

  template <bool Tint>
  static uint32_t Target(const TexCtx& c, int ch, uint32_t s) {
    const uint32_t i = Fmt::Max(ch) - s;
    return Tint ? Tinted(c, ch, i) : i;
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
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

}  // namespace

TexSpanFn SelectTexSpanInvert(const TexVariant& v) { return SelectTexSpan<InvertRule>(v); }

}  // namespace raster

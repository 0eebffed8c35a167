// Textured triangle pixels under parameter-weighted multiply (mode 11): each channel
// moves toward its product with the (tinted) texel by the parameter, the blend weight and
// the alpha; it can only darken.
#include "engine/softrender/triangle_step.h"

namespace raster {
namespace {

template <class Fmt>
struct MulBlendRule {
  static constexpr bool kKeyedSkipsZeroAlpha = false;  // alpha 0 rewrites the pixel unchanged

  template <bool Tint>
  static uint32_t Product(const TexCtx& c, int ch, uint32_t d, uint32_t s) {
    const uint32_t x = Tint ? Tinted(c, ch, s) : s;
    return (x * d) >> Fmt::Width(ch);
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      return OpaqueStep<Fmt, Blend>(c, d, Product<Tint>(c, ch, d, s), w);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      // The untinted 16-bit green without a blend graphic works five bits wider:
      // 32d toward (s * d) >> 1.
      if constexpr (Fmt::kFormat == 0 && !Blend && !Tint) {
        if (ch == 1) return StepToward(d << 5, (s * d) >> 1, a * c.param, 16) >> 5;
      }
      return TranslucentStep<Blend>(c, d, Product<Tint>(c, ch, d, s), w, a);
    }));
  }
};

}  // namespace

TexSpanFn SelectTexSpanMulBlend(const TexVariant& v) { return SelectTexSpan<MulBlendRule>(v); }

}  // namespace raster

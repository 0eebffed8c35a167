// The amount rule shared by additive (mode 2) and subtractive (mode 3) textured pixels:
// an amount per channel, scaled by parameter, tint, blend weight and alpha, added to or
// subtracted from the destination with the packed saturating operations. Internal.
#pragma once
#include "engine/softrender/triangle_span.h"

namespace raster {

template <class Fmt, bool Subtract>
struct AmountRule {
  static constexpr bool kKeyedSkipsZeroAlpha = true;

  template <bool Tint>
  static uint32_t X(const TexCtx& c, int ch, uint32_t s) {
    return Tint ? Tinted(c, ch, s) : s;
  }

  static void Write(uint8_t* dst, uint32_t amount) {
    const uint32_t d = Fmt::Load(dst);
    Fmt::Store(dst, Subtract ? PackedSub<Fmt>(d, amount) : PackedAdd<Fmt>(d, amount));
  }

  // 32-bit kinds fold the parameter into one product (with a blend graphic) or use the
  // parameter row; 16-bit kinds always apply the parameter row last.
  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    Write(dst, Fmt::Map(0, colour, [&](int ch, uint32_t, uint32_t s) -> uint32_t {
      const uint32_t t = X<Tint>(c, ch, s);
      if constexpr (Fmt::kFormat == 1) {
        if constexpr (Blend) return (t * w * c.param) >> 16;
        return uint32_t(c.paramRow[t]);
      }
      if constexpr (Blend) return uint32_t(c.paramRow[(t * w) >> 8]);
      return uint32_t(c.paramRow[t]);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Write(dst, Fmt::Map(0, colour, [&](int ch, uint32_t, uint32_t s) -> uint32_t {
      if constexpr (Fmt::kFormat == 1) {
        const uint32_t t = X<Tint>(c, ch, s);
        if constexpr (Blend) return (t * w * a * c.param) >> 24;
        return (t * a * c.param) >> 16;
      }
      if constexpr (Blend) return uint32_t(c.paramRow[(X<Tint>(c, ch, s) * w * a) >> 16]);
      // Without a blend graphic the 16-bit kinds apply the alpha before the tint.
      return uint32_t(c.paramRow[X<Tint>(c, ch, (s * a) >> 8)]);
    }));
  }
};

}  // namespace raster

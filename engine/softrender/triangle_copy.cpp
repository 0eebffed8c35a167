// Textured triangle pixels without blending (mode 0, and mode 1 at full parameter): the
// texel replaces the destination, scaled by the tint and mixed only by the blend weight
// and the texel alpha.
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

template <class Fmt>
struct CopyRule {
  static constexpr bool kKeyedSkipsZeroAlpha = true;

  template <bool Tint>
  static uint32_t X(const TexCtx& c, int ch, uint32_t s) {
    return Tint ? Tinted(c, ch, s) : s;
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    if constexpr (!Blend && !Tint) {
      Fmt::Store(dst, colour);  // the whole texel, byte 3 included
    } else if constexpr (!Blend) {
      Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour,
                               [&](int ch, uint32_t, uint32_t s) { return Tinted(c, ch, s); }));
    } else if constexpr (Fmt::kFormat == 1) {
      Fmt::Store(dst, StepToward32(Fmt::Load(dst), Target<Tint>(c, colour), w));
    } else {
      Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
        return StepToward(d, X<Tint>(c, ch, s), w, 8);
      }));
    }
  }

  // The tinted (or plain) texel as one 32-bit target.
  template <bool Tint>
  static uint32_t Target(const TexCtx& c, uint32_t colour) {
    if constexpr (!Tint) return colour;
    return Fmt::Map(0, colour, [&](int ch, uint32_t, uint32_t s) { return Tinted(c, ch, s); });
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    if constexpr (Fmt::kFormat == 1 && !Blend) {
      Fmt::Store(dst, StepToward32(Fmt::Load(dst), Target<Tint>(c, colour), a));
      return;
    }
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      if constexpr (Blend) return StepToward(d, X<Tint>(c, ch, s), w * a, 16);
      return StepToward(d, X<Tint>(c, ch, s), a, 8);
    }));
  }
};

}  // namespace

TexSpanFn SelectTexSpanCopy(const TexVariant& v) { return SelectTexSpan<CopyRule>(v); }

}  // namespace raster

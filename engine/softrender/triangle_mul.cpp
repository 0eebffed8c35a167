// Textured triangle pixels under multiplicative blending (mode 4): each destination
// channel times the (tinted) texel channel, the blend weight and the alpha, shifted down
// by the channel width and 8 bits per extra factor. The parameter is not used.
#include "engine/softrender/triangle_span.h"

namespace raster {
namespace {

template <class Fmt>
struct MulRule {
  // Alpha 0 multiplies the pixel to black; it is never skipped.
  static constexpr bool kKeyedSkipsZeroAlpha = false;

  template <bool Tint>
  static uint32_t X(const TexCtx& c, int ch, uint32_t s) {
    return Tint ? Tinted(c, ch, s) : s;
  }

  template <bool Blend, bool Tint>
  static void Opaque(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      const uint32_t p = X<Tint>(c, ch, s) * d;
      if constexpr (Blend) return (p * w) >> (Fmt::Width(ch) + 8);
      return p >> Fmt::Width(ch);
    }));
  }

  template <bool Blend, bool Tint>
  static void Translucent(const TexCtx& c, uint8_t* dst, uint32_t colour, uint32_t w, uint32_t a) {
    Fmt::Store(dst, Fmt::Map(Fmt::Load(dst), colour, [&](int ch, uint32_t d, uint32_t s) {
      const uint32_t p = X<Tint>(c, ch, s) * d * a;  // at most 255^4: fits unsigned 32 bits
      if constexpr (Blend) return (p * w) >> (Fmt::Width(ch) + 16);
      return p >> (Fmt::Width(ch) + 8);
    }));
  }
};

}  // namespace

TexSpanFn SelectTexSpanMul(const TexVariant& v) { return SelectTexSpan<MulRule>(v); }

}  // namespace raster

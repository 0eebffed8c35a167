// The blend rule of every blend mode, written once per mode. The blitters, the textured
// triangle spans and the solid-colour kernels all draw through these rules; what differs
// between them (how a source pixel is read, which weights apply) is a template argument.
//
// A rule maps a destination pixel d and a source colour s to the new pixel:
//   Rule::Pixel<Fmt, Blend, Alpha, Tint>(ctx, d, s, w, a)
// Blend: the blend-graphic weight w (0..255) is a factor; Alpha: the source alpha a
// (0..255) is a factor; Tint: each source channel goes through its tint row first.
// kSkipsZeroAlpha: a keyed alpha source leaves alpha-0 pixels alone under this rule.
#pragma once
#include <cstdint>
#include <type_traits>

#include "engine/softrender/pixel_bytes.h"

namespace softrender {

// The per-call table rows every rule reads.
struct RuleCtx {
  const int32_t* tintRow[3];  // MemImgMulTable rows of the blue, green and red tint bytes
  const int32_t* paramRow;    // MemImgMulTable row of the blend parameter P
  const int32_t* delta;       // MemImgDeltaTable row of P at its zero column
  uint32_t param;             // P, 0..255
};

inline uint32_t Tinted(const RuleCtx& c, int ch, uint32_t v) { return uint32_t(c.tintRow[ch][v]); }

// Channel index: 0 blue, 1 green, 2 red (the order of the tint bytes).
// 32-bit pixels: blue byte 0, green byte 1, red byte 2, byte 3 left alone by Map.
struct Fmt32 {
  static constexpr int kFormat = 1;
  static constexpr int kBytes = 4;
  static constexpr int Width(int) { return 8; }
  static constexpr uint32_t Max(int) { return 255; }
  static uint32_t Load(const uint8_t* p) { return Load32(p); }
  static void Store(uint8_t* p, uint32_t v) { Store32(p, v); }
  static uint32_t Field(uint32_t v, int ch) { return (v >> (8 * ch)) & 255; }
  // New pixel from f(channel, destination channel, source channel); byte 3 of d stays.
  template <class F>
  static uint32_t Map(uint32_t d, uint32_t s, F&& f) {
    const uint32_t b = f(0, d & 255, s & 255);
    const uint32_t g = f(1, (d >> 8) & 255, (s >> 8) & 255);
    const uint32_t r = f(2, (d >> 16) & 255, (s >> 16) & 255);
    return (d & 0xFF000000u) | r << 16 | g << 8 | b;
  }
};

// R5G6B5: red bits 11-15, green 5-10, blue 0-4.
struct Fmt16 {
  static constexpr int kFormat = 0;
  static constexpr int kBytes = 2;
  static constexpr int Width(int ch) { return ch == 1 ? 6 : 5; }
  static constexpr uint32_t Max(int ch) { return ch == 1 ? 63 : 31; }
  static uint32_t Load(const uint8_t* p) { return Load16(p); }
  static void Store(uint8_t* p, uint32_t v) { Store16(p, v); }
  static uint32_t Field(uint32_t v, int ch) {
    return ch == 0 ? (v & 31) : ch == 1 ? ((v >> 5) & 63) : ((v >> 11) & 31);
  }
  template <class F>
  static uint32_t Map(uint32_t d, uint32_t s, F&& f) {
    const uint32_t b = f(0, d & 31, s & 31);
    const uint32_t g = f(1, (d >> 5) & 63, (s >> 5) & 63);
    const uint32_t r = f(2, (d >> 11) & 31, (s >> 11) & 31);
    return r << 11 | g << 5 | b;
  }
};

// d + floor((t - d) * k / 2^n) for channel values d, t and 0 <= k < 2^n, n <= 24. The
// exact result is below 2^32, so the wrapping unsigned sum holds it bit for bit.
inline uint32_t StepToward(uint32_t d, uint32_t t, uint32_t k, int n) {
  return ((d << n) + k * (t - d)) >> n;
}

// StepToward(d, t, k, 8) on the three channels of a 32-bit pixel at once, as
// (d (256 - k) + t k) >> 8 with red and blue side by side in one word (k <= 256 keeps each
// lane below 65536); byte 3 of d stays.
inline uint32_t StepToward32(uint32_t d, uint32_t t, uint32_t k) {
  const uint32_t keep = 256 - k;
  const uint32_t rb = (((d & 0x00FF00FFu) * keep + (t & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
  const uint32_t g = (((d & 0x0000FF00u) * keep + (t & 0x0000FF00u) * k) >> 8) & 0x0000FF00u;
  return (d & 0xFF000000u) | rb | g;
}

// Delta step of a 16-bit field: d + trunc(P * (t - d) / 255) through the delta row.
inline uint32_t DeltaStep(const int32_t* delta, uint32_t d, uint32_t t) {
  return uint32_t(int32_t(d) + delta[int32_t(t) - int32_t(d)]);
}

// Packed saturating add and subtract. Guard bits between the channels catch carries and
// borrows; they are cheap approximations (the lowest green and red bits are not exact),
// and every kernel that adds or subtracts relies on exactly these results.
inline uint32_t PackedAdd32(uint32_t d, uint32_t s) {
  const uint32_t t = (d & 0x00FEFEFFu) + (s & 0x00FEFEFFu);
  const uint32_t k = t & 0x01010100u;
  return t | (k - (k >> 8)) | ((d | s) & 0x00010100u);
}
inline uint32_t PackedAdd16(uint32_t d, uint32_t s) {
  const uint32_t t = (d & 0xF7DEF7DFu) + (s & 0xF7DEF7DFu);
  const uint32_t k = t & 0x08210820u;
  return (t | (k - (k >> 5)) | ((d | s) & 0x0820u)) & 0xFFFFu;
}
inline uint32_t PackedSub32(uint32_t d, uint32_t s) {
  const uint32_t x = (d | 0x01010100u) - (s & 0xFEFEFEFFu);
  const uint32_t k = x & 0x01010100u;
  return x & (k - (k >> 8));
}
inline uint32_t PackedSub16(uint32_t d, uint32_t s) {
  const uint32_t x = (d | 0x08210820u) - (s & 0xF7DEF7DFu);
  const uint32_t k = x & 0x08210820u;
  return (x & (k - (k >> 5))) & 0xFFFFu;
}
template <class Fmt>
inline uint32_t PackedAdd(uint32_t d, uint32_t s) {
  return Fmt::kFormat == 1 ? PackedAdd32(d, s) : PackedAdd16(d, s);
}
template <class Fmt>
inline uint32_t PackedSub(uint32_t d, uint32_t s) {
  return Fmt::kFormat == 1 ? PackedSub32(d, s) : PackedSub16(d, s);
}

// The weight factors of one variant: their product and how many bits it carries.
template <bool Blend, bool Alpha>
struct Factors {
  static constexpr int kBits = (Blend ? 8 : 0) + (Alpha ? 8 : 0);
  static uint32_t Of(uint32_t w, uint32_t a) { return (Blend ? w : 1u) * (Alpha ? a : 1u); }
};

template <bool Tint>
inline uint32_t SourceChannel(const RuleCtx& c, int ch, uint32_t s) {
  return Tint ? Tinted(c, ch, s) : s;
}

// The (tinted) source as one pixel; byte 3 is 0 when tinted.
template <class Fmt, bool Tint>
inline uint32_t SourcePixel(const RuleCtx& c, uint32_t s) {
  if constexpr (!Tint) return s;
  return Fmt::Map(0, s, [&](int ch, uint32_t, uint32_t v) { return Tinted(c, ch, v); });
}

// Mode 0: the source replaces the destination, mixed only by the weight factors. Without
// factors or tint the whole source pixel is taken, byte 3 included.
struct CopyRule {
  static constexpr bool kSkipsZeroAlpha = true;

  template <class Fmt, bool Blend, bool Alpha, bool Tint>
  static uint32_t Pixel(const RuleCtx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a) {
    using F = Factors<Blend, Alpha>;
    if constexpr (F::kBits == 0 && !Tint) {
      return s;
    } else if constexpr (F::kBits == 0) {
      return Fmt::Map(d, s, [&](int ch, uint32_t, uint32_t v) { return Tinted(c, ch, v); });
    } else if constexpr (Fmt::kFormat == 1 && F::kBits == 8) {
      return StepToward32(d, SourcePixel<Fmt, Tint>(c, s), F::Of(w, a));
    } else {
      const uint32_t k = F::Of(w, a);
      return Fmt::Map(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
        return StepToward(dc, SourceChannel<Tint>(c, ch, sc), k, F::kBits);
      });
    }
  }
};

// Targets of the rules that step each channel toward a target by the parameter.
struct SourceTarget {  // mode 1: the (tinted) source
  template <class Fmt, bool Tint>
  static uint32_t Of(const RuleCtx& c, int ch, uint32_t, uint32_t s) {
    return SourceChannel<Tint>(c, ch, s);
  }
};
struct InvertedTarget {  // mode 10: the channel's maximum minus the source, then tinted
  template <class Fmt, bool Tint>
  static uint32_t Of(const RuleCtx& c, int ch, uint32_t, uint32_t s) {
    return SourceChannel<Tint>(c, ch, Fmt::Max(ch) - s);
  }
};
struct ProductTarget {  // mode 11: destination times the (tinted) source; only darkens
  template <class Fmt, bool Tint>
  static uint32_t Of(const RuleCtx& c, int ch, uint32_t d, uint32_t s) {
    return (d * SourceChannel<Tint>(c, ch, s)) >> Fmt::Width(ch);
  }
};

// Modes 1, 10 and 11: each channel moves toward its target by the parameter and the
// weight factors. Without factors, 32-bit pixels step all channels in one packed step and
// 16-bit ones go through the delta row.
template <class Target>
struct TowardRule {
  static constexpr bool kSkipsZeroAlpha = true;  // a zero weight leaves the pixel as it is

  template <class Fmt, bool Blend, bool Alpha, bool Tint>
  static uint32_t Pixel(const RuleCtx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a) {
    using F = Factors<Blend, Alpha>;
    auto target = [&](int ch, uint32_t dc, uint32_t sc) { return Target::template Of<Fmt, Tint>(c, ch, dc, sc); };
    if constexpr (F::kBits == 0 && Fmt::kFormat == 1 && std::is_same_v<Target, SourceTarget>) {
      return StepToward32(d, SourcePixel<Fmt, Tint>(c, s), c.param);
    } else if constexpr (F::kBits == 0 && Fmt::kFormat == 1) {
      return StepToward32(d, Fmt::Map(d, s, target), c.param);
    } else if constexpr (F::kBits == 0) {
      return Fmt::Map(d, s, [&](int ch, uint32_t dc, uint32_t sc) { return DeltaStep(c.delta, dc, target(ch, dc, sc)); });
    } else {
      const uint32_t k = c.param * F::Of(w, a);
      return Fmt::Map(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
        // The untinted 16-bit product by alpha alone works five bits wider in green:
        // 32d toward (s * d) >> 1.
        if constexpr (std::is_same_v<Target, ProductTarget> && Fmt::kFormat == 0 && !Blend && Alpha && !Tint) {
          if (ch == 1) return StepToward(dc << 5, (sc * dc) >> 1, k, 16) >> 5;
        }
        return StepToward(dc, target(ch, dc, sc), k, 8 + F::kBits);
      });
    }
  }
};

// Mode 4: each destination channel times the (tinted) source channel and the weight
// factors, shifted down by the channel width and 8 bits per factor. The parameter is not
// used; alpha 0 multiplies the pixel to black, so it is never skipped.
struct MulRule {
  static constexpr bool kSkipsZeroAlpha = false;

  template <class Fmt, bool Blend, bool Alpha, bool Tint>
  static uint32_t Pixel(const RuleCtx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a) {
    using F = Factors<Blend, Alpha>;
    const uint32_t k = F::Of(w, a);
    return Fmt::Map(d, s, [&](int ch, uint32_t dc, uint32_t sc) {
      return (dc * SourceChannel<Tint>(c, ch, sc) * k) >> (Fmt::Width(ch) + F::kBits);  // below 2^32
    });
  }
};

// Modes 2 and 3: an amount per channel, scaled by parameter, tint and weight factors,
// added to or subtracted from the destination with the packed saturating operations.
template <bool Subtract>
struct AmountRule {
  static constexpr bool kSkipsZeroAlpha = true;

  // 32-bit pixels fold the parameter into one product when weighted; 16-bit ones always
  // apply the parameter row last, and by alpha alone take the alpha before the tint.
  template <class Fmt, bool Blend, bool Alpha, bool Tint>
  static uint32_t Amount(const RuleCtx& c, uint32_t s, uint32_t w, uint32_t a) {
    using F = Factors<Blend, Alpha>;
    return Fmt::Map(0, s, [&](int ch, uint32_t, uint32_t sc) -> uint32_t {
      if constexpr (F::kBits == 0) return uint32_t(c.paramRow[SourceChannel<Tint>(c, ch, sc)]);
      if constexpr (Fmt::kFormat == 1)
        return (SourceChannel<Tint>(c, ch, sc) * c.param * F::Of(w, a)) >> (8 + F::kBits);
      if constexpr (Blend) return uint32_t(c.paramRow[(SourceChannel<Tint>(c, ch, sc) * F::Of(w, a)) >> F::kBits]);
      return uint32_t(c.paramRow[SourceChannel<Tint>(c, ch, (sc * a) >> 8)]);
    });
  }

  template <class Fmt>
  static uint32_t Combine(uint32_t d, uint32_t amount) {
    return Subtract ? PackedSub<Fmt>(d, amount) : PackedAdd<Fmt>(d, amount);
  }

  template <class Fmt, bool Blend, bool Alpha, bool Tint>
  static uint32_t Pixel(const RuleCtx& c, uint32_t d, uint32_t s, uint32_t w, uint32_t a) {
    return Combine<Fmt>(d, Amount<Fmt, Blend, Alpha, Tint>(c, s, w, a));
  }
};

using AlphaRule = TowardRule<SourceTarget>;
using AddRule = AmountRule<false>;
using SubRule = AmountRule<true>;
using InvertRule = TowardRule<InvertedTarget>;
using MulBlendRule = TowardRule<ProductTarget>;

// The rule a blend mode and parameter draw with (the mode number; mode 1 at parameter
// 255 is a copy), or -1 when they draw nothing. The mode is compared unsigned: negative
// modes count as unknown. Parameter 0 adds or subtracts nothing for every source kind: a
// zero amount would still disturb the lowest green and red bits through the packed ops.
inline int RuleFor(uint32_t mode, uint32_t param) {
  switch (mode) {
    case 0: return 0;
    case 1: return param == 255 ? 0 : param == 0 ? -1 : 1;
    case 2: return param == 0 ? -1 : 2;
    case 3: return param == 0 ? -1 : 3;
    case 4: return 4;
    case 10: return 10;
    case 11: return 11;
    default: return -1;
  }
}

// Calls f(Rule{}) for a rule number of RuleFor; false for none.
template <class F>
bool VisitRule(int rule, F&& f) {
  switch (rule) {
    case 0: f(CopyRule{}); return true;
    case 1: f(AlphaRule{}); return true;
    case 2: f(AddRule{}); return true;
    case 3: f(SubRule{}); return true;
    case 4: f(MulRule{}); return true;
    case 10: f(InvertRule{}); return true;
    case 11: f(MulBlendRule{}); return true;
    default: return false;
  }
}

}  // namespace softrender

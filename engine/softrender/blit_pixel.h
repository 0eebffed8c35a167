// Per-pixel blend rules shared by the plain, stretched and rotated blit kernels.
// Everything here is a compile-time variant: each kernel instantiates one loop per
// combination of pixel format, source kind, blend rule and flags.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/softrender/memimg.h"
#include "engine/softrender/pixel_bytes.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace softblit {

// How source pixels are read.
enum class Src {
  Direct,       // colour only; the key compares the whole pixel
  Paletted,     // one index byte; the key compares the index
  Alpha,        // colour plus alpha byte
  AlphaIgnored  // alpha source copied whole (the alpha byte is not a weight)
};

// The blend rule of a loop. The *255, Half and Lerp6 rules are the parameter
// shortcuts; the others are the general rule of their blend mode.
enum class Op { Mode0, Mode1, Half, Lerp6, Add, Add255, Sub, Sub255, Mul4, Inv10, Mul11 };

// Per-call table rows.
struct PixelCtx {
  const int32_t* mulP;     // MemImgMulTable row of the blend parameter
  const int32_t* deltaP;   // MemImgDeltaTable row of the parameter, at its zero column
  const int32_t* tint[3];  // MemImgMulTable rows of the blue, green and red tint bytes
  const uint8_t* lerp6;    // MemImgLerp6Table block of parameter >> 2
  uint32_t p;
};

inline PixelCtx MakePixelCtx() {
  PixelCtx c;
  const int p = SoftSettings.blendParam < 0 ? 0 : SoftSettings.blendParam > 255 ? 255 : SoftSettings.blendParam;
  c.p = uint32_t(p);
  c.mulP = MemImgMulTable[p];
  c.deltaP = MemImgDeltaRow(p);
  c.tint[0] = MemImgMulTable[SoftTintBlue()];
  c.tint[1] = MemImgMulTable[SoftTintGreen()];
  c.tint[2] = MemImgMulTable[SoftTintRed()];
  c.lerp6 = &MemImgLerp6Table[p >> 2][0][0];
  return c;
}

template <int Bits>
struct Fmt;
template <>
struct Fmt<32> {
  static constexpr int bytes = 4;
  static constexpr int shift[3] = {0, 8, 16};
  static constexpr uint32_t mask[3] = {255, 255, 255};
  static constexpr int mulShift[3] = {8, 8, 8};
  static constexpr uint32_t keep = 0xFF000000u;  // X byte kept by the channel rules
  static uint32_t Load(const uint8_t* p) { return softrender::Load32(p); }
  static void Store(uint8_t* p, uint32_t v) { softrender::Store32(p, v); }
};
template <>
struct Fmt<16> {
  static constexpr int bytes = 2;
  static constexpr int shift[3] = {0, 5, 11};
  static constexpr uint32_t mask[3] = {31, 63, 31};
  static constexpr int mulShift[3] = {5, 6, 5};
  static constexpr uint32_t keep = 0;
  static uint32_t Load(const uint8_t* p) { return softrender::Load16(p); }
  static void Store(uint8_t* p, uint32_t v) { softrender::Store16(p, v); }
};

// Source pixel access per format and kind.
template <int Bits, Src S>
struct SrcPix {
  static constexpr int stride =
      S == Src::Paletted ? 1 : Bits == 32 ? 4 : (S == Src::Direct ? 2 : 4);
  static uint32_t Color(const uint8_t* p, const uint8_t* palette) {
    if constexpr (S == Src::Paletted) {
      return Fmt<Bits>::Load(palette + size_t(*p) * Fmt<Bits>::bytes);
    } else {
      return Fmt<Bits>::Load(p);
    }
  }
  static uint32_t Alpha(const uint8_t* p) { return Bits == 32 ? p[3] : p[2]; }
  // Key test of the keyed variants (direct and paletted sources only).
  static bool IsKey(const uint8_t* p, uint32_t key) {
    if constexpr (S == Src::Paletted) return *p == key;
    if constexpr (Bits == 32) return Fmt<32>::Load(p) == key;
    return Fmt<16>::Load(p) == (key & 0xFFFF);
  }
};

// One step toward x by the weight prod / 2^n (prod < 2^n). The exact sum is never
// negative and stays below 2^32, so wrapping unsigned arithmetic gives it exactly.
inline uint32_t LerpTo(uint32_t d, uint32_t x, uint32_t prod, int n) {
  return ((d << n) + (x - d) * prod) >> n;
}

// The same step with one weight k < 256 on the three channels of a 32-bit pixel at
// once: d * (256 - k) + x * k never leaves its 16-bit lane, and equals d * 256 + (x - d) * k.
inline uint32_t LerpTo32(uint32_t d, uint32_t x, uint32_t k) {
  const uint32_t rb = (((d & 0xFF00FFu) * (256 - k) + (x & 0xFF00FFu) * k) >> 8) & 0xFF00FFu;
  const uint32_t g = (((d & 0xFF00u) * (256 - k) + (x & 0xFF00u) * k) >> 8) & 0xFF00u;
  return rb | g;
}

// Packed saturating add and subtract of whole pixels.
inline uint32_t Add32(uint32_t d, uint32_t t) {
  const uint32_t e = (d & 0xFEFEFFu) + (t & 0xFEFEFFu);
  const uint32_t c = e & 0x1010100u;
  return (c - (c >> 8)) | ((d | t) & 0x10100u) | e;
}
inline uint32_t Sub32(uint32_t d, uint32_t t) {
  const uint32_t e = (d | 0x1010100u) - (t & 0xFEFEFEFFu);
  const uint32_t c = e & 0x1010100u;
  return (c - (c >> 8)) & e;
}
inline uint32_t Add32Full(uint32_t d, uint32_t s) {
  const uint32_t e = (s & 0xFEFEFFu) + (d & 0xFEFEFFu);
  const uint32_t c = e & 0x1010100u;
  return (c - (c >> 8)) | e;
}
inline uint32_t Add16(uint32_t d, uint32_t t) {
  const uint32_t e = (d & 0xF7DFu) + (t & 0xF7DFu);
  const uint32_t c = e & 0x10820u;
  return ((c - (c >> 5)) | ((d | t) & 0x820u) | e) & 0xFFFFu;
}
inline uint32_t Sub16(uint32_t d, uint32_t t) {
  const uint32_t e = (d | 0x10820u) - (t & 0xF7DFu);
  const uint32_t c = e & 0x10820u;
  return ((c - (c >> 5)) & e) & 0xFFFFu;
}
inline uint32_t Add16Full(uint32_t d, uint32_t s) {
  const uint32_t e = (s & 0xF7DFu) + (d & 0xF7DFu);
  const uint32_t c = e & 0x10820u;
  return ((c - (c >> 5)) | e) & 0xFFFFu;
}
// Two 16-bit pixels in one word (lower-indexed pixel in bits 0-15).
inline uint32_t Add16Pair(uint32_t d, uint32_t s) {
  const uint64_t sum = uint64_t(s & 0xF7DEF7DFu) + uint64_t(d & 0xF7DEF7DFu);
  const uint32_t e = uint32_t(sum);
  const uint32_t k33 = uint32_t(sum >> 32);
  const uint32_t c = e & 0x8210820u;
  const uint32_t m = c - ((c >> 5) | (k33 << 27));
  return m | e;
}
inline uint32_t Sub16Pair(uint32_t d, uint32_t s) {
  const uint32_t a = d | 0x8210820u;
  const uint32_t b = s & 0xF7DEF7DFu;
  const uint32_t e = a - b;
  const bool borrow = a < b;
  const uint32_t c = e & 0x8210820u;
  const uint32_t m = (c - (c >> 5)) | (borrow ? 0u : 0xF8000000u);
  return m & e;
}

// Applies rule O to the destination pixel at dp with source colour s, alpha a and
// blend weight w. G: the weight w is a factor; WithA: the alpha a is a factor.
template <int Bits, Op O, bool G, bool W, bool WithA>
inline void BlendPixel(const PixelCtx& c, uint8_t* dp, uint32_t s, uint32_t a, uint32_t w) {
  using F = Fmt<Bits>;
  constexpr int nF = (G ? 8 : 0) + (WithA ? 8 : 0);
  const uint32_t prodF = (G ? w : 1u) * (WithA ? a : 1u);
  auto T = [&](int ch, uint32_t v) -> uint32_t { return W ? v : uint32_t(c.tint[ch][v]); };

  if constexpr (O == Op::Mode0 && W && !G && !WithA) {
    F::Store(dp, s);  // plain copy of the whole pixel
    return;
  }
  const uint32_t d = F::Load(dp);
  if constexpr (O == Op::Half) {
    if constexpr (Bits == 32)
      F::Store(dp, ((s >> 1) & 0x7F7F7Fu) + ((d >> 1) & 0x7F7F7Fu));
    else
      F::Store(dp, ((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu));
    return;
  }
  if constexpr (O == Op::Add255) {
    F::Store(dp, Bits == 32 ? Add32Full(d, s) : Add16Full(d, s));
    return;
  }
  if constexpr (O == Op::Sub255) {
    F::Store(dp, Bits == 32 ? Sub32(d, s & 0xFEFEFFu) : Sub16(d, s));
    return;
  }
  if constexpr (O == Op::Add || O == Op::Sub) {
    uint32_t t = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const uint32_t sc = (s >> F::shift[ch]) & F::mask[ch];
      uint32_t tc;
      if constexpr (nF == 0) {
        tc = uint32_t(c.mulP[T(ch, sc)]);
      } else if constexpr (Bits == 32) {
        tc = (T(ch, sc) * c.p * prodF) >> (8 + nF);
      } else if constexpr (G) {
        tc = uint32_t(c.mulP[(T(ch, sc) * prodF) >> nF]);
      } else {
        tc = uint32_t(c.mulP[T(ch, (sc * a) >> 8)]);
      }
      t |= tc << F::shift[ch];
    }
    if constexpr (Bits == 32)
      F::Store(dp, O == Op::Add ? Add32(d, t) : Sub32(d, t));
    else
      F::Store(dp, O == Op::Add ? Add16(d, t) : Sub16(d, t));
    return;
  }
  // 32-bit steps with a single weight: all three channels in one packed step.
  constexpr bool oneWeight32 =
      Bits == 32 && (O == Op::Mode0 ? nF == 8 : (O == Op::Mode1 || O == Op::Inv10 || O == Op::Mul11) && nF == 0);
  if constexpr (oneWeight32) {
    uint32_t x;
    if constexpr ((O == Op::Mode0 || O == Op::Mode1) && W) {
      x = s;
    } else {
      x = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const uint32_t sc = (s >> (8 * ch)) & 0xFF;
        uint32_t xc;
        if constexpr (O == Op::Inv10) xc = T(ch, 255 - sc);
        else if constexpr (O == Op::Mul11) xc = (((d >> (8 * ch)) & 0xFF) * T(ch, sc)) >> 8;
        else xc = T(ch, sc);
        x |= xc << (8 * ch);
      }
    }
    F::Store(dp, (d & 0xFF000000u) | LerpTo32(d, x, O == Op::Mode0 ? prodF : c.p));
    return;
  }
  if constexpr (!oneWeight32 && O != Op::Half && O != Op::Add255 && O != Op::Sub255 && O != Op::Add &&
                O != Op::Sub) {
    uint32_t out = d & F::keep;
    for (int ch = 0; ch < 3; ++ch) {
      const uint32_t sc = (s >> F::shift[ch]) & F::mask[ch];
      const uint32_t dc = (d >> F::shift[ch]) & F::mask[ch];
      uint32_t r;
      if constexpr (O == Op::Mode0) {
        r = LerpTo(dc, T(ch, sc), prodF, nF);
      } else if constexpr (O == Op::Lerp6) {
        r = c.lerp6[sc * 64 + dc];
      } else if constexpr (O == Op::Mul4) {
        r = (dc * T(ch, sc) * prodF) >> (F::mulShift[ch] + nF);
      } else {
        uint32_t x;
        if constexpr (O == Op::Mode1) x = T(ch, sc);
        else if constexpr (O == Op::Inv10) x = T(ch, F::mask[ch] - sc);
        else x = (dc * T(ch, sc)) >> F::mulShift[ch];  // Mul11
        if constexpr (Bits == 16 && nF == 0) {
          r = uint32_t(int32_t(dc) + c.deltaP[int32_t(x) - int32_t(dc)]);
        } else if constexpr (Bits == 16 && O == Op::Mul11 && W && !G && WithA) {
          if (ch == 1) {
            const uint32_t d32 = 32 * dc;
            r = ((d32 << (8 + nF)) + (((sc * dc) >> 1) - d32) * (c.p * prodF)) >> (8 + nF + 5);
          } else {
            r = LerpTo(dc, x, c.p * prodF, 8 + nF);
          }
        } else {
          r = LerpTo(dc, x, c.p * prodF, 8 + nF);
        }
      }
      out |= r << F::shift[ch];
    }
    F::Store(dp, out);
  }
}

// Which kernel a loop belongs to: the rules for skipped pixels differ slightly.
enum class Kernel { Plain, Stretched, Rotated };

// Draws one source pixel (sp) onto dp: the key and alpha selection, then the rule.
// bw is the blend weight (already looked up) when G.
template <Kernel Kn, int Bits, Src S, Op O, bool G, bool W, bool K>
inline void DrawSourcePixel(const PixelCtx& c, uint8_t* dp, const uint8_t* sp,
                            const uint8_t* palette, uint32_t key, uint32_t bw) {
  using SP = SrcPix<Bits, S>;
  if constexpr (S == Src::Direct || S == Src::Paletted) {
    if (K && SP::IsKey(sp, key)) return;
    BlendPixel<Bits, O, G, W, false>(c, dp, SP::Color(sp, palette), 0, bw);
  } else if constexpr (S == Src::AlphaIgnored) {
    BlendPixel<Bits, O, G, W, false>(c, dp, SP::Color(sp, palette), 0, bw);
  } else if constexpr (Bits == 32 && K && O == Op::Mode0 && !G) {
    // The common keyed alpha draw without branches: alpha 0 steps by nothing (the
    // destination stays), 255 takes the source colour, the rest step by alpha.
    const uint32_t s = Fmt<32>::Load(sp), d = Fmt<32>::Load(dp), a = s >> 24;
    uint32_t x = s;
    if constexpr (!W)
      x = uint32_t(c.tint[0][s & 0xFF]) | uint32_t(c.tint[1][(s >> 8) & 0xFF]) << 8 |
          uint32_t(c.tint[2][(s >> 16) & 0xFF]) << 16;
    const uint32_t full = W ? s : (d & 0xFF000000u) | x;
    const uint32_t blended = (d & 0xFF000000u) | LerpTo32(d, x, a);
    Fmt<32>::Store(dp, a == 255 ? full : blended);
  } else {
    const uint32_t a = SP::Alpha(sp);
    if constexpr (K) {
      constexpr bool skipZero = O != Op::Mul4 && O != Op::Inv10 && O != Op::Mul11;
      if (a == 0 && (skipZero || Kn == Kernel::Stretched)) return;
      if (a == 255) {
        BlendPixel<Bits, O, G, W, false>(c, dp, SP::Color(sp, palette), 0, bw);
        return;
      }
    }
    BlendPixel<Bits, O, G, W, true>(c, dp, SP::Color(sp, palette), a, bw);
  }
}

// Dispatch helpers: turn runtime flags into template arguments.
template <bool V>
using Flag = std::integral_constant<bool, V>;

template <class Fn>
inline void WithFlags(bool g, bool w, bool k, Fn&& fn) {
  if (g) {
    if (w) k ? fn(Flag<true>{}, Flag<true>{}, Flag<true>{}) : fn(Flag<true>{}, Flag<true>{}, Flag<false>{});
    else k ? fn(Flag<true>{}, Flag<false>{}, Flag<true>{}) : fn(Flag<true>{}, Flag<false>{}, Flag<false>{});
  } else {
    if (w) k ? fn(Flag<false>{}, Flag<true>{}, Flag<true>{}) : fn(Flag<false>{}, Flag<true>{}, Flag<false>{});
    else k ? fn(Flag<false>{}, Flag<false>{}, Flag<true>{}) : fn(Flag<false>{}, Flag<false>{}, Flag<false>{});
  }
}

template <Op O>
using OpTag = std::integral_constant<Op, O>;

// Calls fn(OpTag) for the rules GeneralRule hands out; any other rule draws nothing.
template <class Fn>
inline void WithGeneralOp(Op op, Fn&& fn) {
  switch (op) {
    case Op::Mode0: fn(OpTag<Op::Mode0>{}); break;
    case Op::Mode1: fn(OpTag<Op::Mode1>{}); break;
    case Op::Add: fn(OpTag<Op::Add>{}); break;
    case Op::Sub: fn(OpTag<Op::Sub>{}); break;
    case Op::Mul4: fn(OpTag<Op::Mul4>{}); break;
    case Op::Inv10: fn(OpTag<Op::Inv10>{}); break;
    case Op::Mul11: fn(OpTag<Op::Mul11>{}); break;
    default: break;
  }
}

template <int Bits>
using BitsTag = std::integral_constant<int, Bits>;
template <Src S>
using SrcTag = std::integral_constant<Src, S>;

// Calls fn(BitsTag, SrcTag) with the source's pixel size (32 or 16 bits) and kind
// (paletted, with alpha, direct).
template <class Fn>
inline void WithSourceKind(bool is32, bool paletted, bool alpha, Fn&& fn) {
  auto sized = [&](auto kind) { is32 ? fn(BitsTag<32>{}, kind) : fn(BitsTag<16>{}, kind); };
  if (paletted) sized(SrcTag<Src::Paletted>{});
  else if (alpha) sized(SrcTag<Src::Alpha>{});
  else sized(SrcTag<Src::Direct>{});
}

// Blend rule of the current mode and parameter without shortcuts, or -1 for
// "draw nothing". Mode 1 with 255 is mode 0.
inline int GeneralRule(int mode, uint32_t p, Op* op) {
  switch (uint32_t(mode)) {
    case 0: *op = Op::Mode0; return 0;
    case 1:
      if (p == 0) return -1;
      *op = p == 255 ? Op::Mode0 : Op::Mode1;
      return 0;
    case 2: if (p == 0) return -1; *op = Op::Add; return 0;
    case 3: if (p == 0) return -1; *op = Op::Sub; return 0;
    case 4: *op = Op::Mul4; return 0;
    case 10: *op = Op::Inv10; return 0;
    case 11: *op = Op::Mul11; return 0;
    default: return -1;
  }
}

// Common checks of every kernel: same format 0 or 1, destination neither paletted nor
// with alpha, and a blend graphic (when given) of one byte per pixel covering the source.
inline bool CanDraw(const MEMIMG* dest, const MEMIMG* source, const MEMIMG* blend) {
  if (!dest || !source || !dest->base || !source->base) return false;
  const MemImgBase* db = dest->base;
  const MemImgBase* sb = source->base;
  if (sb->format != db->format || db->paletted || db->alpha) return false;
  if (sb->format != MemImgFormat_R5G6B5 && sb->format != MemImgFormat_XRGB8) return false;
  if (source->width <= 0 || source->height <= 0) return false;
  if (blend) {
    if (!blend->base || blend->base->pixelBytes != 1) return false;
    if (blend->width < source->width || blend->height < source->height) return false;
  }
  return true;
}

}  // namespace softblit

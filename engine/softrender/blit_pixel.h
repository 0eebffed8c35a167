// Per-pixel blend rules shared by the plain, stretched and rotated blit kernels.
// Everything here is a compile-time variant: each kernel instantiates one loop per
// combination of pixel format, source kind, blend rule and flags.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "engine/softrender/blend_rules.h"
#include "engine/softrender/blend_rules_sse2.h"
#include "engine/softrender/memimg.h"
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

// The blend rule of a loop: the general rule of a blend mode, or one of the parameter
// shortcuts (Half, Lerp6, Add255, Sub255) that stand in front of it.
enum class Op { Mode0, Mode1, Half, Lerp6, Add, Add255, Sub, Sub255, Mul4, Inv10, Mul11 };

// Per-call table rows of the rules, and the 6-bit mix block of the Lerp6 shortcut.
struct PixelCtx : softrender::RuleCtx {
  const uint8_t* lerp6;  // MemImgLerp6Table block of parameter >> 2
};

inline PixelCtx MakePixelCtx() {
  PixelCtx c;
  const int p = SoftSettings.blendParam < 0 ? 0 : SoftSettings.blendParam > 255 ? 255 : SoftSettings.blendParam;
  c.param = uint32_t(p);
  c.paramRow = MemImgMulTable[p];
  c.delta = MemImgDeltaRow(p);
  c.tintRow[0] = MemImgMulTable[SoftTintBlue()];
  c.tintRow[1] = MemImgMulTable[SoftTintGreen()];
  c.tintRow[2] = MemImgMulTable[SoftTintRed()];
  c.lerp6 = &MemImgLerp6Table[p >> 2][0][0];
  return c;
}

template <int Bits>
using Fmt = std::conditional_t<Bits == 32, softrender::Fmt32, softrender::Fmt16>;

// Source pixel access per format and kind.
template <int Bits, Src S>
struct SrcPix {
  static constexpr int stride =
      S == Src::Paletted ? 1 : Bits == 32 ? 4 : (S == Src::Direct ? 2 : 4);
  static uint32_t Color(const uint8_t* p, const uint8_t* palette) {
    if constexpr (S == Src::Paletted) {
      return Fmt<Bits>::Load(palette + size_t(*p) * Fmt<Bits>::kBytes);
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

// The packed add of the Add255 shortcut: unlike the general add it takes no OR of the
// lowest green and red bits, so a carry out of the channel below lands there.
inline uint32_t Add32Full(uint32_t d, uint32_t s) {
  const uint32_t e = (s & 0xFEFEFFu) + (d & 0xFEFEFFu);
  const uint32_t c = e & 0x1010100u;
  return (c - (c >> 8)) | e;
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

constexpr bool IsShortcut(Op o) { return o == Op::Half || o == Op::Lerp6 || o == Op::Add255 || o == Op::Sub255; }

// The shared rule behind each general op, in the order of Op (a shortcut has none).
template <Op O>
using RuleOf = std::tuple_element_t<
    size_t(O), std::tuple<softrender::CopyRule, softrender::AlphaRule, void, void, softrender::AddRule, void,
                          softrender::SubRule, void, softrender::MulRule, softrender::InvertRule,
                          softrender::MulBlendRule>>;
static_assert(std::is_same_v<RuleOf<Op::Add>, softrender::AddRule> &&
                  std::is_same_v<RuleOf<Op::Mul11>, softrender::MulBlendRule>,
              "RuleOf follows the order of Op");

// Whether a keyed alpha source skips its alpha-0 pixels under op O (the shortcuts never
// see alpha sources).
template <Op O>
constexpr bool SkipsZeroAlpha() {
  if constexpr (IsShortcut(O)) return true;
  else return RuleOf<O>::kSkipsZeroAlpha;
}

// The shortcuts' pixels: white tint, no blend graphic, no alpha.
template <int Bits, Op O>
inline uint32_t ShortcutPixel(const PixelCtx& c, uint32_t d, uint32_t s) {
  if constexpr (O == Op::Half) {  // parameter 128: the mean, byte 3 cleared
    const uint32_t m = Bits == 32 ? 0x7F7F7Fu : 0x7BEFu;
    return ((s >> 1) & m) + ((d >> 1) & m);
  } else if constexpr (O == Op::Add255) {
    return Bits == 32 ? Add32Full(d, s) : Add16Full(d, s);
  } else if constexpr (O == Op::Sub255) {
    return Bits == 32 ? softrender::PackedSub32(d, s & 0xFEFEFFu) : softrender::PackedSub16(d, s);
  } else {  // Lerp6: 16-bit alpha blend through the 6-bit mix table
    return Fmt<Bits>::Map(d, s, [&](int, uint32_t dc, uint32_t sc) -> uint32_t { return c.lerp6[sc * 64 + dc]; });
  }
}

// Applies op O to the destination pixel at dp with source colour s, alpha a and blend
// weight w. G: the weight w is a factor; WithA: the alpha a is a factor; W: white tint.
template <int Bits, Op O, bool G, bool W, bool WithA>
inline void BlendPixel(const PixelCtx& c, uint8_t* dp, uint32_t s, uint32_t a, uint32_t w) {
  using F = Fmt<Bits>;
  if constexpr (IsShortcut(O))
    F::Store(dp, ShortcutPixel<Bits, O>(c, F::Load(dp), s));
  else
    F::Store(dp, RuleOf<O>::template Pixel<F, G, WithA, !W>(c, F::Load(dp), s, w, a));
}

// The four-pixel op of a 32-bit loop without a blend graphic, as a tag value: direct
// sources under the hot rules and shortcuts, alpha sources under the copy; nullptr_t
// where the loop has none and draws pixel by pixel.
template <Src S, Op O, bool W, bool K>
constexpr auto Op4Tag() {
  namespace x = softrender::sse2;
  if constexpr (S == Src::Direct && O == Op::Half) return x::Half4{};
  else if constexpr (S == Src::Direct && O == Op::Add255) return x::Add255x4{};
  else if constexpr (S == Src::Direct && O == Op::Sub255) return x::Sub255x4{};
  else if constexpr (S == Src::Direct && (O == Op::Mode0 || O == Op::Mode1 || O == Op::Add || O == Op::Sub ||
                                          O == Op::Mul4))
    return typename x::RuleOp4<RuleOf<O>, !W>::type{};
  else if constexpr (S == Src::Alpha && O == Op::Mode0) return x::AlphaCopy4<!W, K>{};
  else return nullptr;
}
template <int Bits, Src S, Op O, bool G, bool W, bool K>
using BlitOp4 = std::conditional_t<Bits == 32 && !G, decltype(Op4Tag<S, O, W, K>()), std::nullptr_t>;
template <class Op4>
constexpr bool HasOp4 = !std::is_same_v<Op4, std::nullptr_t>;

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
    const uint32_t x = softrender::SourcePixel<Fmt<32>, !W>(c, s);
    const uint32_t full = W ? s : (d & 0xFF000000u) | x;
    const uint32_t blended = softrender::StepToward32(d, x, a);
    Fmt<32>::Store(dp, a == 255 ? full : blended);
  } else {
    const uint32_t a = SP::Alpha(sp);
    if constexpr (K) {
      if (a == 0 && (SkipsZeroAlpha<O>() || Kn == Kernel::Stretched)) return;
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

// Calls fn(OpTag) for op when it is one of Ops; any other op draws nothing.
template <Op... Ops, class Fn>
inline void WithOneOf(Op op, Fn&& fn) {
  (void)((op == Ops && (fn(OpTag<Ops>{}), true)) || ...);
}

// The ops GeneralRule hands out.
template <class Fn>
inline void WithGeneralOp(Op op, Fn&& fn) {
  WithOneOf<Op::Mode0, Op::Mode1, Op::Add, Op::Sub, Op::Mul4, Op::Inv10, Op::Mul11>(op, fn);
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

// General op of the current mode and parameter, or -1 for "draw nothing".
inline int GeneralRule(int mode, uint32_t p, Op* op) {
  switch (softrender::RuleFor(uint32_t(mode), p)) {
    case 0: *op = Op::Mode0; return 0;
    case 1: *op = Op::Mode1; return 0;
    case 2: *op = Op::Add; return 0;
    case 3: *op = Op::Sub; return 0;
    case 4: *op = Op::Mul4; return 0;
    case 10: *op = Op::Inv10; return 0;
    case 11: *op = Op::Mul11; return 0;
    default: return -1;
  }
}

// The parameter shortcuts, tried in this order in front of the general rule when the
// tint is white, there is no blend graphic and the source has no alpha. Half and Add255
// are not the general rule's exact results (byte 3, lowest bits); pictures rely on them.
struct Shortcut {
  Op general;
  int param;  // the parameter it needs, or -1 for any
  int bits;   // the pixel size it needs, or 0 for any
  bool stretched;  // also taken by the stretched kernel
  Op fast;
};
constexpr Shortcut kShortcuts[] = {
    {Op::Mode1, 128, 0, false, Op::Half},
    {Op::Mode1, -1, 16, false, Op::Lerp6},
    {Op::Add, 255, 0, false, Op::Add255},
    {Op::Sub, 255, 0, true, Op::Sub255},
};

inline Op ShortcutFor(Kernel kn, int bits, Op op, uint32_t p) {
  for (const Shortcut& s : kShortcuts) {
    if (s.general != op || (s.param >= 0 && uint32_t(s.param) != p) || (s.bits != 0 && s.bits != bits)) continue;
    if (kn == Kernel::Rotated || (kn == Kernel::Stretched && !s.stretched)) continue;
    return s.fast;
  }
  return op;
}

// The ops of the shortcut table.
template <class Fn>
inline void WithShortcutOp(Op op, Fn&& fn) {
  WithOneOf<Op::Half, Op::Lerp6, Op::Add255, Op::Sub255>(op, fn);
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

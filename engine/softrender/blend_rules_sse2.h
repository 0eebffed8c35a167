// The hot blend rules of blend_rules.h on four 32-bit pixels at once (SSE2). Each op
// gives bit for bit what the one-pixel rule gives for the same variant; the loops that
// use them draw what is left of a row (fewer than four pixels) with the rule itself.
//
// Covered: 32-bit pixels without weight factors (no blend graphic, no source alpha) for
// the copy, alpha, add, subtract and multiply rules, tinted or not, the parameter
// shortcuts of the blitters, and the copy of an alpha source weighted by its alpha.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "engine/softrender/blend_rules.h"

namespace softrender {
namespace sse2 {

using V = __m128i;

inline V Load4(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline V Splat(uint32_t v) { return _mm_set1_epi32(int32_t(v)); }

// Mul(f, v) = floor(f v / 255) for a fixed factor f and every byte v, as one high product:
// floor(v M / 65536) with M = ceil(f 65536 / 255) is off from f v / 255 by less than
// 255 / 65536, too little to reach the next whole number (at most 254 / 255 away). For
// f = 255, M = 65536 does not fit: its factor is 0 and the identity mask adds v itself.
inline uint16_t MulFactor(uint32_t f) { return uint16_t((f * 65536u + 254u) / 255u); }
inline uint16_t MulIdentity(uint32_t f) { return f == 255 ? 0xFFFFu : 0u; }

// Four pixels as 16-bit channel lanes: lo holds pixels 0 and 1, hi pixels 2 and 3.
struct Wide {
  V lo, hi;
};
inline Wide Widen(V p) {
  const V z = _mm_setzero_si128();
  return {_mm_unpacklo_epi8(p, z), _mm_unpackhi_epi8(p, z)};
}
inline V Narrow(V lo, V hi) { return _mm_packus_epi16(lo, hi); }

// Byte 3 from d, the channels from r.
inline V KeepX(V d, V r) {
  const V x = Splat(0xFF000000u);
  return _mm_or_si128(_mm_and_si128(x, d), _mm_andnot_si128(x, r));
}
// Where mask is set, a; elsewhere b.
inline V Select(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }

// The per-call factors of the rules as 16-bit lanes (blue, green, red, then byte 3).
struct Ctx4 {
  V tintM, tintId;    // Mul(tint_c, v): high-product factor and identity mask (0 for byte 3)
  V paramM, paramId;  // Mul(P, v) likewise
  V param;            // P for the three channels, 0 for byte 3 (a step by 0 keeps it)
  V param2;           // 2P likewise, the step factor of StepLanes
  V key;              // the colour key in every pixel
};

inline V ChannelLanes(uint32_t b, uint32_t g, uint32_t r) {
  return _mm_set_epi16(0, int16_t(r), int16_t(g), int16_t(b), 0, int16_t(r), int16_t(g), int16_t(b));
}

// The tint bytes are the rows' values at 255 (row a is a * v / 255).
inline Ctx4 MakeCtx4(const RuleCtx& c, uint32_t key) {
  Ctx4 k;
  const uint32_t tb = uint32_t(c.tintRow[0][255]), tg = uint32_t(c.tintRow[1][255]), tr = uint32_t(c.tintRow[2][255]);
  k.tintM = ChannelLanes(MulFactor(tb), MulFactor(tg), MulFactor(tr));
  k.tintId = ChannelLanes(MulIdentity(tb), MulIdentity(tg), MulIdentity(tr));
  const uint32_t p = c.param;
  k.paramM = ChannelLanes(MulFactor(p), MulFactor(p), MulFactor(p));
  k.paramId = ChannelLanes(MulIdentity(p), MulIdentity(p), MulIdentity(p));
  k.param = ChannelLanes(p, p, p);
  k.param2 = ChannelLanes(2 * p, 2 * p, 2 * p);
  k.key = Splat(key);
  return k;
}

// Mul(f_c, v_c) on channel lanes through the factor's M and identity mask; byte 3 gets 0.
inline V MulLanes(V v, V m, V id) { return _mm_add_epi16(_mm_mulhi_epu16(v, m), _mm_and_si128(v, id)); }
inline V MulPixels(V p, V m, V id) {
  const Wide w = Widen(p);
  return Narrow(MulLanes(w.lo, m, id), MulLanes(w.hi, m, id));
}

// T(s) with byte 3 cleared when Tint (as SourcePixel), s itself otherwise.
template <bool Tint>
inline V Source(const Ctx4& c, V s) {
  if constexpr (Tint) return MulPixels(s, c.tintM, c.tintId);
  else return s;
}

// d + floor((t - d) * k / 256) per 16-bit lane, given k2 = 2k with k <= 255: the signed
// high product of (t - d) * 128 and 2k is (t - d) * k * 256 / 65536, floored, and both
// factors fit 16 bits. A lane with k = 0 keeps d.
inline V StepLanes(V d, V t, V k2) {
  return _mm_add_epi16(d, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(t, d), 7), k2));
}
// StepToward32 on four pixels; the factors of byte 3 are 0, so it stays.
inline V StepPixels(V d, V t, V k2Lo, V k2Hi) {
  const Wide dw = Widen(d), tw = Widen(t);
  return Narrow(StepLanes(dw.lo, tw.lo, k2Lo), StepLanes(dw.hi, tw.hi, k2Hi));
}

inline V PackedAdd(V d, V t) {  // PackedAdd32 per pixel
  const V e = _mm_add_epi32(_mm_and_si128(d, Splat(0x00FEFEFFu)), _mm_and_si128(t, Splat(0x00FEFEFFu)));
  const V k = _mm_and_si128(e, Splat(0x01010100u));
  return _mm_or_si128(_mm_or_si128(e, _mm_sub_epi32(k, _mm_srli_epi32(k, 8))),
                      _mm_and_si128(_mm_or_si128(d, t), Splat(0x00010100u)));
}
inline V PackedSub(V d, V t) {  // PackedSub32 per pixel
  const V x = _mm_sub_epi32(_mm_or_si128(d, Splat(0x01010100u)), _mm_and_si128(t, Splat(0xFEFEFEFFu)));
  const V k = _mm_and_si128(x, Splat(0x01010100u));
  return _mm_and_si128(x, _mm_sub_epi32(k, _mm_srli_epi32(k, 8)));
}

// --- the rules, one struct each: Apply(ctx, d, s) gives the four new pixels ----------

template <bool Tint>
struct Copy4 {  // CopyRule without factors
  static V Apply(const Ctx4& c, V d, V s) {
    if constexpr (Tint) return KeepX(d, Source<true>(c, s));
    else return s;
  }
};

template <bool Tint>
struct Toward4 {  // AlphaRule without factors: step toward T(s) by P
  static V Apply(const Ctx4& c, V d, V s) { return StepPixels(d, Source<Tint>(c, s), c.param2, c.param2); }
};

// Toward4 with one target for every pixel (a solid colour): d (256 - P) + t P per
// channel, the second term fixed; byte 3 has the factors 256 and 0, so it stays.
struct TowardFixed4 {
  V keep, add;
  TowardFixed4(const Ctx4& c, V target) {
    keep = _mm_sub_epi16(_mm_set1_epi16(256), c.param);
    add = _mm_mullo_epi16(Widen(target).lo, c.param);
  }
  V Apply(V d) const {
    const Wide w = Widen(d);
    return Narrow(_mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(w.lo, keep), add), 8),
                  _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(w.hi, keep), add), 8));
  }
};

template <bool Subtract, bool Tint>
struct Amount4 {  // AddRule / SubRule without factors: the amount is Mul(P, T(s))
  static V Apply(const Ctx4& c, V d, V s) {
    const V t = MulPixels(Source<Tint>(c, s), c.paramM, c.paramId);
    return Subtract ? PackedSub(d, t) : PackedAdd(d, t);
  }
};

template <bool Tint>
struct Mul4 {  // MulRule without factors: (d * T(s)) >> 8, byte 3 stays
  static V Apply(const Ctx4& c, V d, V s) {
    const Wide dw = Widen(d), tw = Widen(Source<Tint>(c, s));
    return KeepX(d, Narrow(_mm_srli_epi16(_mm_mullo_epi16(dw.lo, tw.lo), 8),
                           _mm_srli_epi16(_mm_mullo_epi16(dw.hi, tw.hi), 8)));
  }
};

// The copy rule of an alpha source: stepped toward T(s) by the source alpha; keyed, an
// alpha of 255 takes the source (whole without tint) and 0 leaves d, which the step by
// 0 gives already.
template <bool Tint, bool Keyed>
struct AlphaCopy4 {
  static V Apply(const Ctx4& c, V d, V s) {
    // 2a in the three channel lanes of each pixel and 0 in its byte 3 lane, built from
    // the alpha bytes as 32-bit values: (2a, 2a) and (2a, 0) side by side.
    const V a = _mm_srli_epi32(s, 24);
    const V a2 = _mm_add_epi32(a, a);
    const V pair = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a2, 0xA0), 0xA0);  // lanes 0 0 2 2
    const V t = Source<Tint>(c, s);
    const V blended = StepPixels(d, t, _mm_unpacklo_epi32(pair, a2), _mm_unpackhi_epi32(pair, a2));
    if constexpr (!Keyed) return blended;
    const V opaque = _mm_cmpeq_epi32(a, Splat(255));
    return Select(opaque, Tint ? KeepX(d, t) : s, blended);
  }
};

// The blitters' parameter shortcuts (white tint, no factors).
struct Half4 {  // P = 128: the mean, byte 3 cleared
  static V Apply(const Ctx4&, V d, V s) {
    const V m = Splat(0x7F7F7Fu);
    return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
  }
};
struct Add255x4 {  // P = 255 add without the OR term
  static V Apply(const Ctx4&, V d, V s) {
    const V e = _mm_add_epi32(_mm_and_si128(s, Splat(0xFEFEFFu)), _mm_and_si128(d, Splat(0xFEFEFFu)));
    const V k = _mm_and_si128(e, Splat(0x1010100u));
    return _mm_or_si128(_mm_sub_epi32(k, _mm_srli_epi32(k, 8)), e);
  }
};
struct Sub255x4 {  // P = 255 subtract of s & 0xFEFEFF
  static V Apply(const Ctx4&, V d, V s) { return PackedSub(d, _mm_and_si128(s, Splat(0xFEFEFFu))); }
};

// The four-pixel op of a shared rule without weight factors, or void where none exists.
template <class Rule, bool Tint>
struct RuleOp4 {
  using type = void;
};
template <bool Tint>
struct RuleOp4<CopyRule, Tint> {
  using type = Copy4<Tint>;
};
template <bool Tint>
struct RuleOp4<TowardRule<SourceTarget>, Tint> {
  using type = Toward4<Tint>;
};
template <bool Subtract, bool Tint>
struct RuleOp4<AmountRule<Subtract>, Tint> {
  using type = Amount4<Subtract, Tint>;
};
template <bool Tint>
struct RuleOp4<MulRule, Tint> {
  using type = Mul4<Tint>;
};

// Applies op to the first whole groups of four of n pixels of d, with the source pixels
// at s (which may be d's own row or a gathered copy); with Keyed a source pixel equal
// to the colour key leaves its destination pixel alone. Returns how many were drawn.
template <class Op, bool Keyed>
inline int ApplyRow4(const Ctx4& c, uint8_t* d, const uint8_t* s, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const V sv = Load4(s + 4 * i), dv = Load4(d + 4 * i);
    V r = Op::Apply(c, dv, sv);
    if constexpr (Keyed) r = Select(_mm_cmpeq_epi32(sv, c.key), dv, r);
    Store4(d + 4 * i, r);
  }
  return i;
}

}  // namespace sse2
}  // namespace softrender

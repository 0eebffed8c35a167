// The AVX2 fast paths of the YUV converters: thirty-two pixels per step, with results
// equal to the general rows' by the same reasoning as the SSE2 loops (Y' + term,
// clamped and shifted by 15, is Y + (term >> 15) saturated to a byte). Every function
// here is compiled for AVX2 alone and has internal linkage, and the unit includes no
// header with inline code, so no AVX2 instruction reaches code that runs before the
// dispatcher has checked the processor.
//
// AVX2 unpacks and packs work within each 128-bit half. One cross-half permute of the
// inputs (Spread, or a 64-bit one for the packed layouts) puts the pixels where the
// in-half unpack to 16 bits, the saturating pack and the two unpacks to B, G, R, A leave
// thirty-two output pixels in order, so the stores need no further permute.
#include "engine/image/yuv_fast_paths.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

namespace {

// Blue and red: (c * 58064) >> 15 and (c * 45940) >> 15 as the high half of (c * 4)
// times half the constant. Green: a multiply-add of (c * 4) pairs with half its
// constants, whose 32-bit sums are twice the rule's, so their high halves are the
// rule's sums shifted down by 15 (-11272 and -23396 are even: the halves are exact).
constexpr int kBlueHigh = 29032;
constexpr int kRedHigh = 22970;
constexpr int kGreenUHalf = -5636;
constexpr int kGreenVHalf = -11698;

[[gnu::target("avx2")]] inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
[[gnu::target("avx2")]] inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
[[gnu::target("avx2")]] inline __m256i Splat16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
[[gnu::target("avx2")]] inline __m256i Pairs16(int a, int b) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(b) << 16) | (static_cast<unsigned>(a) & 0xFFFF)));
}
// 16-bit samples 0..255 to (sample - 128) * 4.
[[gnu::target("avx2")]] inline __m256i Centred4(__m256i c) {
  return _mm256_slli_epi16(_mm256_sub_epi16(c, Splat16(128)), 2);
}
// 32-bit groups 0..7 to the order 0 2 4 6 | 1 3 5 7 across the two halves.
[[gnu::target("avx2")]] inline __m256i Spread(__m256i v) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}
// Byte shuffles within each half: 16-bit word 2k (Even) or 2k + 1 (Odd) of each 32-bit
// group, twice; and one word four times (Quad, words 0, 2 or 1, 3 of each 64-bit group).
[[gnu::target("avx2")]] inline __m256i EvenTwice() {
  return _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12,
                          13, 12, 13);
}
[[gnu::target("avx2")]] inline __m256i OddTwice() { return _mm256_add_epi8(EvenTwice(), _mm256_set1_epi8(2)); }
[[gnu::target("avx2")]] inline __m256i Quad(int first, int second) {
  const char a = static_cast<char>(first), b = static_cast<char>(first + 1);
  const char c = static_cast<char>(second), d = static_cast<char>(second + 1);
  return _mm256_setr_epi8(a, b, a, b, a, b, a, b, c, d, c, d, c, d, c, d, a, b, a, b, a, b, a, b, c, d, c, d, c, d, c,
                          d);
}

// Per-pixel chroma terms in whole steps, one 16-bit lane per pixel.
struct Terms {
  __m256i blue, green, red;
};

// 32 pixels from luma in the order Spread leaves (two registers of 16-bit lanes) and
// terms in the same order: B, G, R bytes saturated by the pack, alpha 255.
[[gnu::target("avx2")]] inline void Put32(uint8_t* out, __m256i yLo, __m256i yHi, const Terms& lo, const Terms& hi) {
  const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yLo, lo.blue), _mm256_add_epi16(yHi, hi.blue));
  const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(yLo, lo.green), _mm256_add_epi16(yHi, hi.green));
  const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yLo, lo.red), _mm256_add_epi16(yHi, hi.red));
  const __m256i opaque = _mm256_set1_epi8(-1);
  const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
  const __m256i raLo = _mm256_unpacklo_epi8(r, opaque), raHi = _mm256_unpackhi_epi8(r, opaque);
  Store256(out, _mm256_unpacklo_epi16(bgLo, raLo));
  Store256(out + 32, _mm256_unpackhi_epi16(bgLo, raLo));
  Store256(out + 64, _mm256_unpacklo_epi16(bgHi, raHi));
  Store256(out + 96, _mm256_unpackhi_epi16(bgHi, raHi));
}

// 32 luma bytes of a row: spread, then widened.
[[gnu::target("avx2")]] inline void PutLumaRow(uint8_t* out, const uint8_t* luma, const Terms& lo, const Terms& hi) {
  const __m256i y = Spread(Load256(luma)), zero = _mm256_setzero_si256();
  Put32(out, _mm256_unpacklo_epi8(y, zero), _mm256_unpackhi_epi8(y, zero), lo, hi);
}

// Whole groups of thirty-two that lie inside a row of `width` pixels.
inline int GroupEnd(int width) { return width >= 32 ? width & ~31 : 0; }

// YV12 and NV12: sixteen samples, (U - 128) * 4 and (V - 128) * 4 already spread, cover
// thirty-two pixels of both rows; each sample's terms go to its two pixels.
[[gnu::target("avx2")]] inline void PutPlanarPass(const YuvRowJob& j, int x, __m256i cu4, __m256i cv4) {
  const __m256i weights = Pairs16(kGreenUHalf, kGreenVHalf);
  const __m256i gLo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(cu4, cv4), weights), 16);
  const __m256i gHi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(cu4, cv4), weights), 16);
  const __m256i blue = _mm256_mulhi_epi16(cu4, Splat16(kBlueHigh));
  const __m256i green = _mm256_packs_epi32(gLo, gHi);
  const __m256i red = _mm256_mulhi_epi16(cv4, Splat16(kRedHigh));
  const Terms lo{_mm256_unpacklo_epi16(blue, blue), _mm256_unpacklo_epi16(green, green),
                 _mm256_unpacklo_epi16(red, red)};
  const Terms hi{_mm256_unpackhi_epi16(blue, blue), _mm256_unpackhi_epi16(green, green),
                 _mm256_unpackhi_epi16(red, red)};
  PutLumaRow(j.out[0] + x * 4, j.luma[0] + x, lo, hi);
  PutLumaRow(j.out[1] + x * 4, j.luma[1] + x, lo, hi);
}

[[gnu::target("avx2")]] int Yv12Rows(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  for (int x = 0; x < end; x += 32) {
    PutPlanarPass(j, x, Centred4(Spread(Widen16(j.u + x / 2))), Centred4(Spread(Widen16(j.v + x / 2))));
  }
  return end;
}

[[gnu::target("avx2")]] int Nv12Rows(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  for (int x = 0; x < end; x += 32) {
    const __m256i uv = Spread(Load256(j.u + x));
    PutPlanarPass(j, x, Centred4(_mm256_and_si256(uv, Splat16(0xFF))), Centred4(_mm256_srli_epi16(uv, 8)));
  }
  return end;
}

// Byte-shuffle masks whose values the compiler may not see: with a known mask it turns
// each one-instruction byte shuffle into two word shuffles, which doubles the shuffle
// work of the loops that duplicate chroma terms (NV11 and the packed layouts).
struct PairMasks {
  __m256i even, odd;
};

[[gnu::target("avx2")]] inline __m256i Opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

// NV11: eight U, V pairs cover thirty-two pixels. Spread leaves pairs 0 2 4 6 in the low
// half and 1 3 5 7 in the high one, which is where the luma order wants them; each
// pair's terms go to its four pixels.
[[gnu::target("avx2")]] int Nv11Row(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  const __m256i evenLo = Opaque(Quad(0, 4)), oddLo = Opaque(Quad(2, 6));
  const __m256i evenHi = Opaque(Quad(8, 12)), oddHi = Opaque(Quad(10, 14));
  for (int x = 0; x < end; x += 32) {
    const __m256i c4 = Centred4(Spread(Widen16(j.u + x / 2)));
    const __m256i products = _mm256_mulhi_epi16(c4, Pairs16(kBlueHigh, kRedHigh));  // B, R per pair
    const __m256i green = _mm256_madd_epi16(c4, Pairs16(kGreenUHalf, kGreenVHalf));  // G in high halves
    const Terms lo{_mm256_shuffle_epi8(products, evenLo), _mm256_shuffle_epi8(green, oddLo),
                   _mm256_shuffle_epi8(products, oddLo)};
    const Terms hi{_mm256_shuffle_epi8(products, evenHi), _mm256_shuffle_epi8(green, oddHi),
                   _mm256_shuffle_epi8(products, oddHi)};
    PutLumaRow(j.out[0] + x * 4, j.luma[0] + x, lo, hi);
  }
  return end;
}

// Sixteen packed 16-bit lanes, each a pixel's chroma byte as (sample - 128) * 4, ordered
// U, V in each group when UFirst: each group's terms for its two pixels.
template <bool UFirst>
[[gnu::target("avx2")]] inline Terms PairTerms(__m256i c4, const PairMasks& m) {
  const __m256i products =
      _mm256_mulhi_epi16(c4, UFirst ? Pairs16(kBlueHigh, kRedHigh) : Pairs16(kRedHigh, kBlueHigh));
  const __m256i green =
      _mm256_madd_epi16(c4, UFirst ? Pairs16(kGreenUHalf, kGreenVHalf) : Pairs16(kGreenVHalf, kGreenUHalf));
  const __m256i first = _mm256_shuffle_epi8(products, m.even);
  const __m256i second = _mm256_shuffle_epi8(products, m.odd);
  return Terms{UFirst ? first : second, _mm256_shuffle_epi8(green, m.odd), UFirst ? second : first};
}

// A 16-bit lane of a packed layout to its chroma sample as (sample - 128) * 4. Chroma in
// the high byte: flipping its top bit makes the lane (sample - 128) * 256 + luma, which
// an arithmetic shift by 6 turns into the result plus luma / 64, cleared by the mask.
template <bool LumaHigh>
[[gnu::target("avx2")]] inline __m256i PackedChroma4(__m256i lanes) {
  if (LumaHigh) return Centred4(_mm256_and_si256(lanes, Splat16(0xFF)));
  const __m256i flipped = _mm256_xor_si256(lanes, Splat16(0x8000));
  return _mm256_and_si256(_mm256_srai_epi16(flipped, 6), Splat16(0xFFFC));
}

template <bool LumaHigh>
[[gnu::target("avx2")]] inline __m256i PackedLuma(__m256i lanes) {
  return LumaHigh ? _mm256_srli_epi16(lanes, 8) : _mm256_and_si256(lanes, Splat16(0xFF));
}

// Packed 4:2:2: each 16-bit lane holds one pixel's luma and one chroma sample, luma in
// the high byte when LumaHigh (UYVY), the samples ordered U, V when UFirst. Swapping the
// middle 64-bit groups of each 32 bytes puts the pixels in the order Put32 wants.
template <bool LumaHigh, bool UFirst>
[[gnu::target("avx2")]] int PackedRow(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  const PairMasks masks{Opaque(EvenTwice()), Opaque(OddTwice())};
  for (int x = 0; x < end; x += 32) {
    const __m256i a = _mm256_permute4x64_epi64(Load256(j.luma[0] + x * 2), 0xD8);
    const __m256i b = _mm256_permute4x64_epi64(Load256(j.luma[0] + x * 2 + 32), 0xD8);
    Put32(j.out[0] + x * 4, PackedLuma<LumaHigh>(a), PackedLuma<LumaHigh>(b),
          PairTerms<UFirst>(PackedChroma4<LumaHigh>(a), masks),
          PairTerms<UFirst>(PackedChroma4<LumaHigh>(b), masks));
  }
  return end;
}

struct YuvFastEntry {
  YuvLayout layout;
  YuvFastRows run;
};

constexpr YuvFastEntry kYuvAvx2Paths[] = {
    {YuvLayout::Yv12, Yv12Rows},
    {YuvLayout::Nv12, Nv12Rows},
    {YuvLayout::Nv11, Nv11Row},
    {YuvLayout::Yuy2, PackedRow<false, true>},
    {YuvLayout::Uyvy, PackedRow<true, true>},
    {YuvLayout::Yvyu, PackedRow<false, false>},
};

}  // namespace

YuvFastRows FindYuvAvx2Path(YuvLayout layout) {
  for (const YuvFastEntry& e : kYuvAvx2Paths) {
    if (e.layout == layout) return e.run;
  }
  return nullptr;
}

#else

YuvFastRows FindYuvAvx2Path(YuvLayout) { return nullptr; }

#endif

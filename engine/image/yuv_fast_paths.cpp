// The SSE2 fast paths of the YUV converters. Each loop converts sixteen pixels per step
// and gives what the general rows give: the rule Y' + chroma term, clamped and shifted
// down by 15, equals Y + (term >> 15) clamped to 0..255, since Y' is a whole multiple of
// 32768. So the chroma terms are reduced to whole steps once per sample (exactly, see
// Terms) and each pixel is one 16-bit add whose clamp is the saturating pack to bytes.
#include "engine/image/yuv_fast_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Splat16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i Pairs16(int a, int b) {
  return _mm_setr_epi16(static_cast<short>(a), static_cast<short>(b), static_cast<short>(a), static_cast<short>(b),
                        static_cast<short>(a), static_cast<short>(b), static_cast<short>(a), static_cast<short>(b));
}

// Per-pixel chroma terms in whole steps, one 16-bit lane per pixel.
struct Terms {
  __m128i blue, green, red;
};

// Blue and red are single products: (cu * 58064) >> 15 is the high half of
// (cu * 4) * 29032, and (cv * 45940) >> 15 that of (cv * 4) * 22970 (4 * 29032 =
// 2 * 58064, 4 * 22970 = 2 * 45940; cu * 4 fits 16 bits). Green sums two products
// before its shift, so it goes through a 32-bit multiply-add of (cu, cv) pairs.
constexpr int kBlueHigh = 29032;
constexpr int kRedHigh = 22970;
constexpr int kGreenU = -11272;
constexpr int kGreenV = -23396;

// Eight samples, U - 128 and V - 128 in separate registers: terms of the eight samples.
inline Terms PlanarTerms(__m128i cu, __m128i cv) {
  const __m128i weights = Pairs16(kGreenU, kGreenV);
  const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cu, cv), weights), 15);
  const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cu, cv), weights), 15);
  return Terms{_mm_mulhi_epi16(_mm_slli_epi16(cu, 2), Splat16(kBlueHigh)), _mm_packs_epi32(lo, hi),
               _mm_mulhi_epi16(_mm_slli_epi16(cv, 2), Splat16(kRedHigh))};
}

// Four samples as interleaved pairs minus 128 ((U, V) when UFirst, else (V, U)): each
// sample's terms twice, for the two pixels it covers.
template <bool UFirst>
inline Terms PairTerms(__m128i c) {
  const __m128i products =
      _mm_mulhi_epi16(_mm_slli_epi16(c, 2), UFirst ? Pairs16(kBlueHigh, kRedHigh) : Pairs16(kRedHigh, kBlueHigh));
  const __m128i first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(products, _MM_SHUFFLE(2, 2, 0, 0)),
                                            _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i second = _mm_shufflehi_epi16(_mm_shufflelo_epi16(products, _MM_SHUFFLE(3, 3, 1, 1)),
                                             _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i weights = UFirst ? Pairs16(kGreenU, kGreenV) : Pairs16(kGreenV, kGreenU);
  const __m128i green32 = _mm_srai_epi32(_mm_madd_epi16(c, weights), 15);
  const __m128i green = _mm_packs_epi32(green32, green32);
  return Terms{UFirst ? first : second, _mm_unpacklo_epi16(green, green), UFirst ? second : first};
}

// Terms of eight lanes spread over sixteen pixels: each lane twice (4:2:x) ...
inline Terms TwiceLow(const Terms& t) {
  return Terms{_mm_unpacklo_epi16(t.blue, t.blue), _mm_unpacklo_epi16(t.green, t.green),
               _mm_unpacklo_epi16(t.red, t.red)};
}
inline Terms TwiceHigh(const Terms& t) {
  return Terms{_mm_unpackhi_epi16(t.blue, t.blue), _mm_unpackhi_epi16(t.green, t.green),
               _mm_unpackhi_epi16(t.red, t.red)};
}
// ... or, already doubled, each pair twice more (NV11's four pixels per sample).
inline Terms PairsLow(const Terms& t) {
  return Terms{_mm_unpacklo_epi32(t.blue, t.blue), _mm_unpacklo_epi32(t.green, t.green),
               _mm_unpacklo_epi32(t.red, t.red)};
}
inline Terms PairsHigh(const Terms& t) {
  return Terms{_mm_unpackhi_epi32(t.blue, t.blue), _mm_unpackhi_epi32(t.green, t.green),
               _mm_unpackhi_epi32(t.red, t.red)};
}

// Sixteen pixels from their luma (two registers of eight 16-bit lanes) and terms:
// B, G, R bytes saturated by the pack, alpha 255.
inline void Put16(uint8_t* out, __m128i yLo, __m128i yHi, const Terms& lo, const Terms& hi) {
  const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, lo.blue), _mm_add_epi16(yHi, hi.blue));
  const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, lo.green), _mm_add_epi16(yHi, hi.green));
  const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, lo.red), _mm_add_epi16(yHi, hi.red));
  const __m128i opaque = _mm_set1_epi8(-1);
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i raLo = _mm_unpacklo_epi8(r, opaque), raHi = _mm_unpackhi_epi8(r, opaque);
  Store128(out, _mm_unpacklo_epi16(bgLo, raLo));
  Store128(out + 16, _mm_unpackhi_epi16(bgLo, raLo));
  Store128(out + 32, _mm_unpacklo_epi16(bgHi, raHi));
  Store128(out + 48, _mm_unpackhi_epi16(bgHi, raHi));
}

inline void PutLumaRow(uint8_t* out, const uint8_t* luma, const Terms& lo, const Terms& hi) {
  const __m128i y = Load128(luma), zero = _mm_setzero_si128();
  Put16(out, _mm_unpacklo_epi8(y, zero), _mm_unpackhi_epi8(y, zero), lo, hi);
}

// Whole groups of sixteen that lie inside a row of `width` pixels.
inline int GroupEnd(int width) { return width >= 16 ? width & ~15 : 0; }

// YV12 (separate U and V rows) and NV12 (interleaved pairs): eight samples cover
// sixteen pixels of both rows of the pass.
template <bool Interleaved>
int Planar420Rows(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  const __m128i zero = _mm_setzero_si128(), bias = Splat16(128);
  for (int x = 0; x < end; x += 16) {
    __m128i cu, cv;
    if constexpr (Interleaved) {
      const __m128i uv = Load128(j.u + x);
      cu = _mm_and_si128(uv, Splat16(0xFF));
      cv = _mm_srli_epi16(uv, 8);
    } else {
      cu = _mm_unpacklo_epi8(Load64(j.u + x / 2), zero);
      cv = _mm_unpacklo_epi8(Load64(j.v + x / 2), zero);
    }
    const Terms t = PlanarTerms(_mm_sub_epi16(cu, bias), _mm_sub_epi16(cv, bias));
    const Terms lo = TwiceLow(t), hi = TwiceHigh(t);
    PutLumaRow(j.out[0] + x * 4, j.luma[0] + x, lo, hi);
    PutLumaRow(j.out[1] + x * 4, j.luma[1] + x, lo, hi);
  }
  return end;
}

// NV11: four U, V pairs (eight bytes) cover sixteen pixels of the row.
int Nv11Row(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  const __m128i zero = _mm_setzero_si128(), bias = Splat16(128);
  for (int x = 0; x < end; x += 16) {
    const __m128i c = _mm_sub_epi16(_mm_unpacklo_epi8(Load64(j.u + x / 2), zero), bias);
    const Terms t = PairTerms<true>(c);
    PutLumaRow(j.out[0] + x * 4, j.luma[0] + x, PairsLow(t), PairsHigh(t));
  }
  return end;
}

// Packed 4:2:2: each 16-bit lane holds one pixel's luma and one chroma sample, luma in
// the high byte when LumaHigh (UYVY), the samples ordered U, V when UFirst.
template <bool LumaHigh, bool UFirst>
int PackedRow(const YuvRowJob& j) {
  const int end = GroupEnd(j.width);
  const __m128i low = Splat16(0xFF), bias = Splat16(128);
  for (int x = 0; x < end; x += 16) {
    const __m128i a = Load128(j.luma[0] + x * 2), b = Load128(j.luma[0] + x * 2 + 16);
    const __m128i yA = LumaHigh ? _mm_srli_epi16(a, 8) : _mm_and_si128(a, low);
    const __m128i yB = LumaHigh ? _mm_srli_epi16(b, 8) : _mm_and_si128(b, low);
    const __m128i cA = LumaHigh ? _mm_and_si128(a, low) : _mm_srli_epi16(a, 8);
    const __m128i cB = LumaHigh ? _mm_and_si128(b, low) : _mm_srli_epi16(b, 8);
    Put16(j.out[0] + x * 4, yA, yB, PairTerms<UFirst>(_mm_sub_epi16(cA, bias)),
          PairTerms<UFirst>(_mm_sub_epi16(cB, bias)));
  }
  return end;
}

struct YuvFastEntry {
  YuvLayout layout;
  YuvFastRows run;
};

constexpr YuvFastEntry kYuvFastPaths[] = {
    {YuvLayout::Yv12, Planar420Rows<false>},   {YuvLayout::Nv12, Planar420Rows<true>},
    {YuvLayout::Nv11, Nv11Row},                {YuvLayout::Yuy2, PackedRow<false, true>},
    {YuvLayout::Uyvy, PackedRow<true, true>},  {YuvLayout::Yvyu, PackedRow<false, false>},
};
#endif

YuvFastRows FindYuvSse2Path(YuvLayout layout) {
#if defined(__SSE2__)
  for (const YuvFastEntry& e : kYuvFastPaths) {
    if (e.layout == layout) return e.run;
  }
#endif
  (void)layout;
  return nullptr;
}

}  // namespace

YuvFastRows FindYuvFastPath(YuvLayout layout, SimdLevel level) {
  switch (level) {
    case SimdLevel::None: return nullptr;
    case SimdLevel::Sse2: return FindYuvSse2Path(layout);
    case SimdLevel::Avx2: return FindYuvAvx2Path(layout);
  }
  return nullptr;
}

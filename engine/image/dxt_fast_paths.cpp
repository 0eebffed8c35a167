// The DXT fast-path table: DXT1, DXT3 and DXT5 blocks decoded with SSE2. A block's
// colour table is built for both endpoints at once in 16-bit lanes, each row of four
// pixels picks its entries by masks made from the index bits, and the alpha of a whole
// block is computed in one pass and merged into the rows' fourth bytes.
#include "engine/image/dxt_fast_paths.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/image/pixel_image_types.h"

namespace {

#if defined(__SSE2__)
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Splat16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
// One value per channel lane of both endpoints (blue, green, red, alpha, twice).
inline __m128i PerChannel(int b, int g, int r, int a) {
  return _mm_setr_epi16(static_cast<short>(b), static_cast<short>(g), static_cast<short>(r), static_cast<short>(a),
                        static_cast<short>(b), static_cast<short>(g), static_cast<short>(r), static_cast<short>(a));
}

inline uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The four colour-table entries of a colour block as bytes B, G, R, A. DXT1 chooses
// between the four- and three-colour tables by the endpoint order and has opaque
// entries (entry 3 of the three-colour table transparent); the other kinds always take
// four colours, alpha 0 here so that their own alpha can be or-ed in.
template <bool Dxt1>
inline __m128i ColourTable(const uint8_t* block) {
  const uint32_t codes = Read32(block);  // colour 0 in the low half, colour 1 in the high
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(codes));
  v = _mm_unpacklo_epi16(v, v);
  v = _mm_unpacklo_epi32(v, v);  // colour 0 in lanes 0-3, colour 1 in lanes 4-7
  // Each channel moved to the top of its lane and the bits below it cleared; then
  // x * 255 / 31 = (x * 2106) >> 8 and g * 255 / 63 = (g * 4145) >> 10 taken as the
  // high half of the product (a right shift of 5 and 6 bits there) and the rest of the
  // shift (3 and 4 bits, the 5-bit lanes doubled first so that both shift by 4).
  const __m128i top = _mm_and_si128(_mm_mullo_epi16(v, PerChannel(1 << 11, 1 << 5, 1, 0)),
                                    PerChannel(0xF800, 0xFC00, 0xF800, 0));
  __m128i ends = _mm_mulhi_epu16(top, PerChannel(2106, 4145, 2106, 0));
  ends = _mm_srli_epi16(_mm_mullo_epi16(ends, PerChannel(2, 1, 2, 0)), 4);
  if constexpr (Dxt1) ends = _mm_or_si128(ends, PerChannel(0, 0, 0, 255));
  // Entries 2 and 3 from c0 + c1 in both halves: (2 c0 + c1) / 3 and (c0 + 2 c1) / 3 as
  // high halves of products with 21846 (exact up to 3 x 255), or (c0 + c1) / 2.
  const __m128i sum = _mm_add_epi16(_mm_unpacklo_epi64(ends, ends), _mm_unpackhi_epi64(ends, ends));
  const __m128i thirds = _mm_mulhi_epu16(_mm_add_epi16(sum, ends), Splat16(21846));
  if constexpr (!Dxt1) return _mm_packus_epi16(ends, thirds);
  const __m128i half = _mm_and_si128(_mm_srli_epi16(sum, 1), _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  const int c0 = static_cast<int>(codes & 0xFFFF), c1 = static_cast<int>(codes >> 16);
  const __m128i four = _mm_set1_epi32(c0 > c1 ? -1 : 0);
  const __m128i mid = _mm_or_si128(_mm_and_si128(four, thirds), _mm_andnot_si128(four, half));
  return _mm_packus_epi16(ends, mid);
}

// The four rows of a colour block: per pixel the entry of its two index bits, chosen by
// the masks of the low bit (entry 0 or 1, 2 or 3) and the high bit (which pair).
template <bool Dxt1>
inline void ColourRows(const uint8_t* block, __m128i rows[4]) {
  const __m128i table = ColourTable<Dxt1>(block);
  const __m128i c0 = _mm_shuffle_epi32(table, 0x00), c1 = _mm_shuffle_epi32(table, 0x55);
  const __m128i c2 = _mm_shuffle_epi32(table, 0xAA), c3 = _mm_shuffle_epi32(table, 0xFF);
  const __m128i diff01 = _mm_xor_si128(c0, c1), diff23 = _mm_xor_si128(c2, c3);
  const __m128i lowBits = _mm_setr_epi32(1, 4, 16, 64), highBits = _mm_setr_epi32(2, 8, 32, 128);
  __m128i indices = _mm_set1_epi32(static_cast<int>(Read32(block + 4)));
  for (int y = 0; y < 4; ++y, indices = _mm_srli_epi32(indices, 8)) {
    const __m128i low = _mm_cmpeq_epi32(_mm_and_si128(indices, lowBits), lowBits);
    const __m128i high = _mm_cmpeq_epi32(_mm_and_si128(indices, highBits), highBits);
    const __m128i first = _mm_xor_si128(c0, _mm_and_si128(low, diff01));
    const __m128i second = _mm_xor_si128(c2, _mm_and_si128(low, diff23));
    rows[y] = _mm_xor_si128(first, _mm_and_si128(high, _mm_xor_si128(first, second)));
  }
}

// Sixteen alpha bytes in pixel order or-ed into the fourth byte of the rows' pixels.
inline void MergeAlpha(__m128i alpha, __m128i rows[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(zero, alpha), hi = _mm_unpackhi_epi8(zero, alpha);
  rows[0] = _mm_or_si128(rows[0], _mm_unpacklo_epi16(zero, lo));
  rows[1] = _mm_or_si128(rows[1], _mm_unpackhi_epi16(zero, lo));
  rows[2] = _mm_or_si128(rows[2], _mm_unpacklo_epi16(zero, hi));
  rows[3] = _mm_or_si128(rows[3], _mm_unpackhi_epi16(zero, hi));
}

// DXT3: sixteen nibbles, each times 17 (the nibble in both halves of its byte).
inline __m128i ExplicitAlpha(const uint8_t* block) {
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i n = _mm_unpacklo_epi8(_mm_and_si128(raw, nibble), _mm_and_si128(_mm_srli_epi16(raw, 4), nibble));
  return _mm_or_si128(n, _mm_slli_epi16(n, 4));
}

// Eight 3-bit fields of the low 24 bits, one per byte.
inline uint64_t SpreadIndices(uint64_t bits) {
  uint64_t v = (bits & 0xFFF) | ((bits & 0xFFF000) << 20);
  v = (v & 0x0000003F0000003Full) | ((v & 0x00000FC000000FC0ull) << 10);
  return (v & 0x0007000700070007ull) | ((v & 0x0038003800380038ull) << 5);
}

// DXT5: every pixel's alpha computed from its index rather than looked up. With
// d = 7 (a0 > a1) or 5, index 0 and 1 weigh (d, 0) and (0, d), index i >= 2 weighs
// (d + 1 - i, i - 1); the weighted sum is divided by d as the high half of a product with
// 9363 or 13108 (exact for sums up to d x 255); in the 5-level table indices 6 and 7 are
// 0 and 255.
inline __m128i InterpolatedAlpha(const uint8_t* block) {
  const int a0 = block[0], a1 = block[1];
  uint64_t bits;
  std::memcpy(&bits, block, 8);
  bits >>= 16;
  const __m128i idx = _mm_set_epi64x(static_cast<long long>(SpreadIndices(bits >> 24)),
                                     static_cast<long long>(SpreadIndices(bits)));
  const bool seven = a0 > a1;
  const __m128i d = Splat16(seven ? 7 : 5), reciprocal = Splat16(seven ? 9363 : 13108);
  const __m128i w0Scale = Splat16(a0), w1Scale = Splat16(a1), one = Splat16(1), zero = _mm_setzero_si128();
  auto eight = [&](__m128i i) {
    const __m128i w1 = _mm_or_si128(_mm_subs_epu16(i, one), _mm_and_si128(_mm_cmpeq_epi16(i, one), d));
    const __m128i w0 = _mm_sub_epi16(d, w1);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(w0, w0Scale), _mm_mullo_epi16(w1, w1Scale));
    const __m128i value = _mm_mulhi_epu16(sum, reciprocal);
    if (seven) return value;
    const __m128i fixed = _mm_cmpgt_epi16(i, Splat16(5));
    return _mm_or_si128(_mm_andnot_si128(fixed, value), _mm_and_si128(_mm_cmpeq_epi16(i, Splat16(7)), Splat16(255)));
  };
  return _mm_packus_epi16(eight(_mm_unpacklo_epi8(idx, zero)), eight(_mm_unpackhi_epi8(idx, zero)));
}

template <uint32_t Kind>
void DecodeBlocks(const uint8_t* blocks, int count, uint8_t* out, int pitch) {
  constexpr int kBlockBytes = Kind == StorageDxt1 ? 8 : 16;
  for (int i = 0; i < count; ++i, blocks += kBlockBytes, out += 16) {
    __m128i rows[4];
    ColourRows<Kind == StorageDxt1>(Kind == StorageDxt1 ? blocks : blocks + 8, rows);
    if constexpr (Kind == StorageDxt3) MergeAlpha(ExplicitAlpha(blocks), rows);
    if constexpr (Kind == StorageDxt5) MergeAlpha(InterpolatedAlpha(blocks), rows);
    for (int y = 0; y < 4; ++y) Store128(out + int64_t{y} * pitch, rows[y]);
  }
}

struct DxtFastEntry {
  uint32_t storageKind;
  DxtFastBlocks run;
};

constexpr DxtFastEntry kDxtFastPaths[] = {
    {StorageDxt1, DecodeBlocks<StorageDxt1>},
    {StorageDxt3, DecodeBlocks<StorageDxt3>},
    {StorageDxt5, DecodeBlocks<StorageDxt5>},
};
#endif

}  // namespace

DxtFastBlocks FindDxtFastPath(uint32_t storageKind) {
#if defined(__SSE2__)
  for (const DxtFastEntry& e : kDxtFastPaths) {
    if (e.storageKind == storageKind) return e.run;
  }
#endif
  (void)storageKind;
  return nullptr;
}

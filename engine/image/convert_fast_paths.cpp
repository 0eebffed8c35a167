// The fast-path table of the format-converting copy. Each loop handles whole groups of
// pixels with SSE2 and finishes a row with the same rule one pixel at a time; the rules
// are those of the converter's case for the pair (same-layout copy, transparent colour
// on the same layout, dedicated loop or general conversion).
#include "engine/image/convert_fast_paths.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/image/color_format.h"

namespace {

using namespace convert_pixels;

#if defined(__SSE2__)
constexpr bool kVector = true;
#else
constexpr bool kVector = false;
#endif

// Pixels a row converts one at a time before its first group, so that the groups'
// stores fill whole 64-byte cache lines; none when the row's pixels do not divide the
// line.
template <int DestBytes>
int64_t PixelsToLine(const uint8_t* d, int64_t w) {
  const int past = static_cast<int>(reinterpret_cast<uintptr_t>(d) & 63);
  if (past == 0 || past % DestBytes != 0) return 0;
  const int64_t n = (64 - past) / DestBytes;
  return n < w ? n : w;
}

// Rows of `Step`-pixel groups through `group`, the rest of each row through `pixel`. A
// group may read source pixels up to `Reach` from its first; it runs only where they
// lie inside the rectangle's row. A wider span, where the setup has one, goes first.
template <int SrcBytes, int DestBytes, int Step, int Reach = Step, typename GroupFn, typename PixelFn>
void RunRows(const ConvertRect& r, GroupFn group, PixelFn pixel, ConvertSpan wide = nullptr,
             const FastConvert* setup = nullptr) {
  // Copies: the stores through byte pointers could otherwise change them for all the
  // compiler knows, and it would read them again after every group.
  int64_t w = r.w;
  int h = r.h;
  const int64_t srcPitch = r.srcPitch, destPitch = r.destPitch;
  // Rows that follow each other without a gap in both images are one long row.
  if (srcPitch == w * SrcBytes && destPitch == w * DestBytes) {
    w *= h;
    h = 1;
  }
  const uint8_t* s = r.src;
  uint8_t* d = r.dest;
  auto one = [&](int64_t x) { Store<DestBytes>(d + x * DestBytes, pixel(Load<SrcBytes>(s + x * SrcBytes))); };
  for (int y = 0; y < h; ++y, s += srcPitch, d += destPitch) {
    int64_t x = 0;
    if constexpr (kVector) {
      for (const int64_t head = PixelsToLine<DestBytes>(d, w); x < head; ++x) one(x);
      if (wide) x += wide(s + x * SrcBytes, d + x * DestBytes, w - x, *setup);
      for (; x + Reach <= w; x += Step) group(s + x * SrcBytes, d + x * DestBytes);
    }
    for (; x < w; ++x) one(x);
  }
}

#if defined(__SSE2__)
inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Splat32(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
inline __m128i Splat16(uint32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }

// Sixty-four bytes through `one` register by register: the loads first, then the stores.
template <typename OneFn>
inline void Map64(const uint8_t* s, uint8_t* d, OneFn one) {
  const __m128i a = Load128(s), b = Load128(s + 16), c = Load128(s + 32), e = Load128(s + 48);
  Store128(d, one(a));
  Store128(d + 16, one(b));
  Store128(d + 32, one(c));
  Store128(d + 48, one(e));
}
#endif

// 32 -> 32 bits unchanged, in the 64-byte groups of the loops below (as fast as the C
// library's copy, without a call per row).
void CopyRows32(const ConvertRect& r, const FastConvert& f) {
#if defined(__SSE2__)
  auto group = [](const uint8_t* s, uint8_t* d) { Map64(s, d, [](__m128i v) { return v; }); };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<4, 4, 16>(r, group, [](uint32_t v) { return v; }, f.wide, &f);
}

// 32 -> 32 bits: (v AND keep) OR set.
void MaskRows32(const ConvertRect& r, const FastConvert& f) {
  const uint32_t keep = f.keepBits, set = f.setBits;
#if defined(__SSE2__)
  const __m128i keepV = Splat32(keep), setV = Splat32(set);
  auto group = [&](const uint8_t* s, uint8_t* d) {
    Map64(s, d, [&](__m128i v) { return _mm_or_si128(_mm_and_si128(v, keepV), setV); });
  };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<4, 4, 16>(r, group, [&](uint32_t v) { return (v & keep) | set; }, f.wide, &f);
}

// 32 -> 32 bits, transparent colour on the same layout: the bits outside the colour
// channels set, then alpha cleared on the key colour and set elsewhere.
void KeyAlphaRows32(const ConvertRect& r, const FastConvert& f) {
  const uint32_t outside = f.setBits, alpha = f.alphaBits, keyCode = f.keyCode;
#if defined(__SSE2__)
  // The alpha bits lie outside the colour channels, so they are set with the rest and
  // the key colour only has to clear them again; groups without the key colour, the
  // common case, are stored without the clearing. The key is compared as packed, as the
  // one-pixel rule does: a packed key whose alpha bits came out clear (spare bits laid
  // over the alpha channel carry into it) matches no pixel.
  const __m128i outsideV = Splat32(outside | alpha), alphaV = Splat32(alpha), keyV = Splat32(keyCode);
  auto group = [&](const uint8_t* s, uint8_t* d) {
    __m128i v[4], key[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm_or_si128(Load128(s + 16 * i), outsideV);
    for (int i = 0; i < 4; ++i) key[i] = _mm_cmpeq_epi32(v[i], keyV);
    const __m128i any = _mm_or_si128(_mm_or_si128(key[0], key[1]), _mm_or_si128(key[2], key[3]));
    if (_mm_movemask_epi8(any) != 0) {
      for (int i = 0; i < 4; ++i) v[i] = _mm_xor_si128(v[i], _mm_and_si128(key[i], alphaV));
    }
    for (int i = 0; i < 4; ++i) Store128(d + 16 * i, v[i]);
  };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<4, 4, 16>(
      r, group,
      [&](uint32_t v) {
        v |= outside;
        return v == keyCode ? (v & ~alpha) : (v | alpha);
      },
      f.wide, &f);
}

// Unchanged 32-bit pixels through the processor's string move, on processors whose
// enhanced string moves make it the fastest copy of a long run: the whole run at once.
// Measured against the AVX2 loop (rows with gaps, 4 MiB in all): 10-18 % faster from
// 4 KiB a run, even at 2 KiB, slower below (3.6 times at 128 bytes, the move's start-up
// cost); short runs go to the vector loops.
constexpr int64_t kStringCopyMinPixels = 1024;

int64_t StringCopySpan32(const uint8_t* s, uint8_t* d, int64_t pixels, const FastConvert& f) {
  if (pixels < kStringCopyMinPixels) return f.shortRuns ? f.shortRuns(s, d, pixels, f) : 0;
#if defined(__i386__) || defined(__x86_64__)
  size_t bytes = static_cast<size_t>(pixels) * 4;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bytes) : : "memory");
  return pixels;
#else
  (void)s;
  (void)d;
  (void)pixels;
  return 0;
#endif
}

// How 5-6-5 pixels become 8-bit channels and what their fourth byte holds.
enum class Expand { Shift, Widen };
enum class Alpha { Zero, Full, UnlessKey };

#if defined(__SSE2__)
// Eight 5-6-5 pixels into eight 32-bit pixels (two registers). The set bits are split
// into their blue-green and red-alpha halves once per call.
struct Expand565Constants {
  __m128i setBlueGreen, setRedAlpha;
  __m128i key;  // the transparent colour as a 5-6-5 code with green's lowest bit 0
};

template <Expand E, Alpha A>
inline void Expand565x8(__m128i v, const Expand565Constants& c, __m128i* lo, __m128i* hi) {
  const __m128i r5 = _mm_srli_epi16(v, 11);
  const __m128i g6 = _mm_and_si128(_mm_srli_epi16(v, 5), Splat16(0x3F));
  const __m128i b5 = _mm_and_si128(v, Splat16(0x1F));
  __m128i r8, g8, b8;
  if constexpr (E == Expand::Shift) {
    r8 = _mm_slli_epi16(r5, 3);
    g8 = _mm_slli_epi16(g6, 2);
    b8 = _mm_slli_epi16(b5, 3);
  } else {
    // x * 255 / 31 = (x * 2106) >> 8 for 5-bit x; g * 255 / 63 = 4g + g / 21, and
    // g / 21 = (g * 3121) >> 16 for 6-bit g.
    r8 = _mm_srli_epi16(_mm_mullo_epi16(r5, Splat16(2106)), 8);
    b8 = _mm_srli_epi16(_mm_mullo_epi16(b5, Splat16(2106)), 8);
    g8 = _mm_add_epi16(_mm_slli_epi16(g6, 2), _mm_mulhi_epu16(g6, Splat16(3121)));
  }
  __m128i redAlpha = _mm_or_si128(r8, c.setRedAlpha);
  if constexpr (A == Alpha::UnlessKey) {
    // Equal at 5-5-5 precision: equal once green's lowest bit is ignored.
    const __m128i isKey = _mm_cmpeq_epi16(_mm_and_si128(v, Splat16(0xFFDF)), c.key);
    redAlpha = _mm_or_si128(redAlpha, _mm_andnot_si128(isKey, Splat16(0xFF00)));
  }
  const __m128i blueGreen = _mm_or_si128(_mm_or_si128(b8, _mm_slli_epi16(g8, 8)), c.setBlueGreen);
  *lo = _mm_unpacklo_epi16(blueGreen, redAlpha);
  *hi = _mm_unpackhi_epi16(blueGreen, redAlpha);
}
#endif

template <Expand E, Alpha A>
uint32_t Expand565(uint32_t v, const FastConvert& f) {
  uint32_t out = E == Expand::Shift ? R565To888(v) : R565Widened(v);
  if constexpr (A == Alpha::Full) out |= 0xFF000000u;
  if constexpr (A == Alpha::UnlessKey) out |= R565Reduced(v) == f.keyCode ? 0u : 0xFF000000u;
  return out | f.setBits;
}

template <Expand E, Alpha A>
void Expand565Rows(const ConvertRect& r, const FastConvert& f) {
#if defined(__SSE2__)
  const uint32_t set = f.setBits | (A == Alpha::Full ? 0xFF000000u : 0u);
  const Expand565Constants c{Splat16(set), Splat16(set >> 16), Splat16(R555To565(f.keyCode) & 0xFFDF)};
  auto group = [&](const uint8_t* s, uint8_t* d) {
    __m128i lo, hi;
    Expand565x8<E, A>(Load128(s), c, &lo, &hi);
    Store128(d, lo);
    Store128(d + 16, hi);
  };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<2, 4, 8>(r, group, [&](uint32_t v) { return Expand565<E, A>(v, f); });
}

// 8-bit RGB in 32 bits into 5-6-5, plus the set bits (an operation saved per group
// where there are none, the common case).
template <bool AnySet>
void Reduce565RowsWith(const ConvertRect& r, uint32_t set) {
#if defined(__SSE2__)
  // Per pixel: red and blue kept to their top bits meet in one multiply-add (blue * 4 +
  // red * 8192) that places them around green's top bits where they already are, so
  // that the 5-6-5 code lies at bits 5 to 20; shifted to fill the upper half, it comes
  // down sign-extended by an arithmetic shift for the saturating pack to keep as it is.
  const __m128i redBlue = Splat32(0x00F800F8), green = Splat32(0x0000FC00);
  const __m128i weights = _mm_set1_epi32(8192 << 16 | 4);
  auto four = [&](__m128i v) {
    const __m128i rb = _mm_madd_epi16(_mm_and_si128(v, redBlue), weights);
    return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(rb, _mm_and_si128(v, green)), 11), 16);
  };
  const __m128i setV = Splat16(set);
  auto eight = [&](__m128i a, __m128i b) {
    const __m128i codes = _mm_packs_epi32(four(a), four(b));
    return AnySet ? _mm_or_si128(codes, setV) : codes;
  };
  auto group = [&](const uint8_t* s, uint8_t* d) {
    const __m128i a = Load128(s), b = Load128(s + 16), c = Load128(s + 32), e = Load128(s + 48);
    Store128(d, eight(a, b));
    Store128(d + 16, eight(c, e));
  };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<4, 2, 16>(r, group, [&](uint32_t v) { return Rgb24To565(v) | set; });
}

void Reduce565Rows(const ConvertRect& r, const FastConvert& f) {
  if (f.setBits == 0) return Reduce565RowsWith<false>(r, 0);
  Reduce565RowsWith<true>(r, f.setBits);
}

// 24-bit 8-bit RGB into 32 bits, four pixels at a time: each pixel's three bytes moved
// into its own 32-bit lane; the fourth byte 0xFF, or with the transparent colour 0 on
// that colour.
template <bool Keyed>
void WidenRgb24Rows(const ConvertRect& r, const FastConvert& f) {
  const uint32_t key = f.keyCode;
  auto pixel = [key](uint32_t v) { return v | (Keyed && v == key ? 0u : 0xFF000000u); };
#if defined(__SSE2__)
  const __m128i keyV = Splat32(key), alphaV = Splat32(0xFF000000u);
  const __m128i lane0 = _mm_set_epi32(0, 0, 0, 0xFFFFFF), lane1 = _mm_slli_si128(lane0, 4);
  const __m128i lane2 = _mm_slli_si128(lane0, 8), lane3 = _mm_slli_si128(lane0, 12);
  // Sixteen bytes are read for the twelve of four pixels: six pixels must be left.
  auto group = [&](const uint8_t* s, uint8_t* d) {
    const __m128i v = Load128(s);
    __m128i rgb = _mm_or_si128(_mm_and_si128(v, lane0), _mm_and_si128(_mm_slli_si128(v, 1), lane1));
    rgb = _mm_or_si128(rgb, _mm_and_si128(_mm_slli_si128(v, 2), lane2));
    rgb = _mm_or_si128(rgb, _mm_and_si128(_mm_slli_si128(v, 3), lane3));
    __m128i alpha = alphaV;
    if constexpr (Keyed) alpha = _mm_andnot_si128(_mm_cmpeq_epi32(rgb, keyV), alphaV);
    Store128(d, _mm_or_si128(rgb, alpha));
  };
#else
  auto group = [](const uint8_t*, uint8_t*) {};
#endif
  RunRows<3, 4, 4, 6>(r, group, pixel);
}

// 8-bit palette indices into 32 bits through a table of the 256 written codes, built
// once per call: the entry as 0x00RRGGBB plus the set bits, plus the alpha bits unless
// the entry equals the transparent colour. Four indices are read at once.
void PaletteRows32(const ConvertRect& r, const FastConvert& f) {
  uint32_t table[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = EntryRgb(f.palette[i]);
    table[i] = v | f.setBits | (v == f.keyCode ? 0u : f.alphaBits);
  }
  auto group = [&](const uint8_t* s, uint8_t* d) {
    const uint32_t four = Load<4>(s);
    Store<4>(d, table[four & 0xFF]);
    Store<4>(d + 4, table[(four >> 8) & 0xFF]);
    Store<4>(d + 8, table[(four >> 16) & 0xFF]);
    Store<4>(d + 12, table[four >> 24]);
  };
  RunRows<1, 4, 4>(r, group, [&](uint32_t i) { return table[i]; });
}

// ---- the table ----

enum class Layout { Other, Palette8, Argb8, Xrgb8, Rgb24, R565 };

// Only records whose every field the loops rely on is the standard one are served here;
// anything unusual takes the converter's own cases.
struct Widths {
  int bytes, red, green, blue, redShift, greenShift;
};
constexpr Widths kRgb8Widths4{4, 8, 8, 8, 16, 8};
constexpr Widths kRgb8Widths3{3, 8, 8, 8, 16, 8};
constexpr Widths kRgb8Widths1{1, 8, 8, 8, 16, 8};
constexpr Widths k565Widths{2, 5, 6, 5, 11, 5};

bool Standard(const ColorFormat& f, const Widths& w) {
  return f.storageKind == StoragePlain && f.bytesPerPixel == w.bytes && f.redWidth == w.red &&
         f.greenWidth == w.green && f.blueWidth == w.blue && f.redShift == w.redShift && f.greenShift == w.greenShift &&
         f.blueShift == 0;
}

Layout LayoutOf(const ColorFormat& f) {
  if (Masks(f, 8, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0 && Standard(f, kRgb8Widths1) && f.alphaWidth == 0) {
    return Layout::Palette8;
  }
  if (IsArgb8(f) && Standard(f, kRgb8Widths4) && f.alphaWidth == 8 && f.alphaShift == 24) return Layout::Argb8;
  if (IsXrgb8(f) && Standard(f, kRgb8Widths4) && f.alphaWidth == 0) return Layout::Xrgb8;
  if (IsRgb24(f) && Standard(f, kRgb8Widths3) && f.alphaWidth == 0) return Layout::Rgb24;
  if (Is565(f) && Standard(f, k565Widths) && f.alphaWidth == 0) return Layout::R565;
  return Layout::Other;
}

constexpr int kAnyKey = -1;

struct FastEntry {
  Layout src;
  Layout dest;
  int keyToAlpha;  // 0, 1 or kAnyKey
  void (*run)(const ConvertRect&, const FastConvert&);
  void (*setup)(const FastConvertKey&, FastConvert*);
  WideRule wide;  // the AVX2 span of the same rule, if any
};

void NoSetup(const FastConvertKey&, FastConvert*) {}
void KeepRgbSetDestSpare(const FastConvertKey& k, FastConvert* f) {
  f->keepBits = 0x00FFFFFFu;
  f->setBits = k.dest->spareMask;
}
void KeepRgbSetFullAlpha(const FastConvertKey& k, FastConvert* f) {
  f->keepBits = 0x00FFFFFFu;
  f->setBits = 0xFF000000u | k.dest->spareMask;
}
void KeyOnSameLayout(const FastConvertKey& k, FastConvert* f) {
  const ColorFormat& d = *k.dest;
  f->setBits = ~(d.redMask | d.greenMask | d.blueMask);
  f->alphaBits = d.alphaMask;
  f->keyCode = PackColorCode(&d, (k.key >> 16) & 0xFF, (k.key >> 8) & 0xFF, k.key & 0xFF, 255);
}
void Key555(const FastConvertKey& k, FastConvert* f) { f->keyCode = Rgb24To555(k.key & 0xFFFFFF); }
void SetDestSpare(const FastConvertKey& k, FastConvert* f) { f->setBits = k.dest->spareMask; }
void Key24(const FastConvertKey& k, FastConvert* f) { f->keyCode = k.key & 0xFFFFFF; }
void PaletteFullAlpha(const FastConvertKey& k, FastConvert* f) {
  f->palette = k.src->palette;
  f->setBits = 0xFF000000u;
}
void PaletteFullAlphaDestSpare(const FastConvertKey& k, FastConvert* f) {
  PaletteFullAlpha(k, f);
  f->setBits |= k.dest->spareMask;
}
void PaletteKeyAlpha(const FastConvertKey& k, FastConvert* f) {
  f->palette = k.src->palette;
  f->alphaBits = 0xFF000000u;
  f->keyCode = k.key;
}

constexpr WideRule kNoSpan = WideRule::None, kCopySpan = WideRule::Copy32, kMaskSpan = WideRule::Mask32,
                   kKeySpan = WideRule::KeyAlpha32;

// Which of the converter's cases each entry stands for is noted beside it.
constexpr FastEntry kFastPaths[] = {
    {Layout::Palette8, Layout::Xrgb8, kAnyKey, PaletteRows32, PaletteFullAlpha, kNoSpan},                 // dedicated
    {Layout::Palette8, Layout::Argb8, 0, PaletteRows32, PaletteFullAlphaDestSpare, kNoSpan},              // general
    {Layout::Palette8, Layout::Argb8, 1, PaletteRows32, PaletteKeyAlpha, kNoSpan},                        // dedicated
    {Layout::Argb8, Layout::Argb8, kAnyKey, CopyRows32, NoSetup, kCopySpan},                              // same layout
    {Layout::Xrgb8, Layout::Xrgb8, kAnyKey, CopyRows32, NoSetup, kCopySpan},                              // same layout
    {Layout::Argb8, Layout::Xrgb8, kAnyKey, MaskRows32, KeepRgbSetDestSpare, kMaskSpan},                  // general
    {Layout::Xrgb8, Layout::Argb8, 0, MaskRows32, KeepRgbSetFullAlpha, kMaskSpan},                        // general
    {Layout::Xrgb8, Layout::Argb8, 1, KeyAlphaRows32, KeyOnSameLayout, kKeySpan},                         // key on same layout
    {Layout::R565, Layout::Argb8, 0, Expand565Rows<Expand::Widen, Alpha::Full>, SetDestSpare, kNoSpan},   // general
    {Layout::R565, Layout::Argb8, 1, Expand565Rows<Expand::Shift, Alpha::UnlessKey>, Key555, kNoSpan},    // dedicated
    {Layout::R565, Layout::Xrgb8, kAnyKey, Expand565Rows<Expand::Shift, Alpha::Zero>, NoSetup, kNoSpan},  // dedicated
    {Layout::Argb8, Layout::R565, kAnyKey, Reduce565Rows, SetDestSpare, kNoSpan},                         // general
    {Layout::Xrgb8, Layout::R565, kAnyKey, Reduce565Rows, NoSetup, kNoSpan},                              // dedicated
    {Layout::Rgb24, Layout::Xrgb8, kAnyKey, WidenRgb24Rows<false>, NoSetup, kNoSpan},                     // dedicated
    {Layout::Rgb24, Layout::Argb8, 0, WidenRgb24Rows<false>, NoSetup, kNoSpan},                           // dedicated
    {Layout::Rgb24, Layout::Argb8, 1, WidenRgb24Rows<true>, Key24, kNoSpan},                              // dedicated
};

}  // namespace

bool FindFastConvert(const FastConvertKey& key, FastConvert* out) {
  const Layout src = LayoutOf(*key.src);
  if (src == Layout::Other) return false;
  const Layout dest = LayoutOf(*key.dest);
  for (const FastEntry& e : kFastPaths) {
    if (e.src != src || e.dest != dest) continue;
    if (e.keyToAlpha != kAnyKey && e.keyToAlpha != key.keyToAlpha) continue;
    *out = FastConvert{e.run, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    e.setup(key, out);
    if (key.level == SimdLevel::Avx2) out->wide = FindConvertAvx2Span(e.wide);
    if (key.stringCopy && e.wide == WideRule::Copy32) {
      out->shortRuns = out->wide;
      out->wide = StringCopySpan32;
    }
    return true;
  }
  return false;
}

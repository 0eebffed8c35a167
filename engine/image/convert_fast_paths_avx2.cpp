// The AVX2 spans of the 32-bit fast paths of the format-converting copy: 128 bytes per
// step, the same rules as the SSE2 groups (copy; AND keep, OR set; transparent colour on
// the same layout). Each span returns how many leading pixels it wrote; the SSE2 groups
// and the one-pixel rule finish the row. Only the functions marked for AVX2 use it, so
// nothing here runs before the dispatcher has checked the processor.
#include "engine/image/convert_fast_paths.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>

namespace {

constexpr int64_t kStepPixels = 32;  // 128 bytes of 32-bit pixels

[[gnu::target("avx2")]] inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
[[gnu::target("avx2")]] inline __m256i Splat32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Whole steps only: what is left of the row goes to the caller's loop.
inline int64_t WholeSteps(int64_t pixels) { return pixels - pixels % kStepPixels; }

// Four registers per step through `rule`: the loads first, then the stores.
template <typename Rule>
[[gnu::target("avx2")]] inline int64_t MapSpan(const uint8_t* s, uint8_t* d, int64_t pixels, const Rule& rule) {
  const int64_t whole = WholeSteps(pixels);
  for (int64_t x = 0; x < whole; x += kStepPixels, s += 128, d += 128) {
    const __m256i a = Load256(s), b = Load256(s + 32), c = Load256(s + 64), e = Load256(s + 96);
    Store256(d, rule(a));
    Store256(d + 32, rule(b));
    Store256(d + 64, rule(c));
    Store256(d + 96, rule(e));
  }
  return whole;
}

struct Unchanged {
  [[gnu::target("avx2")]] __m256i operator()(__m256i v) const { return v; }
};

struct KeepAndSet {
  __m256i keep, set;
  [[gnu::target("avx2")]] __m256i operator()(__m256i v) const {
    return _mm256_or_si256(_mm256_and_si256(v, keep), set);
  }
};

[[gnu::target("avx2")]] int64_t CopySpan32(const uint8_t* s, uint8_t* d, int64_t pixels, const FastConvert&) {
  return MapSpan(s, d, pixels, Unchanged{});
}

[[gnu::target("avx2")]] int64_t MaskSpan32(const uint8_t* s, uint8_t* d, int64_t pixels, const FastConvert& f) {
  return MapSpan(s, d, pixels, KeepAndSet{Splat32(f.keepBits), Splat32(f.setBits)});
}

// Alpha lies outside the colour channels: it is set with the other outside bits, and
// only a step holding the key colour clears it again.
[[gnu::target("avx2")]] int64_t KeyAlphaSpan32(const uint8_t* s, uint8_t* d, int64_t pixels, const FastConvert& f) {
  const __m256i outside = Splat32(f.setBits | f.alphaBits), alpha = Splat32(f.alphaBits),
                key = Splat32(f.keyCode);
  const int64_t whole = WholeSteps(pixels);
  for (int64_t x = 0; x < whole; x += kStepPixels, s += 128, d += 128) {
    __m256i v[4], hit[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm256_or_si256(Load256(s + 32 * i), outside);
    for (int i = 0; i < 4; ++i) hit[i] = _mm256_cmpeq_epi32(v[i], key);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(hit[0], hit[1]), _mm256_or_si256(hit[2], hit[3]));
    if (!_mm256_testz_si256(any, any)) {
      for (int i = 0; i < 4; ++i) v[i] = _mm256_xor_si256(v[i], _mm256_and_si256(hit[i], alpha));
    }
    for (int i = 0; i < 4; ++i) Store256(d + 32 * i, v[i]);
  }
  return whole;
}

}  // namespace

ConvertSpan FindConvertAvx2Span(WideRule rule) {
  switch (rule) {
    case WideRule::None: return nullptr;
    case WideRule::Copy32: return CopySpan32;
    case WideRule::Mask32: return MaskSpan32;
    case WideRule::KeyAlpha32: return KeyAlphaSpan32;
  }
  return nullptr;
}

#else

ConvertSpan FindConvertAvx2Span(WideRule) { return nullptr; }

#endif

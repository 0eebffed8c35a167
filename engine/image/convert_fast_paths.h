// Fast paths of the format-converting copy: the common palette, 32-, 24- and 16-bit
// pairs, looked up by their two formats and the transparent-colour option, each a tight
// loop (SSE2 where the build has it, AVX2 spans in front of the 32-bit ones where the
// processor runs it) whose result equals what the converter's own case gives.
#pragma once
#include <cstdint>

#include "engine/image/convert_pixels.h"
#include "engine/system/cpu_features.h"

// What a fast path is looked up by, after the options were settled (the transparent
// colour option already cleared where it does not apply). The caller asks only for
// conversions without mirror, dithering, alpha-only, red-as-alpha, keep-on-key and
// alpha image.
struct FastConvertKey {
  const ColorFormat* src;
  const ColorFormat* dest;
  int keyToAlpha;
  uint32_t key;      // 0x00RRGGBB
  SimdLevel level;   // the widest instruction set the loops may use (Sse2 or Avx2)
  bool stringCopy;   // unchanged 32-bit copies by the processor's string move (checked)
};

struct FastConvert;
// A wider loop over one run of pixels of a row: returns how many leading pixels it
// wrote (whole steps only); the path's own loop finishes the rest.
using ConvertSpan = int64_t (*)(const uint8_t* src, uint8_t* dest, int64_t pixels, const FastConvert& setup);

// A chosen fast path: its loop and the constants it was set up with once per call.
struct FastConvert {
  void (*run)(const ConvertRect& rect, const FastConvert& setup);
  uint32_t keepBits;   // source bits carried over
  uint32_t setBits;    // bits set in every written code
  uint32_t alphaBits;  // destination alpha bits (transparent colour)
  uint32_t keyCode;    // the code compared with the transparent colour
  const PaletteEntry* palette;  // a palette source's colours
  ConvertSpan wide;             // the string move or AVX2 span in front of the loop, or null
  ConvertSpan shortRuns;        // the AVX2 span the string move leaves short runs to, or null
};

// False when the pair has no fast path.
bool FindFastConvert(const FastConvertKey& key, FastConvert* out);

// The 32-bit rules that have an AVX2 span (their own unit: only its functions are
// compiled for AVX2). Null for None, or where the build has no AVX2. It does not ask
// whether the processor can run it: FindFastConvert is given a level already checked.
enum class WideRule { None, Copy32, Mask32, KeyAlpha32 };
ConvertSpan FindConvertAvx2Span(WideRule rule);

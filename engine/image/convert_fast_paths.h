// Fast paths of the format-converting copy: the common palette, 32-, 24- and 16-bit
// pairs, looked up by their two formats and the transparent-colour option, each a tight
// loop (SSE2 where the build has it) whose result equals what the converter's own case
// gives.
#pragma once
#include <cstdint>

#include "engine/image/convert_pixels.h"

// What a fast path is looked up by, after the options were settled (the transparent
// colour option already cleared where it does not apply). The caller asks only for
// conversions without mirror, dithering, alpha-only, red-as-alpha, keep-on-key and
// alpha image.
struct FastConvertKey {
  const ColorFormat* src;
  const ColorFormat* dest;
  int keyToAlpha;
  uint32_t key;  // 0x00RRGGBB
};

// A chosen fast path: its loop and the constants it was set up with once per call.
struct FastConvert {
  void (*run)(const ConvertRect& rect, const FastConvert& setup);
  uint32_t keepBits;   // source bits carried over
  uint32_t setBits;    // bits set in every written code
  uint32_t alphaBits;  // destination alpha bits (transparent colour)
  uint32_t keyCode;    // the code compared with the transparent colour
  const PaletteEntry* palette;  // a palette source's colours
};

// False when the pair has no fast path.
bool FindFastConvert(const FastConvertKey& key, FastConvert* out);

// The engine's pixel-format converter: copies a rectangle of pixels in one ColorFormat
// to a position in pixels of another, with the options texture upload, the software
// renderer, the clipboard and the DIB conversion need.
#pragma once
#include "engine/image/pixel_image_types.h"
#include "engine/system/cpu_features.h"
#include "engine/system/platform_types.h"

struct ConvertOptions {
  int mirror = 0;        // o0: 1 writes the rectangle mirrored left to right
  int keyToAlpha = 0;    // o1: pixels of the key colour get alpha 0, others full alpha
  uint32_t key = 0;      // o2: 0x00RRGGBB for o1; for o6 without o1 a source code
  int dither = 0;        // o3: 0 none, 1 ordered 4 x 4, 2 error carry
  int alphaOnly = 0;     // o4: red, green and blue written as 0
  int redAsAlpha = 0;    // o5: destination alpha = source red
  int keepOnKey = 0;     // o6: source pixels equal to the key are not written
  int paletteRemap = 0;  // o7: remap palette indices by nearest colour
  // The widest fast paths the copy may use, narrowed further to what the processor runs;
  // None leaves the converter's own cases alone. Tests and the benchmark narrow it.
  SimdLevel widest = SimdLevel::Avx2;
  // Unchanged copies by the processor's string move where it is the fastest copy; tests
  // clear it to reach the vector loops.
  int stringCopy = 1;
};

// -1 for an empty rectangle; the largest index copied when the plain 8-bit copy ran;
// 0 otherwise. Rectangles are not clipped here.
int ConvertPixelRect(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                     const ColorFormat* srcFormat, const void* alpha, int alphaPitch, const ColorFormat* alphaFormat,
                     int destX, int destY, const RECT* srcRect, int o0, int o1, uint32_t o2, int o3, int o4, int o5,
                     int o6, int o7);

// The same with the options gathered in one record.
int ConvertPixelRectWith(void* dest, int destPitch, const ColorFormat* destFormat, const void* src, int srcPitch,
                         const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                         const ColorFormat* alphaFormat, int destX, int destY, const RECT* srcRect,
                         const ConvertOptions& options);

// The same without the fast-path table in front of the cases (options.widest as None):
// the reference that the fast paths are held to (tests and benchmark).
int ConvertPixelRectUnaccelerated(void* dest, int destPitch, const ColorFormat* destFormat, const void* src,
                                  int srcPitch, const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                                  const ColorFormat* alphaFormat, int destX, int destY, const RECT* srcRect,
                                  const ConvertOptions& options);

// Clipped copy between two images; decompresses block-compressed images first.
int CopyPixelImageRect(int srcX, int srcY, int width, int height, int destX, int destY, PixelImage* src,
                       PixelImage* dest);

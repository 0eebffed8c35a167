// DXT1..DXT5 block decompression into plain ARGB8 pixels, in place.
#pragma once
#include "engine/image/pixel_image_types.h"

// 0 also for an image that is not block-compressed; -1 when the output block cannot be
// allocated or the image has no size (the image then stays compressed).
int DecompressDxtPixelImage(PixelImage* image);
// The same through the general block decoder alone: the reference the fast paths are
// held to (tests, fuzzer and benchmark).
int DecompressDxtPixelImageUnaccelerated(PixelImage* image);

// Endpoint and table helpers, exposed for tests.
void ExpandRgb565(uint32_t code, int* r, int* g, int* b);
void BuildDxtAlphaTable(int a0, int a1, uint8_t table[8]);

// Moving images between the Windows DIB form and PixelImage.
#pragma once
#include "engine/image/dib_types.h"
#include "engine/image/pixel_image.h"

// -1 on failure; 1 when out owns a new pixel block; 0 when out's pixels are the caller's
// bits (keep them alive, never free them through out). `copy` 1 forces a private copy.
int ConvertDibToPixelImage(const BITMAPINFO* info, const void* bits, PixelImage* out, int copy);
// -1 when a row block cannot be allocated; 1 when *bits is a new block (tracked
// allocator); 0 when *bits is the image's own pixel memory. `info` holds the header and
// 256 palette entries.
int ConvertPixelImageToDib(const PixelImage* image, BITMAPINFO* info, void** bits, int forceCopy, int force24);

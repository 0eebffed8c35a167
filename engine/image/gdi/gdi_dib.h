// Hands DIBs the engine does not decode itself to GDI, which draws them into a 24-bit
// DIB section. `headerBytes` is the size of the block behind `info` (header, masks,
// palette). The native tree has no GDI: there both calls always fail.
#pragma once
#include <cstddef>

#include "engine/image/dib_types.h"
#include "engine/image/pixel_image.h"

int ConvertDibWithGdi(const BITMAPINFO* info, size_t headerBytes, const void* bits, PixelImage* out);

// A pixel image that views the pixels of a GDI bitmap (a DIB section; `bitmap` is its
// HBITMAP) in the given format: rows as GDI stores them, the pitch the row bytes rounded
// up to 4. -1 when the bitmap has no pixels in memory.
int ViewGdiBitmap(void* bitmap, const ColorFormat* format, PixelImage* out);

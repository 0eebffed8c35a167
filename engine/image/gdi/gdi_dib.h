// Hands DIBs the engine does not decode itself to GDI, which draws them into a 24-bit
// DIB section. `headerBytes` is the size of the block behind `info` (header, masks,
// palette). The native tree has no GDI: there the call always fails.
#pragma once
#include <cstddef>

#include "engine/image/dib_types.h"
#include "engine/image/pixel_image.h"

int ConvertDibWithGdi(const BITMAPINFO* info, size_t headerBytes, const void* bits, PixelImage* out);

// Colour formats: the standard descriptors, descriptors from channel masks, and the
// packing of a colour into a colour code and back.
#pragma once
#include <cstdint>

#include "engine/image/pixel_image_types.h"

int SetColorFormatFromMasks(ColorFormat* format, int bitDepth, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                            uint32_t alphaMask);
ColorFormat* FixColorFormatSpareBits(ColorFormat* format);
int SetPaletteColorFormat(ColorFormat* format);
int SetGrayColorFormat(ColorFormat* format);
int SetXrgb8ColorFormat(ColorFormat* format);
int SetArgb8ColorFormat(ColorFormat* format);
int SetRgb24ColorFormat(ColorFormat* format);
uint32_t PackColorCode(const ColorFormat* format, int r, int g, int b, int a);
int UnpackColorCode(const ColorFormat* format, uint32_t code, int* r, int* g, int* b, int* a);

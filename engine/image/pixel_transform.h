// Geometric operations on pixel data: mirror, half-turn, halving (mip levels) and
// scaled rectangle copies.
#pragma once
#include "engine/image/pixel_image.h"

int MirrorPixelImage(PixelImage* image);
int TurnPixelImage180(PixelImage* image);
int HalvePixels(const ColorFormat* format, void* dest, int destPitch, const void* src, int srcPitch, int destX,
                int destY, int srcX, int srcY, int width, int height);
// filter 1: bilinear; anything else: nearest. Takes a non-const source since reading
// a block-compressed image decompresses it.
int ScalePixelImageRect(int srcX1, int srcY1, int srcX2, int srcY2, PixelImage* src, int destX1, int destY1, int destX2,
                        int destY2, PixelImage* dest, int filter);

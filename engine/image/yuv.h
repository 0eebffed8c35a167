// YUV video frames to XRGB8 pixel images. The output image must already hold at least
// width x height pixels of 4 bytes; a last odd row or column is left as it was.
#pragma once
#include "engine/image/pixel_image.h"

int ConvertYV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertNV11ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertNV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertYUY2ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertUYVYToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertYVYUToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);

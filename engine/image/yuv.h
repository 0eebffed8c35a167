// YUV video frames to XRGB8 pixel images. The output image must already hold at least
// width x height pixels of 4 bytes; a last odd row or column is left as it was.
#pragma once
#include "engine/image/pixel_image.h"
#include "engine/image/yuv_types.h"
#include "engine/system/cpu_features.h"

int ConvertYV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertNV11ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertNV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertYUY2ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertUYVYToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);
int ConvertYVYUToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out);

// The converter of `layout`: its fast path for the widest instruction set this processor
// runs (chosen once), the general rows for the rest of each row.
int ConvertYuvFrame(YuvLayout layout, const unsigned char* frame, int width, int height, PixelImage* out);
// The same with the fast path of `level` forced (SimdLevel::None: the general rows alone);
// -1, with nothing written, when this processor or system cannot run that level.
int ConvertYuvFrameWith(SimdLevel level, YuvLayout layout, const unsigned char* frame, int width, int height,
                        PixelImage* out);
// The same through the general rows alone: the reference the fast paths are held to
// (tests, fuzzer and benchmark).
int ConvertYuvFrameUnaccelerated(YuvLayout layout, const unsigned char* frame, int width, int height,
                                 PixelImage* out);

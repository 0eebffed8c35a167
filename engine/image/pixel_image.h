// Pixel images in main memory and the descriptor of their pixel layout. Loaders fill
// them, texture upload, the software renderer, fonts and movies consume them.
#pragma once
#include <cstdint>

#include "engine/image/color_format.h"
#include "engine/image/pixel_image_types.h"

// ---- pixel images ----
int CreatePixelImageWithFormat(int width, int height, const ColorFormat* format, PixelImage* out);
int CreateArgb8PixelImage(int width, int height, PixelImage* out);
int CreateXrgb8PixelImage(int width, int height, PixelImage* out);
int FreePixelImage(PixelImage* image);
int GetPixelImageDataSize(const PixelImage* image);
int ZeroPixelImageRect(PixelImage* image, int x, int y, int width, int height);
uint32_t GetPixelImagePixelArgb(const PixelImage* image, int x, int y);
int SetPixelImagePixel(PixelImage* image, int x, int y, int r, int g, int b, int a);
int GetPixelImagePixel(PixelImage* image, int x, int y, int* r, int* g, int* b, int* a);
// Takes a non-const source: a block-compressed source is decompressed in place.
int CopyPixelImage(int destX, int destY, PixelImage* src, PixelImage* dest);

// Byte size of one level of block-compressed data: whole 4 x 4 blocks, at least one.
int64_t GetDxtLevelSize(int width, int height, uint32_t storageKind);

// ---- pixel-image handles (kind 11) ----
// Moves *image into a new handle record (the caller's record is zeroed); -1 when full.
int CreatePixelImageHandle(PixelImage* image);
PixelImage* GetPixelImageFromHandle(int handle);
int DeletePixelImageHandle(int handle);
int DeleteAllPixelImageHandles();
int EndPixelImageHandles();

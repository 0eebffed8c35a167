// Pixel images in main memory and the descriptor of their pixel layout. Loaders fill
// them, texture upload, the software renderer, fonts and movies consume them.
#pragma once
#include <cstdint>

// One palette entry as Windows lays it out: blue, green, red, reserved.
struct PaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

// How pixels are stored. 0 plain pixels, 1..5 DXT1..DXT5 blocks of 4 x 4 pixels,
// 6 and 7 float formats (graphics layer only).
enum StorageKind : uint32_t {
  StoragePlain = 0,
  StorageDxt1 = 1,
  StorageDxt2 = 2,
  StorageDxt3 = 3,
  StorageDxt4 = 4,
  StorageDxt5 = 5,
};

struct ColorFormat {
  uint16_t bitDepth;       // 8/16/24/32 plain; 4 for DXT1, 8 for DXT2..5
  uint16_t bytesPerPixel;  // 1 means palette indices
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t spareMask;  // code bits in no channel; set to 1 in every packed code
  PaletteEntry palette[256];
  uint8_t spareShift, spareWidth;
  uint32_t storageKind;
};

// Rows top row first. Owns `pixels` (tracked allocator); copying the record moves it.
struct PixelImage {
  ColorFormat format;
  int32_t width;
  int32_t height;
  int32_t pitch;  // 0 for block-compressed data
  uint8_t* pixels;
  int32_t mipCount;  // 0 or 1: one level
};

// ---- colour formats ----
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

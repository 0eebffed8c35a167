// The records of image data: the pixel-layout descriptor and the pixel image in main
// memory. Every image unit builds on these; the operations live in the units above.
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

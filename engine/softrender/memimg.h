// Software renderer images: a MEMIMG names a rectangle of pixels inside a
// reference-counted MemImgBase. The software screen, text scratch images, graphic
// storage and its cells, and the mask screen are all MEMIMG records.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

struct ColorFormat;  // engine/image: the shared pixel-format descriptor
struct PixelImage;   // engine/image: a decoded picture

// Pixel class of a MemImgBase.
enum MemImgFormat : int32_t {
  MemImgFormat_R5G6B5 = 0,  // 16-bit (4 bytes per pixel with alpha: colour, alpha, spare)
  MemImgFormat_XRGB8 = 1,   // 32-bit B, G, R, X (X is alpha with the alpha flag)
  MemImgFormat_Byte = 2,    // one 8-bit channel: blend graphics (read as blend weights)
  MemImgFormat_Word = 3,    // one 16-bit channel (never created by the system)
};

constexpr uint32_t MemImgMagic = 0x12345678u;

// Run table codes: kind << 6 | (run length - 1); every row ends with MemImgRunRowEnd.
enum MemImgRunKind : uint8_t {
  MemImgRun_Transparent = 0,  // colour key, or alpha 0
  MemImgRun_Opaque = 1,       // not the key, or alpha 255
  MemImgRun_Translucent = 2,  // alpha 1..254
};
constexpr uint8_t MemImgRunRowEnd = 0xC0;
constexpr int MemImgRunMaxLength = 64;

// Shared storage of one image (allocated zero-filled by CreateMemImg).
struct MemImgBase {
  int32_t refCount;
  int32_t width, height;
  int32_t pitch;       // bytes from one row to the next
  int32_t pitchShift;  // log2(pitch) when the pitch is the row length's power of two, else -1
  const ColorFormat* colorFormat;  // shared descriptor from GetMemImgColorFormat (never owned)
  uint32_t colorKey;   // raw pixel value, or a palette index for a paletted image
  int32_t format;      // MemImgFormat
  int32_t paletted;    // 1: one index byte per pixel
  int32_t colorsUsed;  // palette entries in use (set when a paletted image is filled)
  int32_t alpha;       // 1: every pixel carries an alpha byte
  int32_t premultipliedValid;
  int32_t runTableValid;
  int32_t externalPixels;  // 1: the pixel block is the caller's and never freed here
  uint8_t* paletteBlock;   // 2048 bytes: converted palette, its copy at byte 1024
  uint8_t* paletteCopy;    // paletteBlock + 1024
  uint8_t* pixelBlock;     // pitch x height bytes
  uint8_t* premultipliedBlock;  // pitch x height bytes, or null
  uint8_t* runTable;            // (width + 5) x height bytes, or null
  int32_t pixelBytes;  // bytes per pixel (the colour format's), cached for pure code
  // The view the run table was built over (views of one storage share the table).
  const uint8_t* runTableView;
  int32_t runTableWidth, runTableHeight;
};

// The image record: a view of a rectangle of its base.
struct MEMIMG {
  uint32_t magic;  // MemImgMagic while valid, 0 after release
  int32_t width, height;
  uint8_t* pixels;         // first pixel of the viewed rectangle
  uint8_t* premultiplied;  // same position in the premultiplied block, or null
  MemImgBase* base;
};

int CreateMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t colorKey, int format,
                 int paletted, int alpha, int makeExtraBlocks, void* externalPixels);
// format -1: 1, or 0 when the screen has 16-bit colour (SoftRenderSettings).
int CreateMemImgInScreenFormat(MEMIMG* image, int width, int height, int format);
void CreateSubMemImg(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height);
int IsMemImgValid(const MEMIMG* image);
// 1 when the view's rectangle lies inside its base's pixel block (a record whose size
// claims more than its base holds would make a reader run off the block), else 0.
int IsMemImgViewInsideBase(const MEMIMG* image);
void ReleaseMemImg(MEMIMG* image);
int FillMemImgFromPixelImage(const PixelImage* source, const PixelImage* alphaSource, MEMIMG* image,
                             int sourceX, int sourceY, int width, int height, int destX, int destY,
                             int useColorKey);
const ColorFormat* GetMemImgColorFormat(int format, int alpha, int paletted);
int FillMemImgRect(MEMIMG* image, const RECT* rect, uint32_t value);
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int destX, int destY);

// Run table and premultiplied copy over the whole image (what a full-size fill does
// when the base has the extra blocks); exposed so they can be built directly.
void BuildMemImgRunTable(MEMIMG* image);
void BuildMemImgPremultiplied(MEMIMG* image);
// 1 when the base's run table is valid and was built over this very view, else 0.
int MemImgRunTableDescribes(const MEMIMG* image);
// One past the last byte of the base's run table block.
const uint8_t* MemImgRunTableEnd(const MemImgBase* base);

// Bytes per pixel of an image as every operation steps it.
inline int MemImgPixelBytes(const MEMIMG* image) { return image->base->pixelBytes; }

// Moving pixels between pixel images and graphic storage: transfers with format
// conversion, colour key, edge padding and mip levels, the pool of system-memory
// textures default-pool uploads go through, colour fills and read-back.
#pragma once
#include <cstdint>

#include "engine/system/platform_types.h"

struct PixelImage;
struct ColorFormat;
struct SharedImageRecord;
struct OrigTextureTile;
struct GraphicFormatDesc;

int TransferImageToGraphic(const PixelImage* image, int graphic, const ColorFormat* bitmapFormat, void* bitmap,
                           void* alphaBitmap, const RECT* rect, int destX, int destY, int bitmapMode,
                           const PixelImage* alpha, int redAsAlpha, int transparency, int whole, int loaderThread);
int TransferImageToGraphicAt(const ColorFormat* bitmapFormat, void* bitmap, void* alphaBitmap, int bitmapMode,
                             const PixelImage* image, const PixelImage* alpha, int sourceX, int sourceY, int graphic,
                             int transparency, int loaderThread);
int TransferImageRectToGraphic(const ColorFormat* bitmapFormat, void* bitmap, void* alphaBitmap, int bitmapMode,
                               const PixelImage* image, const PixelImage* alpha, const RECT* rect, int destX,
                               int destY, int graphic);
int TransferImageToDivGraphics(const PixelImage* image, const PixelImage* alpha, int count, int across,
                               int cellWidth, int cellHeight, const int* handles, int reverse, int transparency,
                               int loaderThread);
int G_D3D_UploadImageRect(int tileImageWidth, const RECT* textureRect, const SharedImageRecord* storage,
                          const RECT* imageRect, void* texture, int textureWidth, int textureHeight,
                          int tileImageHeight, const PixelImage* image, const PixelImage* alpha,
                          const ColorFormat* destFormat, int redAsAlpha, int transparency, int loaderThread);
int G_D3D_UploadImageWithMips(const SharedImageRecord* storage, const RECT* imageRect, const RECT* textureRect,
                              void* texture, int textureWidth, int textureHeight, const PixelImage* image,
                              const PixelImage* alpha, const ColorFormat* destFormat, int redAsAlpha,
                              int transparency, int loaderThread);

// The temporary texture pool. Acquire returns the entry index, -1 when every matching
// texture is busy (wait and retry), -2 when the texture cannot be created.
constexpr int kTempTexturePoolSize = 2048;
int G_D3D_AcquireTempTexture(int width, int height, int levels, int format, int loaderThread);
int G_D3D_AcquireMemoryTexture(const OrigTextureTile* tile, const SharedImageRecord* storage, int loaderThread);
int G_D3D_ReleaseTempTexture(int index, int loaderThread);
void* G_D3D_TempTexture(int index);
int G_D3D_DestroyTempTexturePool();
// Device loss: the pool's textures go with the device and come back with the same
// parameters afterwards (an entry whose texture cannot be made is dropped).
int G_D3D_ReleaseTempTextures();
int G_D3D_RecreateTempTextures();
// Pool numbers for tests.
struct TempTextureInfo {
  int allocated, busy, width, height, levels, format;
  uint32_t useCount;
};
int GetTempTexturePoolCount();
TempTextureInfo GetTempTextureInfo(int index);

const ColorFormat* ChooseTextureFormatData(const GraphicFormatDesc* desc);
const ColorFormat* ChooseFontTextureFormat(int alpha, int alphaTest, int wide, int drawable);
int FillGraphicColor(int graphic, int red, int green, int blue, int alpha);
int ReadGraphicIntoPixelImage(int graphic, PixelImage* out, const RECT* rect);

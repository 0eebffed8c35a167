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
// The rectangles an upload wrote into a texture, level by level (empty: none). A
// staging texture's copy into the tile's texture takes exactly these: the device's own
// update takes the staging texture's dirty region, which for a texture the pool has just
// made is all of it, and would overwrite the rest of the tile with what the new texture
// happens to hold.
struct WrittenRects {
  static constexpr int kLevels = 16;
  int width = 0, height = 0;  // level 0's size
  RECT level[kLevels] = {};
  WrittenRects(int w, int h) : width(w), height(h) {}
  // Adds a locked rectangle of level i (null: the whole level).
  void Add(int i, const RECT* rect);
};
// Copies the written rectangles of a system-memory texture into a default-pool texture
// of the same size, levels and format; 0 or -1.
int G_D3D_CopyWrittenRects(void* source, void* destination, const WrittenRects* written, int loaderThread);

int G_D3D_UploadImageRect(int tileImageWidth, const RECT* textureRect, const SharedImageRecord* storage,
                          const RECT* imageRect, void* texture, int textureWidth, int textureHeight,
                          int tileImageHeight, const PixelImage* image, const PixelImage* alpha,
                          const ColorFormat* destFormat, int redAsAlpha, int transparency, int loaderThread,
                          WrittenRects* written = nullptr);
int G_D3D_UploadImageWithMips(const SharedImageRecord* storage, const RECT* imageRect, const RECT* textureRect,
                              void* texture, int textureWidth, int textureHeight, const PixelImage* image,
                              const PixelImage* alpha, const ColorFormat* destFormat, int redAsAlpha,
                              int transparency, int loaderThread, WrittenRects* written = nullptr);

// The temporary texture pool. Acquire returns the entry index, -1 when every matching
// texture is busy (wait and retry), -2 when the texture cannot be created.
constexpr int kTempTexturePoolSize = 2048;
int G_D3D_AcquireTempTexture(int width, int height, int levels, int format, int loaderThread);
int G_D3D_AcquireMemoryTexture(const OrigTextureTile* tile, const SharedImageRecord* storage, int loaderThread);
int G_D3D_ReleaseTempTexture(int index, int loaderThread);
void* G_D3D_TempTexture(int index);
int G_D3D_DestroyTempTexturePool();
// A batch of loads has ended when kStagingIdlePresents checks in a row find no load job
// left and no upload that took a staging texture since the previous check: then the
// idle staging textures are let go (they are made again on demand). One idle check is
// not enough: a graphic written at a slower pace than the presents (a movie's frames,
// a glyph cache) would make its staging texture anew at every write. Main thread, at
// each present; the count released.
constexpr int kStagingIdlePresents = 60;  // a second at 60 Hz
int G_D3D_ReleaseStagingAfterLoadBatch();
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

// Graphic storage: the format description, the texture tile grid, the textures or the
// software MEMIMG behind a graphic, and empty graphics of a given size.
#pragma once
#include <cstdint>

#include "engine/image/image_load.h"

struct SharedImageRecord;
struct PixelImage;

struct GraphicCreateSettings {
  int colorKey;            // 0x00RRGGBB
  int colorBits;           // 0: decide per graphic
  int alphaTest;
  int blendImage;
  int managedPool;
  int drawable;
  int drawableAlpha;
  int drawableFloat;
  int multiSampleCount;
  int multiSampleQuality;
  int mipLevels;     // -1 full chain, 0 one level, n levels
  int tilingLimit;   // 0: the device's maximum texture size
  int oneTile;
};

GraphicCreateSettings* InitGraphicCreateSettings(GraphicCreateSettings* out);
// Splits one side of an image into power-of-two tile lengths (at most 16 written).
int SplitTextureLength(int limit, int length, int* out, int oneTile, int pow2);
int SetUpGraphicStorage(const GraphicCreateSettings* settings, int handle, int width, int height, int ignored,
                        int alpha, int palette, int specialKind, int mipLevels, int loaderThread);
int SetUpGraphicStorageFromImage(const GraphicCreateSettings* settings, int handle, const PixelImage* image,
                                 const PixelImage* alpha, int ignored, int loaderThread);
int MakeEmptyGraphic(const GraphicCreateSettings* settings, int width, int height, int ignored, int async);
int G_D3D_CreateImageTextures(SharedImageRecord* storage, int loaderThread);
int G_D3D_ReleaseImageTextures(SharedImageRecord* storage);
// Every storage of every graphic: release (before the device goes) and re-create.
int G_D3D_ReleaseAllGraphicTextures();
int G_D3D_RecreateAllGraphicTextures();

// A load request: what to load, from where, into which handles and how.
struct GraphicLoadParams {
  ImageLoadParams imageLoad;
  int movieLoadSetting;
  GraphicCreateSettings create;
  int noColorKey;
  int keyFill;
  int keyFromCorner;
  int restorePolicy;
  int reuse;
  int target;
  int wholeImage;
  const char* fileName;
  const void* fileImage;
  int fileImageSize;
  const void* alphaFileImage;
  int alphaFileImageSize;
  const BITMAPINFO* bitmapInfo;
  const void* bitmapBits;
  const BITMAPINFO* alphaBitmapInfo;
  const void* alphaBitmapBits;
  PixelImage* image;
  PixelImage* alphaImage;
  int cellCount, cellsAcross, cellsDown, cellWidth, cellHeight;
  int* handles;
  int ignored;
  int reverse;
  int movieOption;
};

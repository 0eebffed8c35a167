// Where each graphic's pixels came from (a file name, a file image in memory or a
// pixel image), shared by reference between the graphics of one load, and the reload
// of every graphic from those sources after the device was re-created.
#pragma once
#include <cstdint>

struct PixelImage;
struct ColorFormat;
struct GraphicRecord;

struct GraphicRestoreSource {
  char* fileName;
  PixelImage* image;
  PixelImage* alphaImage;
  void* fileImage;
  int fileImageSize;
  void* alphaFileImage;
  int alphaFileImageSize;
  int flags;  // 1: mirrored left to right when decoded again
  int refCount;
};

int SetGraphicRestoreSource(const int* policy, int graphic, const char* fileName, const ColorFormat* bitmapFormat,
                            void* bitmap, void* alphaBitmap, const void* fileImage, int fileImageSize,
                            const void* alphaFileImage, int alphaFileImageSize, const PixelImage* image,
                            const PixelImage* alphaImage, int flags, int shareFrom);
int SetGraphicRestoreSourceDefault(int graphic, const char* fileName, const ColorFormat* bitmapFormat, void* bitmap,
                                   void* alphaBitmap, const void* fileImage, int fileImageSize,
                                   const void* alphaFileImage, int alphaFileImageSize, const PixelImage* image,
                                   const PixelImage* alphaImage, int flags, int shareFrom);
int ShareGraphicRestoreSource(int graphic, const char* fileName, int flags, int shareFrom);
int GetRestoreSourcePolicy(int* out);
int ReloadGraphicsFromSources();
// Drops the record's reference (deletion, whatever its load state).
void DropGraphicRestoreSource(GraphicRecord* record);

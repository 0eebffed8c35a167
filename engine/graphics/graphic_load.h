// Graphic loading: images from files, file images in memory and pixel images become
// graphics, whole or divided into equal cells.
#pragma once
#include "engine/graphics/graphic_storage.h"

struct LoadSourceImages {
  int owned;
  int result;  // -1 failed, 0 colour and alpha image, 1 colour image only
  PixelImage records[2];
  PixelImage* image;
  PixelImage* alpha;
};

int LoadDivGraphicFromFile(const char* fileName, int count, int across, int down, int cellWidth, int cellHeight,
                           int* handles, int flag);
int LoadDivGraphicFromFileEx(const char* fileName, int count, int across, int down, int cellWidth, int cellHeight,
                             int* handles, int ignored, int reverse);
int LoadDivGraphicFromFileWithParams(const GraphicLoadParams* settings, int reuse, const char* fileName, int count,
                                     int across, int down, int cellWidth, int cellHeight, int* handles, int ignored,
                                     int reverse, int async);
// A load from memory queued for a loader thread (the asynchronous flag) reads the
// caller's file images, as a load from pixel images reads their pixels, when its job
// runs: they must stay as they are until the job has ended (its graphics no longer
// loading). The restore source copies the file image then.
int LoadDivGraphicFromMemory(const void* fileImage, int size, int count, int across, int down, int cellWidth,
                             int cellHeight, int* handles, int ignored, int reverse, const void* alphaFileImage,
                             int alphaSize);
int LoadDivGraphicFromMemoryWithParams(const GraphicLoadParams* settings, int reuse, const void* fileImage, int size,
                                       int count, int across, int down, int cellWidth, int cellHeight, int* handles,
                                       int ignored, int reverse, const void* alphaFileImage, int alphaSize, int async);
int LoadGraphicFromMemoryWithParams(const GraphicLoadParams* settings, int reuse, int target, const void* fileImage,
                                    int size, const void* alphaFileImage, int alphaSize, int ignored, int reverse,
                                    int async);
int LoadGraphicFromPixelImageWithParams(const GraphicLoadParams* settings, int reuse, int target, PixelImage* image,
                                        PixelImage* alpha, int ignored, int reverse, int async, int loaderThread);
int CreateGraphicFromPixelImages(PixelImage* image, PixelImage* alpha, int ignored);
GraphicLoadParams* InitGraphicLoadParams(GraphicLoadParams* out);
int InitImageLoadParams(ImageLoadParams* out);
int CopyImageLoaderList(ImageLoadParams* out);
int LoadDivGraphicWithParams(GraphicLoadParams* params, int async);
int LoadGraphicWithParams(GraphicLoadParams* params, int async, int loaderThread);
int LoadDivGraphicBody(GraphicLoadParams* params, int loaderThread);
int LoadGraphicBody(GraphicLoadParams* params, int loaderThread);
int AcquireLoadSourceImages(LoadSourceImages* images, const GraphicLoadParams* params);
int ReleaseLoadSourceImages(LoadSourceImages* images, const GraphicLoadParams* params);
// The graphic of a load request (`target`, or `reuse` to refill it) from decoded images.
int CreateGraphicFromPixelImage(const GraphicLoadParams* request, PixelImage* image, PixelImage* alpha, int loaderThread);
// The cells of a load request: the whole image into `wholeImage`, each cell a derived
// graphic of it (or, with `reuse`, the cells refilled in place).
int CreateDivGraphFromGraphImage(const GraphicLoadParams* request, PixelImage* image, PixelImage* alpha,
                                 int loaderThread);

// The 8 x 8 opaque white graphic that untextured modes 12 and 13 modulate with; -1 when
// it cannot be made.
int CreateWhiteStageGraphic();

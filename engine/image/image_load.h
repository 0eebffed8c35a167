// Image loading: a source is offered to each loader of the ImageLoaderList (BMP, JPEG,
// PNG, raw BGRA, TGA, DDS), each from position 0, until one decodes it.
#pragma once
#include "engine/image/dib_types.h"
#include "engine/image/pixel_image.h"
#include "engine/system/stream.h"

// 0 when the loader recognised the data and filled out; it leaves nothing allocated
// otherwise.
using ImageLoaderFunc = int (*)(DataStream* stream, PixelImage* out);

constexpr int kMaxUserImageLoaders = 10;

struct ImageLoadParams {
  ImageLoaderFunc userLoaders[kMaxUserImageLoaders];
  int userLoaderCount;
  FileAccessTable fileAccess;
  StreamFunctionSet fileStream;
  StreamFunctionSet memoryStream;
};

// The built-in loaders.
int LoadBmpImage(DataStream* stream, PixelImage* out);
int LoadJpegImage(DataStream* stream, PixelImage* out);
int LoadPngImage(DataStream* stream, PixelImage* out);
int LoadBgraImage(DataStream* stream, PixelImage* out);
int LoadTgaImage(DataStream* stream, PixelImage* out);
int LoadDdsImage(DataStream* stream, PixelImage* out);

extern const ImageLoaderFunc ImageLoaderList[];

// Default parameters: no user loaders, the current file-access table and the file and
// memory stream functions.
int MakeDefaultImageLoadParams(ImageLoadParams* params);

int RunImageLoaders(const ImageLoadParams* params, DataStream* stream, PixelImage* out);
int LoadImageToPixelImage(const ImageLoadParams* params, const char* fileName, const void* fileImage, int fileImageSize,
                          int fromMemory, int makeDib, int mirror, PixelImage* out, BITMAPINFO** dibInfo,
                          void** dibBits);
int LoadPixelImageOrDib(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory, int makeDib,
                        int mirror, PixelImage* out, BITMAPINFO** dibInfo, void** dibBits);
int DecodeImageWithDefaultParams(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory,
                                 PixelImage* out, int mirror);
// 0 both images loaded, 1 only the colour image, -1 the colour image failed.
int LoadPixelImageWithAlpha(const ImageLoadParams* params, const char* fileName, const void* fileImage,
                            int fileImageSize, int fromMemory, const void* alphaImage, int alphaImageSize,
                            int alphaMode, PixelImage* colourOut, PixelImage* alphaOut, int mirror);
int LoadPixelImageWithAlphaDefault(const char* fileName, const void* fileImage, int fileImageSize, int fromMemory,
                                   const void* alphaImage, int alphaImageSize, int alphaMode, PixelImage* colourOut,
                                   PixelImage* alphaOut, int mirror);

constexpr int kAlphaImageNameSize = 260;
// Writes the companion alpha name ("_a" before the extension) into out, which holds
// kAlphaImageNameSize bytes; -1 (out left empty) when the name does not fit.
int MakeAlphaImageName(const char* name, char* out);

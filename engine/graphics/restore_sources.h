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

// What a graphic's pixels are made again from: a file name, else a file image in memory
// (with its alpha file image), else a pixel image (with its alpha image); or, with
// `shareFrom` a live graphic, that graphic's source. Nothing given: no source.
struct RestoreSourceRequest {
  const char* fileName;
  const void* fileImage;
  int fileImageSize;
  const void* alphaFileImage;
  int alphaFileImageSize;
  const PixelImage* image;
  const PixelImage* alphaImage;
  int flags;      // 1: mirrored left to right when decoded again
  int shareFrom;  // -1: none
  // Set by an asynchronous load on its own thread: the graphic is marked loading by that
  // very load, which records its source before it ends.
  int skipLoadCheck;
};

// A source that is one pixel image (no alpha image, not mirrored).
RestoreSourceRequest RestoreSourceOfImage(const PixelImage* image);

// Records the source of a graphic unless `policy` (may be null) says to keep none.
int SetGraphicRestoreSource(const int* policy, int graphic, const RestoreSourceRequest& source);
// The same under the current drawing settings' policy.
int SetGraphicRestoreSourceDefault(int graphic, const RestoreSourceRequest& source);
int ShareGraphicRestoreSource(int graphic, const char* fileName, int flags, int shareFrom, int skipLoadCheck);
int GetRestoreSourcePolicy(int* out);
// Every graphic's pixels from its source again: 0, or -1 when the device refused one.
int ReloadGraphicsFromSources();
// Drops the record's reference (deletion, whatever its load state).
void DropGraphicRestoreSource(GraphicRecord* record);

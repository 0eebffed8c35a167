// Ogg Theora video for movie handles: the headers and a page index read at open, a
// decode thread that keeps a small stock of pictures around the frame on show, and the
// copy of that frame into an RGB pixel image or a YUV device surface.
#pragma once
#include <atomic>
#include <cstdint>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "engine/image/pixel_image.h"
#include "engine/sound/movie/movie_thread.h"
#include "engine/system/stream.h"

// One page on which at least one video packet completes.
struct TheoraPageEntry {
  int32_t pagePosition;  // byte offset of the page; 0 for the first entry
  int32_t firstFrame;    // first video frame whose packet completes here
  int32_t keyFrame;      // 1 when a key frame's packet completes here
  int32_t frames;        // video packets completing here
};

// A decoded picture: the whole coded frame, its planes stored top row first, `stride`
// bytes apart.
struct TheoraStockFrame {
  std::atomic<int32_t> used;
  std::atomic<int32_t> frame;
  int32_t picture;  // 0: the frame's packet gave no picture (the planes hold none of it)
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t yWidth, yHeight, yStride;
  int32_t uvWidth, uvHeight, uvStride;
};

enum TheoraThreadState : int32_t {
  TheoraIdle = 0,
  TheoraDecoding = 1,
  TheoraSeeking = 2,
  TheoraExited = 3,
  TheoraPaused = 4,
};

struct TheoraDecoder {
  // Written by the thread only.
  std::atomic<int32_t> state;
  // Written by the main thread only.
  std::atomic<int32_t> pauseRequest;
  std::atomic<int32_t> pausePasses;  // counts the thread's passes through its pause
  std::atomic<int32_t> endRequest;
  std::atomic<int32_t> seekRequest;
  std::atomic<int32_t> seekTarget;
  std::atomic<int32_t> endOfData;
  MovieThread thread;
  FileAccessTable access;
  StreamHandle file;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state stream;
  ogg_packet packet;
  int32_t streamReady;  // the stream state was set up
  theora_info info;
  theora_comment comment;
  theora_state decoder;
  int32_t decoderReady;
  int32_t serialNumber;
  TheoraPageEntry* pages;
  int32_t pageCount;
  int32_t pageCapacity;
  uint8_t* keyFrames;
  int32_t keyFrameCapacity;
  int64_t frameCount;
  std::atomic<int32_t> displayFrame;
  // Written by the main thread only: the stock entry it copies the display frame from
  // (-1 for none). The thread neither lets it go nor stores into it.
  std::atomic<int32_t> shownEntry;
  std::atomic<int32_t> decodedFrame;
  int32_t pictureFrame;  // frame whose picture the library really holds, -1 for none
  int32_t headerCount;
  TheoraStockFrame* stock;
  int32_t stockCount;
  PixelImage rgbImage;
  void* yuvSurface;  // IDirect3DSurface9 of the coded size, or null
  uint32_t yuvFourcc;
  std::atomic<int32_t> rgbUpdated;
  std::atomic<int32_t> surfaceUpdated;
  int32_t surfaceHoldsFrame;  // some frame was written into this surface since it was made
};

// The largest coded frame a movie may declare: both sides and the area are capped, so a
// damaged header cannot make the library (or the stock) size buffers from a giant frame.
constexpr int kMaxTheoraFrameSide = 4096;
constexpr int64_t kMaxTheoraFramePixels = 4096 * 2160;

struct TheoraMovieInfo {
  double frameRate;
  int32_t frameCount;
  int32_t width;   // the picture region, not the coded frame around it
  int32_t height;
  int32_t pictureX;  // the region's place in the coded frame
  int32_t pictureY;
};

void InitYuvToRgbTables();
TheoraDecoder* OpenTheoraDecoder(const FileAccessTable* access, StreamHandle file, int stockCount);
int CloseTheoraDecoder(TheoraDecoder* decoder);
int SeekTheoraDecoder(TheoraDecoder* decoder, int frame);
int AdvanceTheoraFrame(TheoraDecoder* decoder, int frames);
int UpdateTheoraFrameImage(TheoraDecoder* decoder, int toRgb, int toSurface);
PixelImage* GetTheoraRgbImage(TheoraDecoder* decoder);
void* GetTheoraYuvSurface(TheoraDecoder* decoder);
// 1 once a frame was written into the YUV surface since it was made (a surface made
// anew after a device loss holds nothing until then).
int TheoraYuvSurfaceHoldsFrame(const TheoraDecoder* decoder);
int QueryTheoraMovieInfo(const TheoraDecoder* decoder, TheoraMovieInfo* info);
int GetTheoraDisplayFrame(const TheoraDecoder* decoder);
// The YUV surface lives in the device's default pool: it goes with the device and is
// made again on the new one (a device that refuses it leaves frames to the RGB image).
int CreateTheoraYuvSurface(TheoraDecoder* decoder);
int ReleaseTheoraYuvSurface(TheoraDecoder* decoder);

// The 14-bit tables of the RGB copy (read by tests).
struct YuvToRgbTables {
  uint8_t clamp[1280];  // index + 512 for -512..767
  int32_t rv[256], gu[256], gv[256], bu[256], y[256];
};
const YuvToRgbTables& GetYuvToRgbTables();

#include "engine/sound/movie/theora_decoder.h"

#include <cstring>

#include "engine/graphics/movie_surface.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/platform.h"

namespace {

constexpr int kFeedBytes = 4096;
constexpr int kIndexGrowth = 1000;

YuvToRgbTables g_tables;

int Clamp14(int value) { return g_tables.clamp[value / 16384 + 512]; }

// ---- Ogg input -------------------------------------------------------------------------

int FeedTheoraStream(TheoraDecoder* d) {
  char* buffer = ogg_sync_buffer(&d->sync, kFeedBytes);
  if (buffer == nullptr) return 0;
  const size_t got = d->access.read(buffer, 1, kFeedBytes, d->file);
  ogg_sync_wrote(&d->sync, static_cast<long>(got));
  return static_cast<int>(got);
}

// The next complete page out of the sync layer, feeding the file as needed; 0 at the end.
int NextPage(TheoraDecoder* d) {
  for (;;) {
    const int r = ogg_sync_pageout(&d->sync, &d->page);
    if (r > 0) return 1;
    if (r < 0) continue;  // bytes skipped to the next capture pattern
    if (FeedTheoraStream(d) == 0) return 0;
  }
}

void RestartFile(TheoraDecoder* d, int64_t position) {
  d->pictureFrame = -1;
  ogg_sync_reset(&d->sync);
  ogg_stream_reset(&d->stream);
  d->access.seek(d->file, position, 0);
}

int ReadTheoraHeaders(TheoraDecoder* d) {
  // The Theora stream is the one whose first packet is a Theora header.
  while (d->headerCount == 0) {
    if (!NextPage(d) || !ogg_page_bos(&d->page)) return -1;
    ogg_stream_state trial;
    ogg_stream_init(&trial, ogg_page_serialno(&d->page));
    ogg_stream_pagein(&trial, &d->page);
    if (ogg_stream_packetout(&trial, &d->packet) > 0 && theora_decode_header(&d->info, &d->comment, &d->packet) >= 0) {
      d->serialNumber = ogg_page_serialno(&d->page);
      d->stream = trial;
      d->streamReady = 1;
      d->headerCount = 1;
    } else {
      ogg_stream_clear(&trial);
    }
  }
  while (d->headerCount < 3) {
    const int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r < 0) return -1;
    if (r > 0) {
      if (theora_decode_header(&d->info, &d->comment, &d->packet) < 0) return -1;
      ++d->headerCount;
      continue;
    }
    if (!NextPage(d)) return -1;
    ogg_stream_pagein(&d->stream, &d->page);
  }
  return 1;
}

// The next video packet of the Theora stream (header packets passed over); 0 at the end
// of the file. Junk between pages is skipped here as the index scan at open skips it.
int NextVideoPacket(TheoraDecoder* d) {
  for (;;) {
    const int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r > 0) {
      if (theora_packet_iskeyframe(&d->packet) < 0) continue;
      return 1;
    }
    if (r < 0) continue;  // a gap in the stream
    if (!NextPage(d)) return 0;
    ogg_stream_pagein(&d->stream, &d->page);
  }
}

// Hands the current packet of `frame` to the library. Its picture counts as that frame's
// only when the packet decoded; an empty packet repeats the picture before it, so it
// counts only when that one did. A rejected packet leaves no picture worth storing.
void DecodePacket(TheoraDecoder* d, int frame) {
  const bool repeat = d->packet.bytes == 0;
  const bool decoded = theora_decode_packetin(&d->decoder, &d->packet) >= 0;
  d->pictureFrame = decoded && (!repeat || d->pictureFrame == frame - 1) ? frame : -1;
}

// Reads the packets of frames decoded + 1 .. decoded + n, decoding only from the last key
// frame among them on. 1 when the last packet was a key frame, 0 when not, -1 at the end
// of the file.
int SkipTheoraFrames(TheoraDecoder* d, int n) {
  const int first = d->decodedFrame + 1;
  int key = -1;
  for (int f = first; f < first + n; ++f)
    if (f >= 0 && f < d->frameCount && d->keyFrames[f]) key = f;
  int last = 0;
  for (int i = 0; i < n; ++i) {
    if (!NextVideoPacket(d)) return -1;
    const int frame = d->decodedFrame + 1;
    if (key == -1 || frame >= key) DecodePacket(d, frame);
    d->decodedFrame = frame;
    last = theora_packet_iskeyframe(&d->packet) == 1;
  }
  return last;
}

// ---- the page index ------------------------------------------------------------------

template <typename T>
int Grow(T** block, int32_t* capacity) {
  const size_t bytes = (static_cast<size_t>(*capacity) + kIndexGrowth) * sizeof(T);
  void* grown = ReallocMem(*block, bytes, __FILE__, __LINE__);
  if (grown == nullptr) return -1;
  *block = static_cast<T*>(grown);
  *capacity += kIndexGrowth;
  return 0;
}

// One pass over the whole file: where the video packets complete and which are key
// frames. -1 when the index cannot grow.
int ScanPages(TheoraDecoder* d) {
  int64_t offset = 0, pagePosition = 0;
  bool newPage = false;
  for (;;) {
    const int r = ogg_stream_packetout(&d->stream, &d->packet);
    if (r < 0) continue;
    if (r == 0) {
      const long seek = ogg_sync_pageseek(&d->sync, &d->page);
      if (seek > 0) {
        pagePosition = offset;
        newPage = true;
        offset += seek;
        ogg_stream_pagein(&d->stream, &d->page);
      } else if (seek < 0) {
        offset -= seek;
      } else if (FeedTheoraStream(d) == 0) {
        return 0;
      }
      continue;
    }
    const int key = theora_packet_iskeyframe(&d->packet);
    if (key < 0) continue;
    if (newPage) {
      if (d->pageCount == d->pageCapacity && Grow(&d->pages, &d->pageCapacity) != 0) return -1;
      d->pages[d->pageCount++] = TheoraPageEntry{static_cast<int32_t>(pagePosition),
                                                 static_cast<int32_t>(d->frameCount), 0, 0};
      newPage = false;
    }
    if (d->frameCount == d->keyFrameCapacity && Grow(&d->keyFrames, &d->keyFrameCapacity) != 0) return -1;
    TheoraPageEntry& entry = d->pages[d->pageCount - 1];
    d->keyFrames[d->frameCount] = key == 1;
    if (key == 1) entry.keyFrame = 1;
    ++d->frameCount;
    ++entry.frames;
  }
}

// ---- the frame stock -----------------------------------------------------------------

int FindStockIndex(const TheoraDecoder* d, int frame) {
  for (int i = 0; i < d->stockCount; ++i)
    if (d->stock[i].used && d->stock[i].frame == frame) return i;
  return -1;
}

bool InStock(const TheoraDecoder* d, int frame) { return FindStockIndex(d, frame) >= 0; }

void ReleaseAllStock(TheoraDecoder* d) {
  for (int i = 0; i < d->stockCount; ++i) d->stock[i].used = 0;
}

// The entry the main thread copies from, or may be about to: the one it marked, and the
// one holding the display frame as it stands now (the pass's own copy may be stale).
bool OnDisplay(const TheoraDecoder* d, int i) { return i == d->shownEntry || d->stock[i].frame == d->displayFrame; }

// A free entry to store into. The entry the main thread marked stays untouched even when
// free: it may have found it in use just before the entry was let go, and copy from it.
TheoraStockFrame* FreeStockEntry(TheoraDecoder* d) {
  for (int i = 0; i < d->stockCount; ++i)
    if (!d->stock[i].used && i != d->shownEntry) return &d->stock[i];
  return nullptr;
}

// One plane of the library's picture; rows may run bottom-up in memory (negative stride).
struct PlaneView {
  const unsigned char* top;
  int width, height, stride;
};

// Copies one plane top row first into a block of exactly its size.
int StorePlane(uint8_t** plane, const PlaneView& source) {
  if (*plane == nullptr)
    *plane = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(source.width) * source.height + 1, __FILE__, __LINE__));
  if (*plane == nullptr) return -1;
  for (int row = 0; row < source.height; ++row)
    std::memcpy(*plane + static_cast<size_t>(row) * source.width, source.top + static_cast<ptrdiff_t>(row) * source.stride,
                source.width);
  return 0;
}

// The library's picture is the whole coded frame, its chroma planes as large as the luma
// plane or halved in either direction.
bool IsCodedFrame(const yuv_buffer& yuv, const theora_info& info) {
  if (yuv.y == nullptr || yuv.u == nullptr || yuv.v == nullptr) return false;
  if (yuv.y_width != static_cast<int>(info.width) || yuv.y_height != static_cast<int>(info.height)) return false;
  const bool widthFits = yuv.uv_width == yuv.y_width || yuv.uv_width * 2 == yuv.y_width;
  const bool heightFits = yuv.uv_height == yuv.y_height || yuv.uv_height * 2 == yuv.y_height;
  return widthFits && heightFits;
}

// The picture of the decoded frame, the whole coded frame, into a free stock entry.
// False when there is no picture of that frame to store (the packet was rejected or not
// decoded), the library's picture does not match the stream's frame, or a plane cannot
// be allocated; true otherwise (also when no entry is free).
bool StoreCurrentPicture(TheoraDecoder* d) {
  if (d->pictureFrame != d->decodedFrame) return false;
  TheoraStockFrame* entry = FreeStockEntry(d);
  if (entry == nullptr) return true;
  yuv_buffer yuv;
  if (theora_decode_YUVout(&d->decoder, &yuv) != 0 || !IsCodedFrame(yuv, d->info)) return false;
  if (entry->yWidth != yuv.y_width || entry->yHeight != yuv.y_height) {
    FreeMem(entry->y);
    entry->y = nullptr;
  }
  if (entry->uvWidth != yuv.uv_width || entry->uvHeight != yuv.uv_height) {
    FreeMem(entry->u);
    FreeMem(entry->v);
    entry->u = entry->v = nullptr;
  }
  entry->yWidth = yuv.y_width;
  entry->yHeight = yuv.y_height;
  entry->yStride = yuv.y_width;
  entry->uvWidth = yuv.uv_width;
  entry->uvHeight = yuv.uv_height;
  entry->uvStride = yuv.uv_width;
  const PlaneView y{yuv.y, yuv.y_width, yuv.y_height, yuv.y_stride};
  const PlaneView u{yuv.u, yuv.uv_width, yuv.uv_height, yuv.uv_stride};
  const PlaneView v{yuv.v, yuv.uv_width, yuv.uv_height, yuv.uv_stride};
  if (StorePlane(&entry->y, y) != 0 || StorePlane(&entry->u, u) != 0 || StorePlane(&entry->v, v) != 0) return false;
  entry->frame = d->decodedFrame.load();
  entry->picture = 1;
  entry->used = 1;
  return true;
}

// The decoded frame's entry without a picture, so that neither the display nor the
// stock waits for one that will never come.
void StoreNoPicture(TheoraDecoder* d) {
  TheoraStockFrame* entry = FreeStockEntry(d);
  if (entry == nullptr) return;
  entry->frame = d->decodedFrame.load();
  entry->picture = 0;
  entry->used = 1;
}

// ---- the decode thread ---------------------------------------------------------------

void SeekToTarget(TheoraDecoder* d) {
  d->seekRequest = 0;
  const int target = d->seekTarget;
  int i = 0;
  while (i < d->pageCount - 1 && d->pages[i].firstFrame + d->pages[i].frames <= target) ++i;
  if (i > 0) {
    --i;
    while (i > 0 && !d->pages[i].keyFrame) --i;
    if (i > 0) --i;
  }
  RestartFile(d, d->pages[i].pagePosition);
  int counter = d->pages[i].firstFrame;
  if (i > 0 && NextPage(d)) {
    if (ogg_page_continued(&d->page)) ++counter;
    ogg_stream_pagein(&d->stream, &d->page);
  }
  d->decodedFrame = counter - 1;
  const int eod = target >= counter && SkipTheoraFrames(d, target - counter + 1) < 0;
  ReleaseAllStock(d);
  d->endOfData = eod;
}

// The entries outside the window d .. d + N (frames after a wrap kept when the window
// reaches past the end) go back to the stock, but never the one on display.
void ReleaseOutsideWindow(TheoraDecoder* d, int display) {
  const int n = d->stockCount, count = static_cast<int>(d->frameCount);
  const int decoded = d->decodedFrame;
  for (int i = 0; i < d->stockCount; ++i) {
    TheoraStockFrame& e = d->stock[i];
    if (!e.used || OnDisplay(d, i)) continue;
    const int f = e.frame;
    const bool wrapped = display + n > count - 1 && f <= display + n - count;
    if ((f < display && !wrapped) || (f > decoded && f > display + n)) e.used = 0;
  }
}

// Every entry but the one on display goes back to the stock.
void ReleaseAllButShown(TheoraDecoder* d) {
  for (int i = 0; i < d->stockCount; ++i)
    if (!OnDisplay(d, i)) d->stock[i].used = 0;
}

// A frame whose picture cannot be stored (its packet was rejected, or there was none to
// store) is passed over and decoding goes on: one damaged packet must not end the movie.
// Only the end of the file ends the data.
void StoreDecodedFrame(TheoraDecoder* d) {
  if (!StoreCurrentPicture(d)) StoreNoPicture(d);
  PlatformSleep(0);
}

void FillStock(TheoraDecoder* d) {
  const int display = d->displayFrame, count = static_cast<int>(d->frameCount);
  if (!d->endOfData) ReleaseOutsideWindow(d, display);
  if (FreeStockEntry(d) == nullptr && !InStock(d, display) && !d->endOfData) {
    // A stock full of frames the display has left behind would never drain.
    ReleaseAllButShown(d);
  }
  if (FreeStockEntry(d) == nullptr) {
    d->state = TheoraIdle;
    PlatformSleep(0);
    return;
  }
  d->state = TheoraDecoding;
  const int decoded = d->decodedFrame;
  const bool displayStocked = InStock(d, display);
  if (!InStock(d, decoded) && !(display > decoded)) {
    StoreDecodedFrame(d);
    return;
  }
  const int n = (!displayStocked && display > decoded) ? display - decoded : 1;
  int r;
  if (decoded + n < count) {
    r = SkipTheoraFrames(d, n);
  } else {
    // Past the last frame: start the file again and decode up to the wrapped frame.
    RestartFile(d, 0);
    d->decodedFrame = -1;
    r = SkipTheoraFrames(d, decoded + n - count + 1);
  }
  if (r < 0) {
    d->endOfData = 1;
    PlatformSleep(1);
    return;
  }
  StoreDecodedFrame(d);
}

void TheoraDecoderThread(void* context) {
  auto* d = static_cast<TheoraDecoder*>(context);
  while (!d->endRequest) {
    if (d->pauseRequest) {
      d->state = TheoraPaused;
      ++d->pausePasses;
      PlatformSleep(1);
      continue;
    }
    if (d->seekRequest) {
      d->state = TheoraSeeking;
      SeekToTarget(d);
      continue;
    }
    FillStock(d);
  }
  d->state = TheoraExited;
}

// Holds the thread in its pause branch: it touches nothing while the request stays set.
void PauseThread(TheoraDecoder* d) {
  d->pauseRequest = 1;
  const int32_t passes = d->pausePasses;
  while (d->pausePasses == passes && d->state != TheoraExited) PlatformSleep(0);
}

// ---- copies of the display frame -----------------------------------------------------

bool Is420(const TheoraStockFrame& f) { return f.yWidth == 2 * f.uvWidth && f.yHeight == 2 * f.uvHeight; }

// The whole coded frame into the surface, which has the coded size: the picture region,
// wherever it lies and however odd its sides, is cut from it when the surface is shown.
// False when nothing was written (a frame that is not 4:2:0, or no surface to lock).
bool CopyToSurface(TheoraDecoder* d, const TheoraStockFrame& f) {
  if (!Is420(f)) return false;
  int pitch = 0;
  uint8_t* bits = G_D3D_LockMovieYuvSurface(d->yuvSurface, &pitch);
  for (int attempt = 1; bits == nullptr && attempt < 3; ++attempt) {
    if (CreateTheoraYuvSurface(d) != 0) break;
    bits = G_D3D_LockMovieYuvSurface(d->yuvSurface, &pitch);
  }
  if (bits == nullptr) return false;
  const int h = f.yHeight, w = f.yWidth;
  if (d->yuvFourcc == kFourccYV12) {
    for (int y = 0; y < h; ++y) std::memcpy(bits + y * pitch, f.y + y * f.yStride, w);
    uint8_t* vPlane = bits + pitch * h;
    uint8_t* uPlane = vPlane + (pitch / 2) * (h / 2);
    for (int y = 0; y < f.uvHeight; ++y) {
      std::memcpy(vPlane + y * (pitch / 2), f.v + y * f.uvStride, f.uvWidth);
      std::memcpy(uPlane + y * (pitch / 2), f.u + y * f.uvStride, f.uvWidth);
    }
  } else {
    const bool yuy2 = d->yuvFourcc == kFourccYUY2;
    for (int cy = 0; cy < f.uvHeight; ++cy)
      for (int row = 0; row < 2; ++row) {
        uint8_t* out = bits + (cy * 2 + row) * pitch;
        const uint8_t* luma = f.y + (cy * 2 + row) * f.yStride;
        for (int cx = 0; cx < f.uvWidth; ++cx, out += 4) {
          const uint8_t u = f.u[cy * f.uvStride + cx], v = f.v[cy * f.uvStride + cx];
          const uint8_t y0 = luma[cx * 2], y1 = luma[cx * 2 + 1];
          const uint8_t group[4] = {yuy2 ? y0 : u, yuy2 ? u : y0, yuy2 ? y1 : v, yuy2 ? v : y1};
          std::memcpy(out, group, 4);
        }
      }
  }
  G_D3D_UnlockMovieYuvSurface(d->yuvSurface);
  d->surfaceUpdated = 1;
  d->surfaceHoldsFrame = 1;
  return true;
}

// The picture region of a coded frame in the RGB image, which has the region's size.
struct RegionCopy {
  const TheoraStockFrame& frame;
  PixelImage& image;
  int left, top;  // the region's place in the coded frame
};

void StoreRgb(const RegionCopy& c, int px, int py, int t, int r, int g, int b) {
  uint8_t* out = c.image.pixels + py * c.image.pitch + px * 4;
  out[0] = static_cast<uint8_t>(Clamp14(t + b));
  out[1] = static_cast<uint8_t>(Clamp14(t + g));
  out[2] = static_cast<uint8_t>(Clamp14(t + r));
  out[3] = 255;
}

// 4:2:0 by the tables, one chroma lookup per 2 x 2 block of the coded frame; the blocks
// that an odd edge or offset cuts give only their pixels inside the region.
void CopyRegion420(const RegionCopy& c) {
  const TheoraStockFrame& f = c.frame;
  const int right = c.left + c.image.width, bottom = c.top + c.image.height;
  for (int by = c.top / 2; by * 2 < bottom; ++by)
    for (int bx = c.left / 2; bx * 2 < right; ++bx) {
      const uint8_t u = f.u[by * f.uvStride + bx], v = f.v[by * f.uvStride + bx];
      const int r = g_tables.rv[v], g = g_tables.gu[u] + g_tables.gv[v], b = g_tables.bu[u];
      for (int k = 0; k < 4; ++k) {
        const int x = bx * 2 + (k & 1), y = by * 2 + (k >> 1);
        if (x < c.left || x >= right || y < c.top || y >= bottom) continue;
        StoreRgb(c, x - c.left, y - c.top, g_tables.y[f.y[y * f.yStride + x]], r, g, b);
      }
    }
}

// Any other layout per pixel in floating point, the chroma following the plane's own
// subsampling (4:2:2 halves only the width, 4:4:4 neither).
void CopyRegionPerPixel(const RegionCopy& c) {
  const TheoraStockFrame& f = c.frame;
  const int xShift = f.uvWidth < f.yWidth ? 1 : 0, yShift = f.uvHeight < f.yHeight ? 1 : 0;
  auto clamp255 = [](float v) { return static_cast<uint8_t>(v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<int>(v))); };
  for (int py = 0; py < c.image.height; ++py)
    for (int px = 0; px < c.image.width; ++px) {
      const int x = c.left + px, y = c.top + py;
      const int chroma = (y >> yShift) * f.uvStride + (x >> xShift);
      const float Y = f.y[y * f.yStride + x], U = f.u[chroma], V = f.v[chroma];
      const float luma = 1.164f * (Y - 16.0f);
      uint8_t* out = c.image.pixels + py * c.image.pitch + px * 4;
      out[0] = clamp255(luma + 2.018f * (U - 128.0f));
      out[1] = clamp255(luma - 0.391f * (U - 128.0f) - 0.813f * (V - 128.0f));
      out[2] = clamp255(luma + 1.596f * (V - 128.0f));
      out[3] = 255;
    }
}

void CopyToRgb(TheoraDecoder* d, const TheoraStockFrame& f) {
  const RegionCopy c{f, d->rgbImage, static_cast<int>(d->info.offset_x), static_cast<int>(d->info.offset_y)};
  if (Is420(f)) {
    CopyRegion420(c);
  } else {
    CopyRegionPerPixel(c);
  }
  d->rgbUpdated = 1;
}

// The coded frame is capped, and the picture region must lie inside it.
bool FrameWithinLimits(const theora_info& info) {
  if (info.width == 0 || info.height == 0 || info.width > kMaxTheoraFrameSide || info.height > kMaxTheoraFrameSide)
    return false;
  if (static_cast<int64_t>(info.width) * info.height > kMaxTheoraFramePixels) return false;
  return info.frame_width > 0 && info.frame_height > 0 &&
         static_cast<int64_t>(info.offset_x) + info.frame_width <= info.width &&
         static_cast<int64_t>(info.offset_y) + info.frame_height <= info.height;
}

void FailOpen(TheoraDecoder* d, const char* message) {
  if (message != nullptr) WriteLog(message);
  CloseTheoraDecoder(d);
}

}  // namespace

const YuvToRgbTables& GetYuvToRgbTables() { return g_tables; }

void InitYuvToRgbTables() {
  for (int i = -512; i < 768; ++i) g_tables.clamp[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  for (int i = 0; i < 256; ++i) {
    g_tables.rv[i] = 26148 * (i - 128);
    g_tables.gu[i] = -6406 * (i - 128);
    g_tables.gv[i] = -13320 * (i - 128);
    g_tables.bu[i] = 33062 * (i - 128);
    g_tables.y[i] = 19070 * (i - 16);
  }
}

TheoraDecoder* OpenTheoraDecoder(const FileAccessTable* access, StreamHandle file, int stockCount) {
  char magic[4] = {};
  if (access->read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  access->seek(file, 0, 0);

  auto* d = static_cast<TheoraDecoder*>(AllocMemZeroed(sizeof(TheoraDecoder), __FILE__, __LINE__));
  if (d == nullptr) {
    WriteLog("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
    return nullptr;
  }
  d->displayFrame = -1;
  d->pictureFrame = -1;
  d->shownEntry = -1;
  ogg_sync_init(&d->sync);
  theora_info_init(&d->info);
  theora_comment_init(&d->comment);
  d->access = *access;
  d->file = file;
  if (ReadTheoraHeaders(d) < 0) return FailOpen(d, nullptr), nullptr;
  if (!FrameWithinLimits(d->info)) {
    WriteLogFormat("Theora movie refused: a coded frame of %u x %u pixels (at most %d on a side and %lld in all)\n",
                   d->info.width, d->info.height, kMaxTheoraFrameSide, static_cast<long long>(kMaxTheoraFramePixels));
    return FailOpen(d, nullptr), nullptr;
  }

  d->pauseRequest = 1;
  d->state = TheoraIdle;
  if (StartMovieThread(TheoraDecoderThread, d, &d->thread) != 0)
    return FailOpen(d, "Theora ムービーデコード用スレッドの作成に失敗しました\n"), nullptr;

  if (theora_decode_init(&d->decoder, &d->info) != 0) return FailOpen(d, nullptr), nullptr;
  d->decoderReady = 1;
  RestartFile(d, 0);

  d->pages = static_cast<TheoraPageEntry*>(AllocMem(sizeof(TheoraPageEntry) * kIndexGrowth, __FILE__, __LINE__));
  if (d->pages == nullptr) return FailOpen(d, "Theora ページ情報格納用メモリの確保に失敗しました\n"), nullptr;
  d->pageCapacity = kIndexGrowth;
  d->keyFrames = static_cast<uint8_t*>(AllocMem(kIndexGrowth, __FILE__, __LINE__));
  if (d->keyFrames == nullptr) return FailOpen(d, "Theora キーフレーム情報格納用メモリの確保に失敗しました\n"), nullptr;
  d->keyFrameCapacity = kIndexGrowth;
  if (ScanPages(d) != 0) return FailOpen(d, "Theora ページ情報格納用メモリの確保に失敗しました\n"), nullptr;
  if (d->frameCount == 0) return FailOpen(d, nullptr), nullptr;
  d->pages[0].pagePosition = 0;

  CreateTheoraYuvSurface(d);
  if (CreateXrgb8PixelImage(static_cast<int>(d->info.frame_width), static_cast<int>(d->info.frame_height), &d->rgbImage) != 0)
    return FailOpen(d, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n"), nullptr;
  d->stock = static_cast<TheoraStockFrame*>(
      AllocMemZeroed(sizeof(TheoraStockFrame) * static_cast<size_t>(stockCount > 0 ? stockCount : 1), __FILE__, __LINE__));
  if (d->stock == nullptr)
    return FailOpen(d, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n"), nullptr;
  d->stockCount = stockCount > 0 ? stockCount : 1;

  SeekTheoraDecoder(d, 0);
  UpdateTheoraFrameImage(d, 1, 1);
  return d;
}

int CloseTheoraDecoder(TheoraDecoder* d) {
  if (d->thread.handle != nullptr) {
    d->endRequest = 1;
    while (d->state != TheoraExited) PlatformSleep(1);
    CloseMovieThread(&d->thread);
  }
  if (d->stock != nullptr)
    for (int i = 0; i < d->stockCount; ++i) {
      FreeMem(d->stock[i].y);
      FreeMem(d->stock[i].u);
      FreeMem(d->stock[i].v);
    }
  FreeMem(d->stock);
  ReleaseTheoraYuvSurface(d);
  FreeMem(d->pages);
  FreeMem(d->keyFrames);
  FreePixelImage(&d->rgbImage);
  if (d->streamReady) ogg_stream_clear(&d->stream);
  if (d->decoderReady) theora_clear(&d->decoder);
  theora_comment_clear(&d->comment);
  theora_info_clear(&d->info);
  ogg_sync_clear(&d->sync);
  FreeMem(d);
  return 0;
}

int SeekTheoraDecoder(TheoraDecoder* d, int frame) {
  if (frame == d->displayFrame) return 0;
  d->rgbUpdated = 0;
  d->surfaceUpdated = 0;
  PauseThread(d);
  d->shownEntry = -1;
  if (frame >= d->frameCount) frame = static_cast<int>(d->frameCount) - 1;
  if (frame < 0) frame = 0;
  d->displayFrame = frame;
  d->seekTarget = frame;
  d->seekRequest = 1;
  d->pauseRequest = 0;
  return 0;
}

int AdvanceTheoraFrame(TheoraDecoder* d, int frames) {
  if (frames <= 0) return 0;
  // A step of a whole movie or more wraps as often as it needs: a display frame past the
  // last would be waited for in vain.
  d->displayFrame = static_cast<int32_t>((static_cast<int64_t>(d->displayFrame) + frames) % d->frameCount);
  d->rgbUpdated = 0;
  d->surfaceUpdated = 0;
  return 0;
}

int UpdateTheoraFrameImage(TheoraDecoder* d, int toRgb, int toSurface) {
  const bool surface = toSurface && d->yuvSurface != nullptr && !d->surfaceUpdated;
  const bool rgb = toRgb && !d->rgbUpdated;
  if (!surface && !rgb) return 0;
  int shown = -1;
  for (;;) {
    // A seek not yet taken up by the thread counts as seeking: the stock is about to go.
    while (d->state == TheoraSeeking || d->seekRequest) {
      if (d->state == TheoraExited) return 0;
      PlatformSleep(1);
    }
    if (d->state == TheoraExited) return 0;
    const int display = d->displayFrame;
    shown = FindStockIndex(d, display);
    if (shown >= 0) {
      // Marked first and checked again: the thread may have let the entry go just before
      // the mark, and from the mark on it leaves the entry alone.
      d->shownEntry = shown;
      if (d->stock[shown].used && d->stock[shown].frame == display) {
        // A frame without a picture leaves the last one written where it is.
        if (!d->stock[shown].picture) return 0;
        break;
      }
      continue;
    }
    // While waiting nothing is copied: the thread may use every entry.
    d->shownEntry = -1;
    if (d->endOfData) return 0;
    PlatformSleep(0);
  }
  const TheoraStockFrame& frame = d->stock[shown];
  const bool wroteSurface = surface && CopyToSurface(d, frame);
  if (rgb) CopyToRgb(d, frame);
  return wroteSurface || rgb ? 1 : 0;
}

int ReleaseTheoraYuvSurface(TheoraDecoder* d) {
  if (d->yuvSurface != nullptr) G_D3D_ReleaseMovieYuvSurface(d->yuvSurface);
  d->yuvSurface = nullptr;
  d->yuvFourcc = 0;
  // A surface made later holds no frame until one is written into it.
  d->surfaceUpdated = 0;
  d->surfaceHoldsFrame = 0;
  return 0;
}

int CreateTheoraYuvSurface(TheoraDecoder* d) {
  ReleaseTheoraYuvSurface(d);
  // The surface takes whole 4:2:0 coded frames; other layouts go through the RGB image.
  if (d->info.pixelformat != OC_PF_420) return -1;
  d->yuvSurface = G_D3D_CreateMovieYuvSurface(static_cast<int>(d->info.width), static_cast<int>(d->info.height),
                                              &d->yuvFourcc);
  return d->yuvSurface != nullptr ? 0 : -1;
}

PixelImage* GetTheoraRgbImage(TheoraDecoder* d) { return &d->rgbImage; }
void* GetTheoraYuvSurface(TheoraDecoder* d) { return d->yuvSurface; }
int TheoraYuvSurfaceHoldsFrame(const TheoraDecoder* d) { return d->surfaceHoldsFrame; }
int GetTheoraDisplayFrame(const TheoraDecoder* d) { return d->displayFrame; }

int QueryTheoraMovieInfo(const TheoraDecoder* d, TheoraMovieInfo* info) {
  info->frameRate = d->info.fps_denominator != 0
                        ? static_cast<double>(d->info.fps_numerator) / static_cast<double>(d->info.fps_denominator)
                        : 0.0;
  info->frameCount = static_cast<int32_t>(d->frameCount);
  info->width = static_cast<int32_t>(d->info.frame_width);
  info->height = static_cast<int32_t>(d->info.frame_height);
  info->pictureX = static_cast<int32_t>(d->info.offset_x);
  info->pictureY = static_cast<int32_t>(d->info.offset_y);
  return 0;
}

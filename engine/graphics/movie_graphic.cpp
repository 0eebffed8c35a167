#include "engine/graphics/movie_graphic.h"

#include <cstring>

#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/movie_surface.h"
#include "engine/graphics/texture_upload.h"
#include "engine/softrender/memimg.h"
#include "engine/sound/movie/movie.h"
#include "engine/sound/movie/theora_decoder.h"

namespace {

int ScreenColorBits() {
  const int bits = GraphicsSystem().colorBits;
  return bits == 0 ? 16 : bits;
}

// The colour half and (with an alpha half) the alpha half of a frame, sharing its pixels.
struct FrameHalves {
  PixelImage colour;
  PixelImage alpha;
  const PixelImage* alphaPointer;
};

FrameHalves SplitFrame(const PixelImage& frame, bool alphaHalf) {
  FrameHalves h{frame, frame, nullptr};
  if (!alphaHalf) return h;
  h.colour.width = frame.width / 2;
  h.alpha.width = frame.width / 2;
  h.alpha.pixels = frame.pixels + (frame.width / 2) * frame.format.bytesPerPixel;
  h.alphaPointer = &h.alpha;
  return h;
}

void CopyFrameToSoftware(const MovieHandleRecord* movie, GraphicRecord* g, const PixelImage& frame, bool alphaHalf) {
  MEMIMG* view = &g->view;
  if (movie->overlayState != 2 && !alphaHalf && view->base->colorFormat->bitDepth == frame.format.bitDepth) {
    const int rows = frame.height < view->height ? frame.height : view->height;
    const int width = frame.width < view->width ? frame.width : view->width;
    const size_t bytes = static_cast<size_t>(width) * (ScreenColorBits() / 8);
    for (int y = 0; y < rows; ++y)
      std::memcpy(view->pixels + static_cast<ptrdiff_t>(y) * view->base->pitch, frame.pixels + static_cast<ptrdiff_t>(y) * frame.pitch,
                  bytes);
    return;
  }
  const FrameHalves h = SplitFrame(frame, alphaHalf);
  FillMemImgFromPixelImage(&h.colour, h.alphaPointer, view, 0, 0, g->width, g->height, 0, 0, 0);
}

// `fresh`: copy the frame the movie holds even when the decoder has nothing new (the
// first copy, right after the graphic was made, and after a device loss). On a loader
// thread (the load that makes the graphic) the device calls run on the main thread.
void CopyFrame(MovieHandleRecord* movie, int graphic, bool fresh, int loaderThread) {
  GraphicRecord* g = LookupGraphic(graphic, loaderThread);
  if (g == nullptr || g->storage == nullptr) return;
  const bool alphaHalf = movie->loadSetting != 0;
  TheoraDecoder* decoder = movie->theora ? movie->decoder : nullptr;
  const bool direct3D = g->storage->desc.direct3D != 0;
  void* yuv = decoder != nullptr ? GetTheoraYuvSurface(decoder) : nullptr;
  if (direct3D && yuv != nullptr && !alphaHalf) {
    if (UpdateTheoraFrameImage(decoder, 0, 1) == 0 && !fresh) return;
    // A surface made anew (after a loss) that the frame on show, one without a picture,
    // wrote nothing into: the graphic keeps what it shows rather than an unwritten surface.
    if (!TheoraYuvSurfaceHoldsFrame(decoder)) return;
    // The surface holds the coded frame; the graphic shows its picture region.
    TheoraMovieInfo info;
    QueryTheoraMovieInfo(decoder, &info);
    const OrigTextureTile& tile = g->storage->tiles[0];
    const int width = info.width < tile.width ? info.width : tile.width;
    const int height = info.height < tile.height ? info.height : tile.height;
    const RECT region{info.pictureX, info.pictureY, info.pictureX + width, info.pictureY + height};
    G_D3D_CopyMovieYuvRect(YuvRectCopy{GetTheoraYuvSurface(decoder), region, tile.surface, 0, 0}, loaderThread);
    return;
  }
  if (decoder != nullptr && UpdateTheoraFrameImage(decoder, 1, 0) == 0 && !fresh) return;
  const PixelImage* frame = movie->frameImagePointer;
  if (frame == nullptr || frame->pixels == nullptr) return;
  if (!direct3D) {
    CopyFrameToSoftware(movie, g, *frame, alphaHalf);
    return;
  }
  const FrameHalves h = SplitFrame(*frame, alphaHalf);
  const RECT rect{g->storageX, g->storageY, g->storageX + g->width, g->storageY + g->height};
  TransferImageToGraphic(&h.colour, graphic, nullptr, nullptr, nullptr, &rect, 0, 0, 0, h.alphaPointer, 0, 0, 0,
                         loaderThread);
}

}  // namespace

void CopyMovieFrameToGraphic(MovieHandleRecord* movie, int graphic) { CopyFrame(movie, graphic, false, 0); }

int CreateMovieGraphic(GraphicLoadParams* p, int graphic, const char* fileName, int ignored, int movieOption,
                       int loaderThread) {
  int width = 0, height = 0;
  const int movie = OpenMovie(&p->movieLoadSetting, fileName, &width, &height, movieOption);
  if (movie < 0) {
    GLogFormat("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
    return -1;
  }
  MovieHandleRecord* record = GetMovieRecord(movie);
  const bool alphaHalf = record->loadSetting != 0;
  GraphicCreateSettings s = p->create;
  s.colorBits = ScreenColorBits();
  s.oneTile = 1;
  s.alphaTest = 0;
  s.managedPool = 0;
  // The YUV surface is stretched into the texture, which must then be a render target.
  if (record->theora && !alphaHalf) s.drawable = 1;
  if (SetUpGraphicStorage(&s, graphic, alphaHalf ? width / 2 : width, height, ignored, alphaHalf ? 1 : 0, 0, 0, -1,
                          loaderThread) != 0) {
    GLogFormat("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName);
    CloseMovie(movie);
    return -1;
  }
  // A load job's own graphic is still marked loading by that job.
  GraphicRecord* g = LookupGraphic(graphic, loaderThread);
  if (g == nullptr) {
    CloseMovie(movie);
    return -1;
  }
  g->movie = movie;
  SetMovieFrameCallback(movie, CopyMovieFrameToGraphic, graphic);
  // The movie already shows its first frame: the graphic starts with it.
  CopyFrame(record, graphic, true, loaderThread);
  return 0;
}

int RefreshMovieGraphics() {
  const int end = GetGraphicTableInfo().areaEnd;
  for (int i = 0; i < end; ++i) {
    GraphicRecord copy;  // read under the lock (a job moves the records of its graphics)
    if (!CopyGraphicSlotIfLoaded(i, &copy)) continue;
    const GraphicRecord* g = &copy;
    if (g->movie == -1) continue;
    MovieHandleRecord* movie = GetMovieRecord(g->movie);
    if (movie != nullptr) CopyFrame(movie, g->handle, true, 0);
  }
  return 0;
}

GraphicRecord* AdvanceGraphicMovie(int graphic, GraphicRecord* record) {
  if (record->movie == -1) return record;
  UpdateMovie(record->movie, 0);
  return GetGraphicRecord(graphic);
}

int GetGraphicMovie(int graphic) {
  const GraphicRecord* g = GetGraphicRecord(graphic);
  return g != nullptr ? g->movie : -1;
}

void CloseGraphicMovie(int movie) {
  if (movie != -1) CloseMovie(movie);
}

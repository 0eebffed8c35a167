// The video renderer at the end of every DirectShow movie graph: it takes uncompressed
// video in eight subtypes and keeps the latest frame, top row first, as 24-bit RGB or
// 32-bit XRGB, raising a new-frame flag for the movie update on the main thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/image/pixel_image.h"
#include "engine/sound/movie/dshow/renderer_base.h"

enum MovieFrameFormat : int32_t {
  MovieFrameRgb24 = 0,
  MovieFrameRgb32 = 1,
  MovieFrameYV12 = 2,
  MovieFrameNV12 = 3,
  MovieFrameYUY2 = 4,
  MovieFrameUYVY = 5,
  MovieFrameYVYU = 6,
  MovieFrameNV11 = 7,
};

class MovieRendererFilter final : public RendererBase {
 public:
  MovieRendererFilter();
  ~MovieRendererFilter() override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  PixelImage* converterImage = nullptr;  // XRGB8 of the video size for the YUV subtypes
  int32_t format = MovieFrameRgb24;        // the subtype the last type check accepted
  int32_t renderFormat = MovieFrameRgb24;  // the layout of the connection's frames
  uint8_t* frameBuffer = nullptr;
  // Set after a frame was stored, cleared by the reader; no lock: a reader may see a
  // frame while the next one is being written.
  std::atomic<int32_t> newFrame{0};
  int32_t bottomUp = 0;
  int32_t width = 0, height = 0;
  int32_t pitch = 0;
};

// A new filter holding one reference (S_OK into *result), or null when memory runs out.
MovieRendererFilter* CreateMovieRendererFilter(IUnknown* outer, HRESULT* result);

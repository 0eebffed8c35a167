/*
 * Acts as the last filter of a DirectShow graph and keeps the newest video frame in memory instead
 * of drawing it. CheckMediaType screens the offered formats, SetMediaType fixes the layout and
 * allocates the buffers, and DoRenderSample turns each sample into top-down RGB rows in
 * frameBuffer. It then raises newFrame, which the reader of the buffer clears. Until SetMediaType
 * has succeeded there is no frame buffer, and samples are dropped.
 */
#include "engine/sound/movie/dshow/movie_renderer.h"

#include <cstring>
#include <new>

#include "engine/image/yuv.h"
#include "engine/system/memory.h"

namespace {

const CLSID kMovieRendererClassId = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
// NV11 has no name in the platform headers: the FOURCC subtype of 'NV11'.
const GUID kSubtypeNV11 = {0x3131564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Frames larger than this are refused: their buffer size would not fit an int.
constexpr int64_t kMaxFrameBytes = 256 * 1024 * 1024;

// The subtype's format, in the order the subtypes are tried; -1 for none of them.
int FormatOfSubtype(const GUID& subtype) {
  const GUID* order[] = {&kSubtypeNV11,      &MEDIASUBTYPE_YVYU, &MEDIASUBTYPE_UYVY,  &MEDIASUBTYPE_YUY2,
                         &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24};
  // The list position gives the format number: NV11 at 0 becomes 7, YV12 at 5 becomes 2, RGB24 at
  // 7 becomes 0. These must equal the MovieFrame constants, so reordering the list changes the
  // formats.
  for (int i = 0; i < 8; ++i)
    if (subtype == *order[i]) return 7 - i;
  return -1;
}

const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* mt) {
  // The length is checked before the cast so that the whole header can be read.
  if (mt->formattype != FORMAT_VideoInfo || mt->pbFormat == nullptr || mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}

// Bytes of one delivered frame in the format's own layout.
int64_t SampleFrameBytes(int format, int64_t w, int64_t h, int64_t pitch) {
  switch (format) {
    case MovieFrameYV12:
    case MovieFrameNV12:
      // One full-size brightness plane and two quarter-size colour planes: 640x480 gives 307200 +
      // 153600 = 460800 bytes.
      return w * h + 2 * (w / 2) * (h / 2);
    case MovieFrameNV11:
      // Colour is a quarter of the width but full height.
      return w * h + 2 * (w / 4) * h;
    case MovieFrameYUY2:
    case MovieFrameUYVY:
    case MovieFrameYVYU:
      return 2 * w * h;
    default:
      // RGB rows may carry padding, so the pitch counts here and not the width.
      return pitch * h;
  }
}

void FreeConverterImage(PixelImage** image) {
  if (*image == nullptr) return;
  // Frees what the image holds; the PixelImage itself was allocated separately and goes next.
  FreePixelImage(*image);
  FreeMem(*image);
  *image = nullptr;
}

using YuvConverter = int (*)(const unsigned char*, int, int, PixelImage*);
YuvConverter ConverterOf(int format) {
  switch (format) {
    case MovieFrameYV12: return ConvertYV12ToPixelImage;
    case MovieFrameNV12: return ConvertNV12ToPixelImage;
    case MovieFrameYUY2: return ConvertYUY2ToPixelImage;
    case MovieFrameUYVY: return ConvertUYVYToPixelImage;
    case MovieFrameYVYU: return ConvertYVYUToPixelImage;
    case MovieFrameNV11: return ConvertNV11ToPixelImage;
    // RGB needs no conversion. DoRenderSample asks for a converter only when converterImage
    // exists, which SetMediaType makes for YUV formats alone.
    default: return nullptr;
  }
}

}  // namespace

MovieRendererFilter::MovieRendererFilter() : RendererBase(kMovieRendererClassId) {}

MovieRendererFilter::~MovieRendererFilter() {
  FreeMem(frameBuffer);
  FreeConverterImage(&converterImage);
}

HRESULT MovieRendererFilter::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return E_POINTER;
  if (mt->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
  if (mt->majortype != MEDIATYPE_Video) return E_FAIL;
  const int f = FormatOfSubtype(mt->subtype);
  if (f < 0) return E_FAIL;
  // Notes the last accepted type only. Samples are read by renderFormat, so further checks do not
  // disturb a running stream.
  format = f;
  return S_OK;
}

HRESULT MovieRendererFilter::SetMediaType(const AM_MEDIA_TYPE* mt) {
  // The layout is taken from the type being set, not from whatever was last checked.
  const VIDEOINFOHEADER* info = mt != nullptr ? VideoInfo(mt) : nullptr;
  const int f = info != nullptr ? FormatOfSubtype(mt->subtype) : -1;
  if (f < 0) return E_FAIL;
  const int64_t w = info->bmiHeader.biWidth;
  // A negative height marks rows stored top-down. Widening before the negation keeps the lowest
  // 32-bit value from overflowing.
  const int64_t h = info->bmiHeader.biHeight < 0 ? -int64_t{info->bmiHeader.biHeight} : info->bmiHeader.biHeight;
  // RGB24 rows are padded to 4 bytes: width 639 needs 1917, rounded up to 1920. The other formats
  // end up as 4 bytes a pixel.
  const int64_t p = f == MovieFrameRgb24 ? ((3 * w + 3) & ~int64_t{3}) : 4 * w;
  // Tested before any member changes, so a refused type leaves the earlier setup in place.
  if (w <= 0 || h <= 0 || p * h > kMaxFrameBytes) return E_FAIL;
  format = f;
  renderFormat = f;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  bottomUp = info->bmiHeader.biHeight >= 0 ? 1 : 0;
  pitch = static_cast<int32_t>(p);
  FreeConverterImage(&converterImage);
  if (f >= MovieFrameYV12) {
    // The converted image is copied row for row, whatever the sign of the height.
    bottomUp = 0;
    converterImage = static_cast<PixelImage*>(AllocMemZeroed(sizeof(PixelImage), __FILE__, __LINE__));
    if (converterImage == nullptr || CreateXrgb8PixelImage(width, height, converterImage) != 0) {
      FreeMem(converterImage);
      converterImage = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  FreeMem(frameBuffer);
  frameBuffer = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(p * h), __FILE__, __LINE__));
  // The new buffer holds no picture yet, so a frame still waiting from the old one is withdrawn.
  newFrame = 0;
  return frameBuffer != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MovieRendererFilter::DoRenderSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  // Samples that cannot be used are dropped with S_OK, so the stream goes on.
  if (frameBuffer == nullptr) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  // A sample shorter than one frame is skipped rather than read past its end.
  if (sample->GetActualDataLength() < SampleFrameBytes(renderFormat, width, height, pitch)) return S_OK;
  const uint8_t* source = data;
  int sourcePitch = pitch;
  if (converterImage != nullptr) {
    ConverterOf(renderFormat)(data, width, height, converterImage);
    source = converterImage->pixels;
    sourcePitch = converterImage->pitch;
  }
  for (int row = 0; row < height; ++row) {
    // Bottom-up rows are turned over: with height 480, source row 0 lands in row 479.
    const int to = bottomUp ? height - 1 - row : row;
    std::memcpy(frameBuffer + static_cast<size_t>(to) * pitch, source + static_cast<size_t>(row) * sourcePitch, pitch);
  }
  // Raised after the last row, so the flag stands for a fully copied frame.
  newFrame = 1;
  return S_OK;
}

MovieRendererFilter* CreateMovieRendererFilter(IUnknown*, HRESULT* result) {
  // Running out of memory gives a null pointer instead of an exception, and result is then left
  // untouched.
  auto* filter = new (std::nothrow) MovieRendererFilter;
  if (filter != nullptr && result != nullptr) *result = S_OK;
  return filter;
}

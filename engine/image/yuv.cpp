// YUV to XRGB8 in 15-bit fixed point; chroma products are computed once per chroma
// sample and shared by the pixels that use it. Each converter runs in passes (a pair of
// rows for the 4:2:0 layouts, one row otherwise): the layout's fast path takes the
// leading groups of a pass, the general rows below the rest.
#include "engine/image/yuv.h"

#include "engine/image/yuv_fast_paths.h"

namespace {

struct Chroma {
  int blue, green, red;  // chroma terms, already multiplied
};

inline Chroma MakeChroma(int u, int v) {
  const int cu = u - 128;
  const int cv = v - 128;
  return Chroma{cu * 58064, -cu * 11272 - cv * 23396, cv * 45940};
}

inline uint32_t Clamp(int value) {
  if (value < 0) return 0;
  if (value > 0x7F8000) return 255;
  return static_cast<uint32_t>(value) >> 15;
}

inline void PutPixel(uint8_t* p, int y, const Chroma& c) {
  const int luma = y << 15;
  p[0] = static_cast<uint8_t>(Clamp(luma + c.blue));
  p[1] = static_cast<uint8_t>(Clamp(luma + c.green));
  p[2] = static_cast<uint8_t>(Clamp(luma + c.red));
  p[3] = 255;
}

// General rows of a pass from pixel x on. Planar 4:2:0: one chroma sample per 2 x 2
// pixels, `Step` bytes between the samples of a chroma row.
template <int Step>
void Planar420Rows(const YuvRowJob& j, int x) {
  for (; x + 1 < j.width; x += 2) {
    const Chroma c = MakeChroma(j.u[(x / 2) * Step], j.v[(x / 2) * Step]);
    PutPixel(j.out[0] + x * 4, j.luma[0][x], c);
    PutPixel(j.out[0] + x * 4 + 4, j.luma[0][x + 1], c);
    PutPixel(j.out[1] + x * 4, j.luma[1][x], c);
    PutPixel(j.out[1] + x * 4 + 4, j.luma[1][x + 1], c);
  }
}

// NV11: one U, V pair per 4 x 1 pixels.
void Nv11Row(const YuvRowJob& j, int x) {
  for (; x + 3 < j.width; x += 4) {
    const Chroma c = MakeChroma(j.u[x / 2], j.v[x / 2]);
    for (int k = 0; k < 4; ++k) PutPixel(j.out[0] + (x + k) * 4, j.luma[0][x + k], c);
  }
}

// Packed 4:2:2: 4-byte groups with the byte positions of Y0, Y1, U and V.
template <int Y0, int Y1, int U, int V>
void PackedRow(const YuvRowJob& j, int x) {
  for (; x + 1 < j.width; x += 2) {
    const uint8_t* s = j.luma[0] + x * 2;
    const Chroma c = MakeChroma(s[U], s[V]);
    PutPixel(j.out[0] + x * 4, s[Y0], c);
    PutPixel(j.out[0] + x * 4 + 4, s[Y1], c);
  }
}

// Where each layout keeps its samples: rows per pass and the general rows.
struct LayoutRule {
  int rowsPerPass;
  void (*general)(const YuvRowJob&, int x);
};

LayoutRule RuleOf(YuvLayout layout) {
  switch (layout) {
    case YuvLayout::Yv12: return {2, Planar420Rows<1>};
    case YuvLayout::Nv12: return {2, Planar420Rows<2>};
    case YuvLayout::Nv11: return {1, Nv11Row};
    case YuvLayout::Yuy2: return {1, PackedRow<0, 2, 1, 3>};
    case YuvLayout::Uyvy: return {1, PackedRow<1, 3, 0, 2>};
    case YuvLayout::Yvyu: break;
  }
  return {1, PackedRow<0, 2, 3, 1>};
}

// The rows of the pass that starts at output row `row`.
YuvRowJob PassAt(YuvLayout layout, const unsigned char* frame, int width, int height, int row, PixelImage* out) {
  YuvRowJob j{};
  j.width = width;
  j.out[0] = out->pixels + int64_t{row} * out->pitch;
  const int64_t lumaSize = int64_t{width} * height;
  switch (layout) {
    case YuvLayout::Yv12: {
      const int64_t chromaRow = int64_t{row / 2} * (width / 2);
      j.v = frame + lumaSize + chromaRow;
      j.u = frame + lumaSize + int64_t{width / 2} * (height / 2) + chromaRow;
      break;
    }
    case YuvLayout::Nv12:
      j.u = frame + lumaSize + int64_t{row / 2} * (width / 2) * 2;
      j.v = j.u + 1;
      break;
    case YuvLayout::Nv11:
      j.u = frame + lumaSize + int64_t{row} * (width / 4) * 2;
      j.v = j.u + 1;
      break;
    default:  // packed: the row of groups, 2 bytes per pixel
      j.luma[0] = frame + int64_t{row} * width * 2;
      return j;
  }
  j.luma[0] = frame + int64_t{row} * width;
  j.luma[1] = j.luma[0] + width;
  j.out[1] = j.out[0] + out->pitch;
  return j;
}

int Convert(YuvLayout layout, const unsigned char* frame, int width, int height, PixelImage* out, SimdLevel level) {
  if (!CanRunSimd(level)) return -1;
  if (width <= 0 || height <= 0) return 0;  // nothing to convert
  const LayoutRule rule = RuleOf(layout);
  const YuvFastRows fast = FindYuvFastPath(layout, level);
  for (int row = 0; row + rule.rowsPerPass <= height; row += rule.rowsPerPass) {
    const YuvRowJob job = PassAt(layout, frame, width, height, row, out);
    rule.general(job, fast ? fast(job) : 0);
  }
  return 0;
}

}  // namespace

int ConvertYuvFrame(YuvLayout layout, const unsigned char* frame, int width, int height, PixelImage* out) {
  return Convert(layout, frame, width, height, out, WidestSimdLevel());
}

int ConvertYuvFrameWith(SimdLevel level, YuvLayout layout, const unsigned char* frame, int width, int height,
                        PixelImage* out) {
  return Convert(layout, frame, width, height, out, level);
}

int ConvertYuvFrameUnaccelerated(YuvLayout layout, const unsigned char* frame, int width, int height,
                                 PixelImage* out) {
  return Convert(layout, frame, width, height, out, SimdLevel::None);
}

int ConvertYV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Yv12, frame, width, height, out);
}

int ConvertNV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Nv12, frame, width, height, out);
}

int ConvertNV11ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Nv11, frame, width, height, out);
}

int ConvertYUY2ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Yuy2, frame, width, height, out);
}

int ConvertUYVYToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Uyvy, frame, width, height, out);
}

int ConvertYVYUToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertYuvFrame(YuvLayout::Yvyu, frame, width, height, out);
}

// YUV to XRGB8 in 15-bit fixed point; chroma products are computed once per chroma
// sample and shared by the pixels that use it.
#include "engine/image/yuv.h"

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

inline uint8_t* Row(PixelImage* out, int y) { return out->pixels + int64_t{y} * out->pitch; }

// Planar 4:2:0 layouts: `uPlane`/`vPlane` with `step` bytes between samples of a row and
// `chromaPitch` bytes between rows.
int ConvertPlanar420(const unsigned char* luma, const unsigned char* uPlane, const unsigned char* vPlane, int step,
                     int chromaPitch, int width, int height, PixelImage* out) {
  for (int row = 0; row + 1 < height; row += 2) {
    const unsigned char* y0 = luma + int64_t{row} * width;
    const unsigned char* y1 = y0 + width;
    const unsigned char* u = uPlane + int64_t{row / 2} * chromaPitch;
    const unsigned char* v = vPlane + int64_t{row / 2} * chromaPitch;
    uint8_t* o0 = Row(out, row);
    uint8_t* o1 = Row(out, row + 1);
    for (int x = 0; x + 1 < width; x += 2) {
      const Chroma c = MakeChroma(u[(x / 2) * step], v[(x / 2) * step]);
      PutPixel(o0 + x * 4, y0[x], c);
      PutPixel(o0 + x * 4 + 4, y0[x + 1], c);
      PutPixel(o1 + x * 4, y1[x], c);
      PutPixel(o1 + x * 4 + 4, y1[x + 1], c);
    }
  }
  return 0;
}

// Packed 4:2:2 layouts: 4-byte groups with the byte positions of Y0, Y1, U and V.
int ConvertPacked422(const unsigned char* frame, int y0i, int y1i, int ui, int vi, int width, int height,
                     PixelImage* out) {
  for (int row = 0; row < height; ++row) {
    const unsigned char* s = frame + int64_t{row} * width * 2;
    uint8_t* o = Row(out, row);
    for (int x = 0; x + 1 < width; x += 2, s += 4) {
      const Chroma c = MakeChroma(s[ui], s[vi]);
      PutPixel(o + x * 4, s[y0i], c);
      PutPixel(o + x * 4 + 4, s[y1i], c);
    }
  }
  return 0;
}

}  // namespace

int ConvertYV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  const int64_t lumaSize = int64_t{width} * height;
  const int64_t chromaSize = int64_t{width / 2} * (height / 2);
  const unsigned char* vPlane = frame + lumaSize;
  const unsigned char* uPlane = vPlane + chromaSize;
  return ConvertPlanar420(frame, uPlane, vPlane, 1, width / 2, width, height, out);
}

int ConvertNV12ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  const unsigned char* uv = frame + int64_t{width} * height;
  return ConvertPlanar420(frame, uv, uv + 1, 2, (width / 2) * 2, width, height, out);
}

int ConvertNV11ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  const unsigned char* uv = frame + int64_t{width} * height;
  const int pairs = width / 4;
  for (int row = 0; row < height; ++row) {
    const unsigned char* y = frame + int64_t{row} * width;
    const unsigned char* c = uv + int64_t{row} * pairs * 2;
    uint8_t* o = Row(out, row);
    for (int i = 0; i < pairs; ++i) {
      const Chroma ch = MakeChroma(c[i * 2], c[i * 2 + 1]);
      for (int k = 0; k < 4; ++k) PutPixel(o + (i * 4 + k) * 4, y[i * 4 + k], ch);
    }
  }
  return 0;
}

int ConvertYUY2ToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertPacked422(frame, 0, 2, 1, 3, width, height, out);
}

int ConvertUYVYToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertPacked422(frame, 1, 3, 0, 2, width, height, out);
}

int ConvertYVYUToPixelImage(const unsigned char* frame, int width, int height, PixelImage* out) {
  return ConvertPacked422(frame, 0, 2, 3, 1, width, height, out);
}

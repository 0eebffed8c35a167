// Mirror, half-turn, halving and scaling of pixel data.
#include "engine/image/pixel_transform.h"

#include <cstring>

#include "engine/image/pixel_convert.h"

namespace {

// Mirrors, turns, halves and scales pixels. Mirror and half-turn swap whole pixels in place, with
// the pixel size picked once per image and compiled into the loops, so channels never matter to
// them. Halving works on 16-bit and 32-bit codes and averages each channel under its own mask.
// Scaling steps through the source in 16.16 fixed point and goes through the single-pixel
// accessors, which lets source and destination differ in format.
template <int Bytes>
inline void SwapPixels(uint8_t* a, uint8_t* b) {
  uint8_t t[Bytes];
  std::memcpy(t, a, Bytes);
  std::memcpy(a, b, Bytes);
  std::memcpy(b, t, Bytes);
}

template <int Bytes>
void MirrorRow(uint8_t* row, int width) {
  // Stops at the middle, since going on would swap the pairs back. With width 5 it swaps 0 with 4
  // and 1 with 3, and pixel 2 stays.
  for (int j = 0; j < width / 2; ++j) SwapPixels<Bytes>(row + j * Bytes, row + (width - 1 - j) * Bytes);
}

template <int Bytes>
void MirrorRows(PixelImage* image) {
  for (int y = 0; y < image->height; ++y) MirrorRow<Bytes>(image->pixels + int64_t{y} * image->pitch, image->width);
}

template <int Bytes>
void TurnRows(PixelImage* image) {
  const int w = image->width;
  const int h = image->height;
  // Each swap moves two pixels to their final places: row i, column j trades with row h - 1 - i,
  // column w - 1 - j. Hence only half the rows are visited.
  for (int i = 0; i < h / 2; ++i) {
    uint8_t* top = image->pixels + int64_t{i} * image->pitch;
    uint8_t* bottom = image->pixels + int64_t{h - 1 - i} * image->pitch;
    for (int j = 0; j < w; ++j) SwapPixels<Bytes>(top + j * Bytes, bottom + (w - 1 - j) * Bytes);
  }
  // The middle row of an odd height is its own partner, so it is mirrored within itself; the
  // full-width swap above would undo its own work.
  if (h % 2 == 1) MirrorRow<Bytes>(image->pixels + int64_t{h / 2} * image->pitch, w);
}

// Returns false, with the image untouched, for a pixel size other than 1 to 4 bytes.
template <template <int> class Op>
bool DispatchBytes(PixelImage* image) {
  switch (image->format.bytesPerPixel) {
    case 1:
      Op<1>::Run(image);
      return true;
    case 2:
      Op<2>::Run(image);
      return true;
    case 3:
      Op<3>::Run(image);
      return true;
    case 4:
      Op<4>::Run(image);
      return true;
    default:
      return false;
  }
}

// A struct around the function, because a function template cannot be passed as the Op parameter
// of DispatchBytes.
template <int Bytes>
struct MirrorOp {
  static void Run(PixelImage* image) { MirrorRows<Bytes>(image); }
};
template <int Bytes>
struct TurnOp {
  static void Run(PixelImage* image) { TurnRows<Bytes>(image); }
};

template <typename T>
inline uint32_t Load(const uint8_t* p) {
  T v;
  // Copied rather than read through a cast pointer, so a pixel need not be aligned to its size.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <typename T>
inline void Store(uint8_t* p, uint32_t v) {
  T t = static_cast<T>(v);
  std::memcpy(p, &t, sizeof(T));
}

// Averages 1, 2 or 4 pixels channel by channel; bits outside the channels become 0.
struct ChannelAverager {
  uint32_t masks[4];
  int shifts[4];
  uint32_t Average(const uint32_t* px, int count, int shift) const {
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) {
      if (masks[c] == 0) continue;
      uint32_t sum = 0;
      // Each channel is summed apart from the others, so no carry runs into a neighbour. The
      // average rounds down: 31, 31, 30 and 30 sum to 122, and 122 >> 2 = 30.
      for (int i = 0; i < count; ++i) sum += (px[i] & masks[c]) >> shifts[c];
      out |= ((sum >> shift) << shifts[c]) & masks[c];
    }
    return out;
  }
};

template <typename T>
void HalveTyped(const ColorFormat& f, uint8_t* dest, int destPitch, const uint8_t* src, int srcPitch, int width,
                int height) {
  const ChannelAverager avg{{f.redMask, f.greenMask, f.blueMask, f.alphaMask},
                            {f.redShift, f.greenShift, f.blueShift, f.alphaShift}};
  // A side of length 1 stays 1 and only the other is halved. A 1 x 4 source gives 1 x 2, each
  // pixel the mean of two, so count is 2 and shift is 1.
  const int stepX = width == 1 ? 1 : 2;
  const int stepY = height == 1 ? 1 : 2;
  const int outW = width == 1 ? 1 : width / 2;
  const int outH = height == 1 ? 1 : height / 2;
  const int count = stepX * stepY;
  const int shift = count == 4 ? 2 : (count == 2 ? 1 : 0);
  constexpr int B = sizeof(T);
  for (int y = 0; y < outH; ++y) {
    const uint8_t* s0 = src + int64_t{y * stepY} * srcPitch;
    const uint8_t* s1 = s0 + (stepY == 2 ? srcPitch : 0);
    uint8_t* d = dest + int64_t{y} * destPitch;
    for (int x = 0; x < outW; ++x) {
      const int sx = x * stepX * B;
      uint32_t px[4];
      int n = 0;
      px[n++] = Load<T>(s0 + sx);
      if (stepX == 2) px[n++] = Load<T>(s0 + sx + B);
      if (stepY == 2) {
        px[n++] = Load<T>(s1 + sx);
        if (stepX == 2) px[n++] = Load<T>(s1 + sx + B);
      }
      // A 1 x 1 source is copied as it stands, which keeps the bits outside the channels that
      // Average would clear.
      Store<T>(d + x * B, count == 1 ? px[0] : avg.Average(px, count, shift));
    }
  }
}

struct Rgba {
  int r, g, b, a;
};

// Holds the position at the last column and row, since bilinear sampling asks for one pixel
// beyond. Only the upper end is held; callers pass coordinates from 0 up. If the read fails, the
// result is opaque black.
Rgba ReadClamped(PixelImage* image, int x, int y) {
  if (x >= image->width) x = image->width - 1;
  if (y >= image->height) y = image->height - 1;
  Rgba c{0, 0, 0, 255};
  GetPixelImagePixel(image, x, y, &c.r, &c.g, &c.b, &c.a);
  return c;
}

// x2 and y2 are exclusive, and an empty rectangle counts as outside.
bool RectInside(int x1, int y1, int x2, int y2, const PixelImage* image) {
  return x1 < x2 && y1 < y2 && x1 >= 0 && x1 < image->width && y1 >= 0 && y1 < image->height && x2 > 0 &&
         x2 <= image->width && y2 > 0 && y2 <= image->height;
}

}  // namespace

int MirrorPixelImage(PixelImage* image) {
  if (image->width == 0 || image->height == 0) return -1;
  if (image->format.storageKind != StoragePlain || !image->pixels) return 0;
  DispatchBytes<MirrorOp>(image);
  // The file's own smaller levels follow level 0, each packed at its width: mirrored too,
  // or a graphic drawn small would show the picture unmirrored.
  if (image->mipCount < 2 || image->width < 0 || image->height < 0) return 0;
  const int64_t bytes = image->format.bytesPerPixel;
  // Level 1 begins after level 0 including its row padding. For 8 x 8 pixels of 4 bytes without
  // padding, level 1 starts at byte 256 and level 2 at 256 + 64 = 320.
  uint8_t* next = image->pixels + int64_t{image->pitch} * image->height;
  int w = image->width, h = image->height;
  for (int i = 1; i < image->mipCount && i < 32; ++i) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    // A temporary view into the same block: it owns nothing and must not be freed.
    PixelImage level = *image;
    level.width = w, level.height = h, level.pitch = int(w * bytes), level.pixels = next, level.mipCount = 0;
    DispatchBytes<MirrorOp>(&level);
    next += w * bytes * h;
  }
  return 0;
}

int TurnPixelImage180(PixelImage* image) {
  if (image->format.storageKind != StoragePlain) return -1;
  if (image->pixels && image->width > 0 && image->height > 0) DispatchBytes<TurnOp>(image);
  return 0;
}

// width and height measure the source; the destination receives half of each. Positions are in
// pixels of the shared format.
int HalvePixels(const ColorFormat* format, void* dest, int destPitch, const void* src, int srcPitch, int destX,
                int destY, int srcX, int srcY, int width, int height) {
  // An odd side would leave a column or row without a partner, so only 1 is accepted among odd
  // sizes.
  if ((width % 2 != 0 && width != 1) || (height % 2 != 0 && height != 1)) return -1;
  if (width <= 0 || height <= 0) return -1;
  const int bytes = format->bytesPerPixel;
  auto* d = static_cast<uint8_t*>(dest) + int64_t{destY} * destPitch + int64_t{destX} * bytes;
  auto* s = static_cast<const uint8_t*>(src) + int64_t{srcY} * srcPitch + int64_t{srcX} * bytes;
  if (format->bitDepth == 16 && bytes == 2) HalveTyped<uint16_t>(*format, d, destPitch, s, srcPitch, width, height);
  if (format->bitDepth == 32 && bytes == 4) HalveTyped<uint32_t>(*format, d, destPitch, s, srcPitch, width, height);
  return 0;
}

int ScalePixelImageRect(int srcX1, int srcY1, int srcX2, int srcY2, PixelImage* src, int destX1, int destY1, int destX2,
                        int destY2, PixelImage* dest, int filter) {
  if (!RectInside(srcX1, srcY1, srcX2, srcY2, src) || !RectInside(destX1, destY1, destX2, destY2, dest)) return -1;
  const int srcW = srcX2 - srcX1;
  const int srcH = srcY2 - srcY1;
  const int destW = destX2 - destX1;
  const int destH = destY2 - destY1;
  if (srcW == destW && srcH == destH) {
    return CopyPixelImageRect(srcX1, srcY1, srcW, srcH, destX1, destY1, src, dest);
  }
  // Source pixels per destination pixel, rounded down so that the last sample stays inside the
  // source rectangle. From 3 to 2 pixels the step is 1.5 and reads columns 0 and 1; from 2 to 4 it
  // is 0.5 and reads 0, 0, 1, 1.
  const uint32_t stepX =
      static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(srcW)} << 16) / static_cast<uint32_t>(destW));
  const uint32_t stepY =
      static_cast<uint32_t>((uint64_t{static_cast<uint32_t>(srcH)} << 16) / static_cast<uint32_t>(destH));
  uint64_t sy = uint64_t{static_cast<uint32_t>(srcY1)} << 16;
  for (int dy = destY1; dy < destY2; ++dy, sy += stepY) {
    uint64_t sx = uint64_t{static_cast<uint32_t>(srcX1)} << 16;
    for (int dx = destX1; dx < destX2; ++dx, sx += stepX) {
      const int ix = static_cast<int>(sx >> 16);
      const int iy = static_cast<int>(sy >> 16);
      Rgba out;
      if (filter != 1) {
        out = ReadClamped(src, ix, iy);
      } else {
        const uint64_t fx = sx & 0xFFFF;
        const uint64_t fy = sy & 0xFFFF;
        // The four weights add up to less than 0x10000, so a mixed channel never exceeds its
        // largest input. Halfway between 0 and 200 in a row, w10 is 32767 and the result is 200 *
        // 32767 >> 16 = 99.
        const uint64_t w00 = ((0xFFFF - fx) * (0xFFFF - fy)) >> 16;
        const uint64_t w10 = (fx * (0xFFFF - fy)) >> 16;
        const uint64_t w01 = ((0xFFFF - fx) * fy) >> 16;
        const uint64_t w11 = (fx * fy) >> 16;
        const Rgba p00 = ReadClamped(src, ix, iy);
        // Neighbours are limited by the image's edge, not the source rectangle's, so pixels just
        // outside the rectangle can blend in.
        const Rgba p10 = ReadClamped(src, ix + 1, iy);
        const Rgba p01 = ReadClamped(src, ix, iy + 1);
        const Rgba p11 = ReadClamped(src, ix + 1, iy + 1);
        auto mix = [&](int Rgba::*c) {
          return static_cast<int>((p00.*c * w00 + p10.*c * w10 + p01.*c * w01 + p11.*c * w11) >> 16);
        };
        out = Rgba{mix(&Rgba::r), mix(&Rgba::g), mix(&Rgba::b), mix(&Rgba::a)};
      }
      SetPixelImagePixel(dest, dx, dy, out.r, out.g, out.b, out.a);
    }
  }
  return 0;
}

/*
 * Fills a 32-bit DIB from a screen image in one of three ways: per-pixel alpha, colour key turned
 * into alpha, or plain colour with the key left in. FillLayeredPixels picks the way and steps past
 * the frame rows, so the helpers see only image rows. Images whose masks match a known layout are
 * read directly; others are first converted into the DIB and then reworked in place.
 * MapCursorToImage is separate arithmetic that shares no state with the filling.
 */
#include "engine/system/layered_pixels.h"

#include "engine/image/pixel_convert.h"

namespace {
uint32_t* Row(uint32_t* dib, int pitch, int y) { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dib) + static_cast<int64_t>(pitch) * y); }

// Shifting by 8 stands in for dividing by 255, so results round down: 255 at alpha 128 gives 127,
// and at alpha 255 it would give 254.
uint32_t Premultiply(uint32_t p) {
  uint32_t a = p >> 24;
  uint32_t r = (((p >> 16) & 0xFF) * a) >> 8, g = (((p >> 8) & 0xFF) * a) >> 8, b = ((p & 0xFF) * a) >> 8;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

bool HasMasks(const ColorFormat& f, int bits, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return f.storageKind == StoragePlain && f.bitDepth == bits && f.alphaMask == a && f.redMask == r &&
         f.greenMask == g && f.blueMask == b;
}

void ConvertInto(const PixelImage& image, uint32_t* rows, int pitch, bool withAlpha) {
  ColorFormat format{};
  if (withAlpha) {
    SetArgb8ColorFormat(&format);
  } else {
    SetXrgb8ColorFormat(&format);
  }
  RECT all{0, 0, image.width, image.height};
  ConvertPixelRectWith(rows, pitch, &format, image.pixels, image.pitch, &image.format, nullptr, 0, nullptr, 0, 0,
                       &all, ConvertOptions{});
}

void FillPerPixelAlpha(const PixelImage& image, uint32_t* rows, int pitch, const LayeredFill& fill) {
  bool argb = HasMasks(image.format, 32, 0xFF000000u, 0xFF0000u, 0xFF00u, 0xFFu);
  // After this conversion the loop reads and writes the same row, which works because each pixel
  // depends only on itself.
  if (!argb) ConvertInto(image, rows, pitch, true);
  for (int y = 0; y < image.height; ++y) {
    const uint32_t* src = argb ? reinterpret_cast<const uint32_t*>(image.pixels + static_cast<int64_t>(image.pitch) * y) : Row(rows, pitch, y);
    uint32_t* out = Row(rows, pitch, y);
    for (int x = 0; x < image.width; ++x) {
      uint32_t p = src[x];
      uint32_t alpha = p >> 24;
      if (alpha == 0 || (argb && (p & 0xFFFFFF) == fill.transparentRgb)) {
        out[x] = 0;
      } else if (fill.premultiplied || alpha == 255) {
        out[x] = p;
      } else {
        out[x] = Premultiply(p);
      }
    }
  }
}

void FillKeyedVista(const PixelImage& image, uint32_t* rows, int pitch, uint32_t key) {
  const ColorFormat& f = image.format;
  if (HasMasks(f, 32, 0, 0xFF0000u, 0xFF00u, 0xFFu)) {
    for (int y = 0; y < image.height; ++y) {
      const uint32_t* src = reinterpret_cast<const uint32_t*>(image.pixels + static_cast<int64_t>(image.pitch) * y);
      uint32_t* out = Row(rows, pitch, y);
      for (int x = 0; x < image.width; ++x) out[x] = (src[x] & 0xFFFFFF) == key ? 0 : (src[x] | 0xFF000000u);
    }
    return;
  }
  if (HasMasks(f, 16, 0, 0xF800u, 0x7E0u, 0x1Fu)) {
    // The key is cut to 5-6-5 bits, so 0xFF8040 becomes 0xFC08 and each image colour sharing those
    // bits turns transparent.
    const uint16_t key565 = static_cast<uint16_t>(((key >> 19) & 0x1F) << 11 | ((key >> 10) & 0x3F) << 5 | ((key >> 3) & 0x1F));
    for (int y = 0; y < image.height; ++y) {
      const uint16_t* src = reinterpret_cast<const uint16_t*>(image.pixels + static_cast<int64_t>(image.pitch) * y);
      uint32_t* out = Row(rows, pitch, y);
      for (int x = 0; x < image.width; ++x) {
        uint32_t p = src[x];
        // Channels move up with their low bits left zero: 0xFFFF becomes 0xFFF8FCF8.
        out[x] = p == key565 ? 0
                             : (0xFF000000u | ((p & 0xF800u) << 8) | ((p & 0x7E0u) << 5) | ((p & 0x1Fu) << 3));
      }
    }
    return;
  }
  ConvertInto(image, rows, pitch, true);
  for (int y = 0; y < image.height; ++y) {
    uint32_t* out = Row(rows, pitch, y);
    for (int x = 0; x < image.width; ++x) out[x] = (out[x] & 0xFFFFFF) == key ? 0 : (out[x] | 0xFF000000u);
  }
}
}  // namespace

void FillLayeredPixels(const PixelImage& image, uint32_t* dib, int pitch, int frameRows, const LayeredFill& fill) {
  uint32_t* rows = Row(dib, pitch, frameRows);
  if (fill.perPixelAlpha) {
    FillPerPixelAlpha(image, rows, pitch, fill);
  } else if (fill.vistaOrLater) {
    FillKeyedVista(image, rows, pitch, fill.transparentRgb);
  } else {
    // Key-coloured image pixels also keep their colour in this branch; nothing is zeroed.
    for (int y = 0; y < frameRows; ++y) {
      uint32_t* out = Row(dib, pitch, y);
      for (int x = 0; x < image.width; ++x) out[x] = fill.transparentRgb;
    }
    ConvertInto(image, rows, pitch, false);
  }
}

void MapCursorToImage(const CursorMapping& map, int screenX, int screenY, int* x, int* y) {
  double px = screenX - map.originX;
  double py = screenY - map.originY - map.toolbarHeight;
  // A scale of zero or less counts as 1. With originX 100 and scaleX 2, screenX 305 gives 102.
  if (x) *x = static_cast<int>(px / (map.scaleX > 0 ? map.scaleX : 1.0));
  if (y) *y = static_cast<int>(py / (map.scaleY > 0 ? map.scaleY : 1.0));
}

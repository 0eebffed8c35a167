// Pixel-format side of MEMIMG storage: the shared colour-format descriptors and the
// conversions through the image layer.
#include <cstring>

#include "engine/image/pixel_convert.h"
#include "engine/image/pixel_image.h"
#include "engine/softrender/memimg.h"
#include "engine/system/strings.h"

namespace {

// One descriptor per (format, alpha, paletted), built on its first request and kept
// for the life of the process.
ColorFormat SharedFormats[4][2][2];
// Tells a finished descriptor from one that is still zero; set last, after the masks are in place.
bool SharedFormatBuilt[4][2][2];

// The four channels share one mask over the whole pixel, so the single value can be read as red,
// green, blue or alpha.
void BuildOneChannel(ColorFormat* f, int bits) {
  std::memset(f, 0, sizeof(*f));
  const uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
  f->bitDepth = uint16_t(bits);
  f->bytesPerPixel = uint16_t(bits / 8);
  f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = uint8_t(bits);
  f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
  f->spareMask = 0;
  f->storageKind = StoragePlain;
}

// Takes 64-bit values so that a position plus a size near the int limit cannot wrap and pass.
// Touching the far edge is allowed, and so is an empty rectangle.
bool InsideImage(int64_t x, int64_t y, int64_t width, int64_t height, int imageWidth, int imageHeight) {
  return x >= 0 && y >= 0 && width >= 0 && height >= 0 && x + width <= imageWidth && y + height <= imageHeight;
}

}  // namespace

// The result points into static storage: callers share it and must not free it. Null is returned
// for an unknown format.
const ColorFormat* GetMemImgColorFormat(int format, int alpha, int paletted) {
  if (format < 0 || format > 3) return nullptr;
  if (format >= MemImgFormat_Byte) alpha = paletted = 0;
  alpha = alpha ? 1 : 0;
  paletted = paletted ? 1 : 0;
  ColorFormat* f = &SharedFormats[format][alpha][paletted];
  if (SharedFormatBuilt[format][alpha][paletted]) return f;
  std::memset(f, 0, sizeof(*f));
  // Paletted pixels are 8 bits deep, yet the descriptor keeps the masks of its colour format.
  // R5G6B5 is 16 bits deep, or 32 with alpha.
  const int depth = paletted ? 8 : (format == MemImgFormat_R5G6B5 && !alpha ? 16 : 32);
  switch (format) {
    case MemImgFormat_R5G6B5:
      // Alpha sits in bits 16 to 23, the third byte in little-endian memory, where the run table
      // and premultiplied builders read it.
      SetColorFormatFromMasks(f, depth, 0xF800, 0x07E0, 0x001F, alpha ? 0x00FF0000u : 0);
      break;
    case MemImgFormat_XRGB8:
      SetColorFormatFromMasks(f, depth, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, alpha ? 0xFF000000u : 0);
      break;
    case MemImgFormat_Byte: BuildOneChannel(f, 8); break;
    default: BuildOneChannel(f, 16); break;
  }
  SharedFormatBuilt[format][alpha][paletted] = true;
  return f;
}

int FillMemImgFromPixelImage(const PixelImage* source, const PixelImage* alphaSource, MEMIMG* image,
                             int sourceX, int sourceY, int width, int height, int destX, int destY,
                             int useColorKey) {
  if (!source || !source->pixels || !IsMemImgValid(image) || !image->base->colorFormat) return -1;
  // The converter does not clip: a rectangle outside either image is refused here.
  if (!InsideImage(sourceX, sourceY, width, height, source->width, source->height) ||
      !InsideImage(destX, destY, width, height, image->width, image->height))
    return -1;
  // The alpha picture is read through the same rectangle as the colours, so it must cover the same
  // coordinates.
  if (alphaSource && (!alphaSource->pixels ||
                      !InsideImage(sourceX, sourceY, width, height, alphaSource->width, alphaSource->height)))
    return -1;
  MemImgBase* base = image->base;
  // The int sums cannot overflow here, as the checks above have bounded them by the source's size.
  const RECT rect{sourceX, sourceY, sourceX + width, sourceY + height};
  // One-channel images take their values from the source alone: the alpha picture and the colour
  // key are not used, and the converter's result is replaced by 0.
  if (base->format == MemImgFormat_Byte || base->format == MemImgFormat_Word) {
    ConvertOptions alphaOnly;
    alphaOnly.alphaOnly = 1;
    alphaOnly.redAsAlpha = 1;
    ConvertPixelRectWith(image->pixels, base->pitch, base->colorFormat, source->pixels, source->pitch,
                         &source->format, nullptr, 0, nullptr, destX, destY, &rect, alphaOnly);
    return 0;
  }
  ConvertOptions keyed;
  keyed.keyToAlpha = useColorKey ? 1 : 0;
  keyed.key = base->colorKey;
  int result;
  if (alphaSource) {
    result = ConvertPixelRectWith(image->pixels, base->pitch, base->colorFormat, source->pixels, source->pitch,
                                  &source->format, alphaSource->pixels, alphaSource->pitch, &alphaSource->format,
                                  destX, destY, &rect, keyed);
    if (result < 0) return result;
  } else {
    result = ConvertPixelRectWith(image->pixels, base->pitch, base->colorFormat, source->pixels, source->pitch,
                                  &source->format, nullptr, 0, nullptr, destX, destY, &rect, keyed);
    if (result < 0) return result;
    // The result is taken as the highest index in use, so 15 means 16 colours.
    if (base->paletted) base->colorsUsed = result + 1;
  }
  if (base->paletted && base->paletteBlock) {
    // The loops below read 256 entries whatever colorsUsed says, so the source of a paletted image
    // must carry a full palette.
    const PaletteEntry* pal = source->format.palette;
    size_t bytes;
    if (base->format == MemImgFormat_R5G6B5) {
      for (int i = 0; i < 256; ++i) {
        // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 8 become 31, 32 and 1, packed as
        // 0xFC01.
        const uint16_t v = uint16_t((pal[i].red >> 3) << 11 | (pal[i].green >> 2) << 5 | pal[i].blue >> 3);
        std::memcpy(base->paletteBlock + 2 * i, &v, 2);
      }
      bytes = 512;
    } else {
      for (int i = 0; i < 256; ++i) {
        const uint32_t v = uint32_t(pal[i].red) << 16 | uint32_t(pal[i].green) << 8 | pal[i].blue;
        std::memcpy(base->paletteBlock + 4 * i, &v, 4);
      }
      bytes = 1024;
    }
    // The copy starts at byte 1024 for both entry sizes, so with 2-byte entries only the first 512
    // bytes of each half are filled.
    CopyBytes(base->paletteCopy, base->paletteBlock, bytes);
  }
  // The pixels have changed, so both derived blocks are stale. This comes before the early return:
  // a partial fill leaves them marked invalid until a full-size fill rebuilds them.
  base->premultipliedValid = 0;
  base->runTableValid = 0;
  // Full size means the size of this record, which may itself be a view. Without a run table the
  // premultiplied copy is not rebuilt either.
  if (width != image->width || height != image->height || !base->runTable) return result;
  if (base->alpha && base->premultipliedBlock) BuildMemImgPremultiplied(image);
  BuildMemImgRunTable(image);
  return result;
}

// Converts between the two images' formats as it copies, with default options and no alpha
// picture. Returns -1 when refused, otherwise the converter's result.
int CopyMemImgRect(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int destX, int destY) {
  if (!IsMemImgValid(dest) || !IsMemImgValid(source)) return -1;
  if (!dest->base->colorFormat || !source->base->colorFormat) return -1;
  const RECT r = sourceRect ? *sourceRect : RECT{0, 0, source->width, source->height};
  const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
  // The converter does not clip, and takes the sides in int: empty rectangles and those
  // reaching outside either image are refused, their sides measured in 64 bits.
  if (w <= 0 || h <= 0) return -1;
  if (!InsideImage(r.left, r.top, w, h, source->width, source->height) ||
      !InsideImage(destX, destY, w, h, dest->width, dest->height))
    return -1;
  return ConvertPixelRectWith(dest->pixels, dest->base->pitch, dest->base->colorFormat, source->pixels,
                              source->base->pitch, source->base->colorFormat, nullptr, 0, nullptr, destX, destY, &r,
                              ConvertOptions{});
}

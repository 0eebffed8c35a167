// The pixels of a layered window: a 32-bit top-down DIB whose first rows cover the
// window frame and whose rest shows the screen image, with the colour-key colour (and,
// with per-pixel alpha, alpha 0) made fully transparent.
#pragma once
#include <cstdint>

#include "engine/image/pixel_image.h"

struct LayeredFill {
  uint32_t transparentRgb;  // r << 16 | g << 8 | b
  int perPixelAlpha;
  int premultiplied;
  int vistaOrLater;  // before Vista the frame rows take the key colour and no alpha is used
};

// dib: the DIB's first row; frameRows: rows above the image; pitch in bytes.
void FillLayeredPixels(const PixelImage& image, uint32_t* dib, int pitch, int frameRows, const LayeredFill& fill);

// The cursor in screen-image pixels in window mode: client origin and toolbar strip
// taken off, divided by the window scale and truncated toward zero.
struct CursorMapping {
  int originX, originY;
  int toolbarHeight;
  double scaleX, scaleY;
};
void MapCursorToImage(const CursorMapping& map, int screenX, int screenY, int* x, int* y);

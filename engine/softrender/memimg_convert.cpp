// Pixel-format side of MEMIMG storage: the shared colour-format descriptors and the
// conversions through the image layer.
#include "engine/softrender/memimg.h"

const ColorFormat* GetMemImgColorFormat(int format, int alpha, int paletted) {
  (void)format;
  (void)alpha;
  (void)paletted;
  return nullptr;
}

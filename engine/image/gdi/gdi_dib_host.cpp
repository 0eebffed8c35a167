// Native tree: there is no GDI, so DIBs the engine cannot decode itself and GDI bitmaps
// are refused.
#include "engine/image/gdi/gdi_dib.h"

int ConvertDibWithGdi(const BITMAPINFO*, size_t, const void*, PixelImage*) { return -1; }
int ViewGdiBitmap(void*, const ColorFormat*, PixelImage*) { return -1; }

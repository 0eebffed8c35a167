// The narrow boundary between the font code and the system's font rasteriser (GDI in
// the Windows build, synthetic glyphs in the host build). Plain data only.
#pragma once
#include <cstdint>

// What the font code reads of a created font.
struct FontBackendMetrics {
  int height;  // cell height including internal leading
  int ascent;
  int internalLeading, externalLeading;
  int maxCharWidth;
};

// One glyph's box and pen step.
struct FontBackendGlyph {
  int blackBoxX, blackBoxY;
  int originX, originY;  // glyph box's top-left relative to the pen on the baseline (y up)
  int cellIncX;
};

constexpr int kGlyphFormatBitmap = 1;  // 1-bit rows, most significant bit first, rows 4-byte aligned
constexpr int kGlyphFormatGray4 = 5;   // one byte per pixel, levels 0..16, rows 4-byte aligned

// A font object, or null. `face` null asks for the system default face.
void* FontBackendCreate(const char* face, int height, int weight, int italic, int charset);
void FontBackendDelete(void* font);

// A drawing context with `font` selected; null when none can be made. The metrics are
// read into `metrics` when it is not null. `selectFailed` tells the two failures apart.
void* FontBackendOpen(void* font, FontBackendMetrics* metrics, int* selectFailed);
void FontBackendClose(void* context);

// Size in bytes of the glyph bitmap of `code` in `format` (0 for an empty glyph), or -1.
int FontBackendGlyphSize(void* context, unsigned code, int format, FontBackendGlyph* glyph);
// Fetches the bitmap into `buffer` (`size` bytes); -1 on failure.
int FontBackendGlyphFetch(void* context, unsigned code, int format, FontBackendGlyph* glyph, void* buffer, int size);

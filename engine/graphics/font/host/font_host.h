// Host stand-in for the system font rasteriser: synthetic fonts and glyphs, so the
// glyph cache, layout and drawing are testable without Windows. Tests steer it here.
#pragma once

struct FontHostControls {
  int failCreates;          // the next n font creations fail
  int noLeading;            // 1: fonts report no internal leading
  int fullLeading;          // 1: fonts report internal leading as tall as the cell
  unsigned failGlyphCode;   // glyph queries for this code fail (0: none)
  int createCalls;          // font creations asked for (counted)
  int glyphFetches;         // bitmaps fetched (counted)
};
FontHostControls& FontHost();

// The synthetic font of a requested height.
int FontHostCellHeight(int height);
int FontHostInternalLeading(int height);
int FontHostAscent(int height);
int FontHostMaxCharWidth(int height);
// The synthetic glyph of a code: box, origin, advance, and its pixels (a bit 0/1 for
// the bitmap format, a level 0..16 for the grey one).
void FontHostGlyphBox(unsigned code, int height, int* width, int* boxHeight, int* originX, int* originY, int* advance);
int FontHostGlyphPixel(unsigned code, int format, int i, int j);

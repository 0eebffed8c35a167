// Fonts: the font table, the record behind a FontHandle with its glyph cache, the
// default font's settings, and the operations of the font and text layer.
#pragma once
#include <cstdint>

#include "engine/image/pixel_image.h"
#include "engine/korvex.h"
#include "engine/system/platform_types.h"

struct MEMIMG;

constexpr int kMaxFonts = 40;
constexpr int kFontHandleType = 4;
constexpr int kMaxGlyphSlots = 2024;
constexpr int kGlyphCodeCount = 65536;
constexpr int kFontCheckLimit = 2047;

// FontType bits.
constexpr int kFontEdge = 1;
constexpr int kFontAntialias = 2;

struct GlyphCodeEntry;

// One cell of the glyph cache.
struct GlyphCacheSlot {
  uint8_t inUse;
  int16_t xOffset;   // pen to glyph box
  int16_t yOffset;   // line top to glyph box
  int16_t advance;   // cell increment + 2 x edge
  int index;         // own number; -1 in the entry after the last usable slot
  int16_t width;     // box width + 2 x edge (0 for a space)
  int16_t height;    // box height + 2 x edge (0 for a space)
  GlyphCodeEntry* codeEntry;
};

struct GlyphCodeEntry {
  int cached;
  GlyphCacheSlot* slot;
};

// One character of a split string: first byte, second byte (0 for a one-byte one), 0.
struct FontCharItem {
  uint8_t bytes[3];
};
static_assert(sizeof(FontCharItem) == 3, "three-byte character item");

inline unsigned CharItemKey(const FontCharItem& item) { return item.bytes[0] | unsigned{item.bytes[1]} << 8; }
// The space and the full-width space of code page 932: an advance, never a bitmap.
inline bool IsSpaceItem(const FontCharItem& item) {
  return item.bytes[0] == 0x20 || (item.bytes[0] == 0x81 && item.bytes[1] == 0x40);
}
// Strings up to this many bytes are split into shared static buffers.
constexpr int kStaticTextBytes = 256;

struct FontRecord {
  int check;  // 0 while a failed creation is torn down
  int* deletedFlag;
  GlyphCacheSlot slots[kMaxGlyphSlots + 1];
  GlyphCodeEntry codes[kGlyphCodeCount];
  int nextSlot;
  int slotCount;
  uint8_t* memBitmap;  // memory mode
  int memPitch;
  int memDepth;  // 1 or 8 bits
  char face[256];
  int thickness;
  int size;
  int height;
  int leadingGrowth;
  int italic;
  int spacing;
  int cellSize;
  void* gdiFont;
  int type;
  int charset;
  int edgeSize;
  int cacheWidth;
  int cacheHeight;
  int cellsPerColumn;
  int cacheGraphic;
  int edgeGraphic;
  int recreateCache;  // also the cache graphic's deleted flag: its value is then stale
  int edgeDeleted;    // the edge graphic's deleted flag
  PixelImage cacheImage;
  int textureMode;
};

struct DefaultFontSettings {
  FontRecord* table[kMaxFonts];
  int checkCounter;
  int textureCacheOff;
  int cacheCharCount;
  int defaultFont;
  char face[128];
  int size;
  int thickness;
  int type;
  int charset;
  int edgeSize;
  int italic;
  int spacing;
};
DefaultFontSettings& FontSettings();

// ---- handles and creation ----
FontRecord* GetFontRecord(int font);
int IsFontHandleValid(int font);
int GetFontHandleInfo(char* face, int* size, int* thickness, int font);
int RegisterFontDeletedFlag(int font, int* flag);
int GetDefaultFont();
int SyncDefaultFont();
int ReinitFontSystem();
// Every font again in its slot (device restore); -1 when one came back without its cache
// texture on the device, or not at all.
int RecreateAllFonts();
int StartFontSystem();
int EndFontSystem();

// ---- glyph cache and text ----
// Cell position of a slot in the cache (texture mode adds the one-pixel border).
void GlyphCellPosition(const FontRecord* font, int slot, int* x, int* y);
int ResetFontGlyphCache(int font);
int CreateFontCacheGraphic(int font);
// Deletes the font's cache and edge graphics that still live, and forgets both values.
void DeleteFontCacheGraphics(FontRecord* r);
// The slot of the last character cached; null for a bad handle or when the back-end
// gave none of the glyphs.
GlyphCacheSlot* RenderGlyphsIntoCache(int font, int count, const FontCharItem* items);
int CacheTextGlyphs(int font, const char* text, int length, FontCharItem* items, int* itemCount);
int RenderFontText(int draw, int x, int y, int scaleFlag, double scaleX, double scaleY, const char* text,
                   uint32_t color, MEMIMG* target, const RECT* clip, int transparent, int font, uint32_t edgeColor,
                   int length, int vertical, int* size);
int DrawTextFromCacheTexture(int font, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                             int vertical);
int DrawTextFromCacheMemory(int font, int x, int y, const char* text, uint32_t color, uint32_t edgeColor,
                            int vertical);
// A ScreenColor with the draw tint applied, as the memory path writes it.
uint32_t TextMemoryColor(uint32_t color);
// Memory path of one glyph (text_memory.cpp).
void DrawGlyphToMemImg(const FontRecord* font, const GlyphCacheSlot* slot, int left, int top, int vertical,
                       MEMIMG* target, const RECT* clip, int transparent, uint32_t color, uint32_t edgeColor);

// The glyph cache of a font: slots filled round robin, glyphs fetched from the font
// back-end and written into their cells with the edge stamped around them, and the
// splitting of strings into characters.
#include <algorithm>
#include <cstring>

#include "engine/graphics/font/font_backend.h"
#include "engine/graphics/font/glyph_edge.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphic_storage.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/system_link.h"
#include "engine/graphics/texture_upload.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {

// Shared buffers of strings up to 256 bytes (text is drawn from the main thread only).
FontCharItem g_items[kStaticTextBytes];
// With g_renderItems, the list of characters CacheTextGlyphs still has to render. The keys index
// the font's code table.
uint16_t g_renderKeys[kStaticTextBytes];
FontCharItem g_renderItems[kStaticTextBytes];

// A fetched glyph bitmap.
struct GlyphBits {
  // Points into the buffer of RenderOneGlyph and does not own it.
  const uint8_t* rows;
  int pitch;
  int gray;
  int width, height;
  // The level 0..16 of a gray glyph, or 0 or 1 of a bitmap, whose leftmost pixel is the highest
  // bit: pixel 10 is byte 1 shifted right by 5. Columns beyond the row's bytes read as 0.
  int Value(int i, int j) const {
    const uint8_t* row = rows + j * pitch;
    if (gray) return i < pitch ? row[i] : 0;
    return i / 8 < pitch ? (row[i / 8] >> (7 - i % 8)) & 1 : 0;
  }
};

// A glyph's levels and the grid of its edge (glyph_edge.h), in one block.
class EdgeWork {
 public:
  // Copies the glyph's levels to the start of the block and puts the edge grid behind them. A 10 x
  // 12 glyph with edge 2 needs 120 bytes plus a 14 x 16 grid of 224.
  EdgeWork(const GlyphBits& g, int e) : e_(e) {
    const size_t levels = static_cast<size_t>(g.width) * g.height;
    gridWidth_ = g.width + 2 * e;
    gridHeight_ = g.height + 2 * e;
    block_ = static_cast<uint8_t*>(
        AllocMem(levels + static_cast<size_t>(gridWidth_) * gridHeight_, "glyph_cache", __LINE__));
    // The grid stays null then. Highest and Blend report this as false, and ForEach may only run
    // after one of them returned true.
    if (block_ == nullptr) return;
    for (int j = 0; j < g.height; ++j)
      for (int i = 0; i < g.width; ++i) block_[static_cast<size_t>(j) * g.width + i] = Level(g.Value(i, j));
    glyph_ = GlyphLevels{block_, g.width, g.height};
    grid_ = block_ + levels;
  }
  ~EdgeWork() { FreeMem(block_); }
  EdgeWork(const EdgeWork&) = delete;
  EdgeWork& operator=(const EdgeWork&) = delete;

  // The highest glyph level that reaches each grid pixel; false without memory.
  bool Highest() { return block_ != nullptr && EdgeHighestLevels(glyph_, e_, grid_); }
  // The anti-aliased coverage of each grid pixel from the coverage `before` (x, y) gives.
  template <typename Before>
  bool Blend(Before before) {
    if (block_ == nullptr) return false;
    // Fills the grid with the coverage already there, which EdgeBlendCoverage then updates in
    // place.
    ForEach([&](int x, int y, uint8_t& v) { v = before(x, y); });
    return EdgeBlendCoverage(glyph_, e_, grid_);
  }
  // visit(x, y, value) for every grid pixel, (0, 0) one edge size above and left of the
  // glyph's first pixel.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (int y = 0; y < gridHeight_; ++y)
      for (int x = 0; x < gridWidth_; ++x) visit(x, y, grid_[static_cast<size_t>(y) * gridWidth_ + x]);
  }

 private:
  // Keeps a level within 0..kGlyphLevelTop.
  static uint8_t Level(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > kGlyphLevelTop ? kGlyphLevelTop : v); }
  int e_, gridWidth_ = 0, gridHeight_ = 0;
  uint8_t* block_ = nullptr;
  uint8_t* grid_ = nullptr;
  GlyphLevels glyph_{};
};

// ---- texture mode: texels of the cache image ----
struct TexelWriter {
  // Reads and writes single texels of the cache image, addressed by half and position. It only
  // points to the record's image and must not outlive it.
  PixelImage* image;
  int halfWidth, height;
  uint32_t white, alphaMask;
  int alphaTop;  // alpha shift + alpha width
  // Null outside the half, so an edge running over the border cannot land in the other half. With
  // a half width of 512, x = 5 in half 1 is column 517.
  uint8_t* At(int half, int x, int y) const {
    if (x < 0 || y < 0 || x >= halfWidth || y >= height) return nullptr;
    return image->pixels + static_cast<size_t>(y) * image->pitch +
           static_cast<size_t>(x + half * halfWidth) * image->format.bytesPerPixel;
  }
  uint32_t Read(const uint8_t* p) const {
    // Zeroed first because the format may have fewer than four bytes per pixel.
    uint32_t v = 0;
    std::memcpy(&v, p, image->format.bytesPerPixel);
    return v;
  }
  void Write(uint8_t* p, uint32_t v) const { std::memcpy(p, &v, image->format.bytesPerPixel); }
  // White with the coverage of a level 0..16.
  uint32_t Grey(uint32_t level) const {
    // Puts the level into the top of the alpha bits and sets all bits below. With alphaTop 16,
    // level 8 gives 0x7FFF and level 16 gives 0xFFFF before white is added. The shift is done in
    // 64 bits because 16 << 28 does not fit in 32. Level 0 would wrap round to full alpha, so
    // callers write plain white for it.
    return static_cast<uint32_t>((uint64_t{level} << (alphaTop - 4)) - 1) | white;
  }
};

TexelWriter MakeTexelWriter(FontRecord* r) {
  const ColorFormat& f = r->cacheImage.format;
  return TexelWriter{&r->cacheImage, r->cacheWidth, r->cacheHeight, f.redMask | f.greenMask | f.blueMask,
                     f.alphaMask, f.alphaShift + f.alphaWidth};
}

// false when the edge's working memory cannot be had.
bool WriteGlyphTexture(FontRecord* r, int cx, int cy, const GlyphBits& g, int e) {
  const TexelWriter t = MakeTexelWriter(r);
  // No image to write to counts as success, as false is kept for the missing edge memory.
  if (r->cacheImage.pixels == nullptr || r->cacheImage.format.bytesPerPixel > 4) return true;
  // The glyph sits one edge size inside the cell, which leaves room for the edge grid to start at
  // the cell's corner.
  const int gx = cx + e, gy = cy + e;
  const uint32_t W = t.white, Am = t.alphaMask;
  switch (r->type & 3) {
    case 0:
      // Every pixel of the box becomes white, and only the alpha tells glyph from background.
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i)
          if (uint8_t* p = t.At(0, gx + i, gy + j)) t.Write(p, (g.Value(i, j) ? Am : 0) | W);
      return true;
    case 2:
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
          const int v = g.Value(i, j);
          if (uint8_t* p = t.At(0, gx + i, gy + j)) t.Write(p, v == 0 ? W : t.Grey(static_cast<uint32_t>(v)));
        }
      return true;
    case 1: {
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i)
          if (g.Value(i, j))
            if (uint8_t* p = t.At(0, gx + i, gy + j)) t.Write(p, Am | W);
      EdgeWork edge(g, e);
      if (!edge.Highest()) return false;
      edge.ForEach([&](int x, int y, uint8_t reached) {
        uint8_t* q = reached ? t.At(1, cx + x, cy + y) : nullptr;
        // Pixels that are already opaque need no second write.
        if (q != nullptr && (t.Read(q) & Am) == 0) t.Write(q, Am | W);
      });
      return true;
    }
    default: {
      // Raw levels first, so coverage from several glyph pixels adds up, then colours.
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
          const int v = g.Value(i, j);
          if (v <= 0) continue;
          if (uint8_t* p = t.At(0, gx + i, gy + j)) t.Write(p, static_cast<uint32_t>(v));
        }
      EdgeWork edge(g, e);
      // The right half holds raw levels during this step, all 0 after the cell was cleared.
      const bool blended = edge.Blend([&](int x, int y) {
        const uint8_t* q = t.At(1, cx + x, cy + y);
        return static_cast<uint8_t>(q != nullptr ? std::min<uint32_t>(t.Read(q), kGlyphLevelTop) : 0);
      });
      if (!blended) return false;
      edge.ForEach([&](int x, int y, uint8_t level) {
        if (uint8_t* q = t.At(1, cx + x, cy + y)) t.Write(q, level);
      });
      // The raw levels become colours only now, in both halves and over the whole box with its
      // edge. Done earlier, the reads above would take colours for levels.
      for (int half = 0; half < 2; ++half)
        for (int j = 0; j < g.height + 2 * e; ++j)
          for (int i = 0; i < g.width + 2 * e; ++i)
            if (uint8_t* p = t.At(half, cx + i, cy + j)) {
              const uint32_t level = t.Read(p);
              t.Write(p, level == 0 ? W : t.Grey(level));
            }
      return true;
    }
  }
}

// Copies a rectangle of the cache image to the same place in the cache graphic, clipped to its
// half. With a cache width of 512, x = 25 and width 30 in half 1 cover columns 537 to 567.
void UploadRect(FontRecord* r, int x, int y, int width, int height, int half) {
  RECT rect{x + half * r->cacheWidth, y, x + width + half * r->cacheWidth, y + height};
  const RECT limit{half * r->cacheWidth, 0, (half + 1) * r->cacheWidth, r->cacheHeight};
  if (rect.right > limit.right) rect.right = limit.right;
  if (rect.bottom > limit.bottom) rect.bottom = limit.bottom;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  TransferImageRectToGraphic(nullptr, nullptr, nullptr, 0, &r->cacheImage, nullptr, &rect, rect.left, rect.top,
                             r->cacheGraphic);
}

// Clears the cell in the processor's image only; the graphic changes when RenderOneGlyph uploads.
void ClearCellTexture(FontRecord* r, int x, int y) {
  const int halves = (r->type & kFontEdge) ? 2 : 1;
  for (int half = 0; half < halves; ++half) {
    // The one-pixel border can push the last cells over the side: with a cell of 32 in 512, column
    // 15 starts at 481 and only 31 pixels are left.
    const int w = x + r->cellSize > r->cacheWidth ? r->cacheWidth - x : r->cellSize;
    const int h = y + r->cellSize > r->cacheHeight ? r->cacheHeight - y : r->cellSize;
    if (w > 0 && h > 0 && r->cacheImage.pixels != nullptr)
      ZeroPixelImageRect(&r->cacheImage, x + half * r->cacheWidth, y, w, h);
  }
}

// ---- memory mode: one column of cells, 1 bit or 1 byte per pixel ----
// false when the edge's working memory cannot be had.
bool WriteGlyphMemory(FontRecord* r, int cy, const GlyphBits& g, int e) {
  const int cell = r->cellSize;
  // Address of a byte in the cell at row cy, or null outside the cell. Valid only with one byte
  // per pixel, so the one-bit case below does its own addressing.
  auto at = [&](int x, int y) -> uint8_t* {
    if (x < 0 || y < 0 || x >= cell || y >= cell) return nullptr;
    return r->memBitmap + static_cast<size_t>(cy + y) * r->memPitch + x;
  };
  switch (r->type & 3) {
    case 0: {
      // Both sides are packed bits with the same bit order, so whole rows are copied. The byte
      // count is limited to the row length of the cell and of the glyph.
      int bytes = (g.width + 7) / 8;
      if (bytes > r->memPitch) bytes = r->memPitch;
      if (bytes > g.pitch) bytes = g.pitch;
      for (int j = 0; j < g.height && j < cell; ++j)
        std::memcpy(r->memBitmap + static_cast<size_t>(cy + j) * r->memPitch, g.rows + j * g.pitch,
                    static_cast<size_t>(bytes));
      return true;
    }
    case 2:
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
          const int v = g.Value(i, j);
          uint8_t* p = at(i, j);
          // Levels 1..16 are stored as 0..15, so the faintest level looks the same as an empty
          // pixel.
          if (v > 0 && p != nullptr) *p = static_cast<uint8_t>(v - 1);
        }
      return true;
    case 1: {
      // Glyph pixels 1, the edge 2 where no glyph pixel is.
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i)
          if (g.Value(i, j))
            if (uint8_t* p = at(e + i, e + j)) *p = 1;
      EdgeWork edge(g, e);
      if (!edge.Highest()) return false;
      edge.ForEach([&](int x, int y, uint8_t reached) {
        uint8_t* q = reached ? at(x, y) : nullptr;
        if (q != nullptr && *q != 1) *q = 2;
      });
      return true;
    }
    default: {
      // The glyph's level in the low four bits, the edge's in the high four.
      for (int j = 0; j < g.height; ++j)
        for (int i = 0; i < g.width; ++i) {
          const int v = g.Value(i, j);
          if (v <= 0) continue;
          if (uint8_t* p = at(e + i, e + j)) *p = static_cast<uint8_t>(*p | (v - 1));
        }
      EdgeWork edge(g, e);
      if (!edge.Highest()) return false;
      edge.ForEach([&](int x, int y, uint8_t highest) {
        uint8_t* q = at(x, y);
        const int level = highest - 1;
        // The higher edge level wins and the glyph's bits stay. Glyph level 16 is stored as 15,
        // and an edge level of 9 becomes 8, giving 0x8F. An unreached pixel has level -1 and is
        // never written.
        if (q != nullptr && level > *q >> 4) *q = static_cast<uint8_t>((*q & 0x0F) | level << 4);
      });
      return true;
    }
  }
}

// Fetches one glyph into its slot's cell. false when the back-end fails (logged).
bool RenderOneGlyph(FontRecord* r, void* context, const FontBackendMetrics& tm, const FontCharItem& item,
                    GlyphCacheSlot* slot, int cx, int cy, int e) {
  const int format = (r->type & kFontAntialias) ? kGlyphFormatGray4 : kGlyphFormatBitmap;
  // The back-end wants the first byte on top, so 0x82 0xA0 becomes 0x82A0. CharItemKey puts the
  // first byte at the bottom, so the two values must not be exchanged.
  const unsigned code = item.bytes[1] != 0 ? (unsigned{item.bytes[0]} << 8 | item.bytes[1]) : item.bytes[0];
  FontBackendGlyph gm{};
  const int size = FontBackendGlyphSize(context, code, format, &gm);
  if (size < 0) {
    GLog("GetGlyphOutline 関数が失敗しました\n");
    return false;
  }
  // Clears what the slot's previous character left. A space or an empty glyph ends here with just
  // its advance and a box of 0.
  slot->xOffset = 0, slot->yOffset = 0, slot->width = 0, slot->height = 0;
  slot->advance = static_cast<int16_t>(gm.cellIncX);
  // Also keeps the division by blackBoxY below from running with 0.
  if (IsSpaceItem(item) || size == 0 || gm.blackBoxY <= 0) return true;
  // Row length from the total size, since rows are 4-byte aligned: 48 bytes in 12 rows give 4.
  const int pitch = (size / gm.blackBoxY) & ~3;
  // One zeroed row is kept before and one after the bitmap, so the glyph is fetched to buffer +
  // pitch.
  auto* buffer = static_cast<uint8_t*>(
      AllocMemZeroed(static_cast<size_t>(size) + 2 * static_cast<size_t>(pitch), "glyph_cache", __LINE__));
  if (buffer == nullptr) GraphicPlatformFatal("アンチエイリアス文字取得用バッファの確保に失敗しました");
  if (FontBackendGlyphFetch(context, code, format, &gm, buffer + pitch, size) != 0) {
    FreeMem(buffer);
    GLog("GetGlyphOutline 関数が失敗しました\n");
    return false;
  }
  slot->xOffset = static_cast<int16_t>(gm.originX);
  // From a baseline with y up to the line's top with y down: ascent 18 and origin 14 put the box 4
  // pixels below the top.
  slot->yOffset = static_cast<int16_t>(tm.ascent - gm.originY);
  slot->width = static_cast<int16_t>(gm.blackBoxX);
  slot->height = static_cast<int16_t>(gm.blackBoxY);
  slot->advance = static_cast<int16_t>(gm.cellIncX);
  const GlyphBits bits{buffer + pitch, pitch, format == kGlyphFormatGray4, gm.blackBoxX, gm.blackBoxY};
  const bool written = r->textureMode ? WriteGlyphTexture(r, cx, cy, bits, e) : WriteGlyphMemory(r, cy, bits, e);
  if (!written) {
    FreeMem(buffer);
    GLog("縁取り文字の作業領域の確保に失敗しました\n");
    return false;
  }
  if (r->textureMode) {
    // Without an edge the whole cell is uploaded; with one, the box and its edge go up from each
    // half.
    if (e == 0) {
      UploadRect(r, cx, cy, r->cellSize, r->cellSize, 0);
    } else {
      UploadRect(r, cx, cy, gm.blackBoxX + 2 * e, gm.blackBoxY + 2 * e, 0);
      UploadRect(r, cx, cy, gm.blackBoxX + 2 * e, gm.blackBoxY + 2 * e, 1);
    }
  }
  FreeMem(buffer);
  // The edge is added only after the writers ran, as they take the bare glyph size and add the
  // edge themselves.
  slot->width = static_cast<int16_t>(slot->width + 2 * e);
  slot->height = static_cast<int16_t>(slot->height + 2 * e);
  return true;
}

}  // namespace

// Slots fill a column from top to bottom before the next one starts. Slot 25 with 21 cells per
// column and a cell of 24 is column 1, row 4: (24, 96), or (25, 97) in texture mode.
void GlyphCellPosition(const FontRecord* r, int slot, int* x, int* y) {
  *x = (slot / r->cellsPerColumn) * r->cellSize;
  *y = (slot % r->cellsPerColumn) * r->cellSize;
  if (r->textureMode) ++*x, ++*y;
}

// Forgets which characters are cached and starts again at slot 0; the pixels stay until their
// cells are reused.
int ResetFontGlyphCache(int font) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  std::memset(r->codes, 0, sizeof(r->codes));
  std::memset(r->slots, 0, sizeof(r->slots));
  for (int i = 0; i < r->slotCount; ++i) r->slots[i].index = i;
  // The end marker right after the usable slots. It fits even at the highest slot count because
  // the array has one entry more.
  r->slots[r->slotCount].index = -1;
  r->nextSlot = 0;
  return 0;
}

void DeleteFontCacheGraphics(FontRecord* r) {
  // Each value is deleted only while its graphic lives (its deleted flag is clear): once
  // a DeleteAllGraphics took it, the value may be a caller's new graphic. The flags
  // point into this record, so they are unhooked first.
  if (r->cacheGraphic >= 0 && r->recreateCache == 0) {
    // Otherwise the deletion would write into recreateCache, which would then ask for a new
    // graphic.
    SetGraphicDeletedFlagPointer(r->cacheGraphic, nullptr);
    DeleteGraphicHandle(r->cacheGraphic);
  }
  if (r->edgeGraphic >= 0 && r->edgeDeleted == 0) {
    SetGraphicDeletedFlagPointer(r->edgeGraphic, nullptr);
    DeleteGraphicHandle(r->edgeGraphic);
  }
  r->cacheGraphic = r->edgeGraphic = -1;
  r->edgeDeleted = 0;
}

int CreateFontCacheGraphic(int font) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  // Set by SetUpTextureCache for a new font, and by the graphics layer through the deleted flag
  // when the cache graphic was removed. Any other call has nothing to do.
  if (r->recreateCache != 1) return 0;
  // Before the flag is cleared, because this call reads it to tell whether the old value still
  // names our graphic.
  DeleteFontCacheGraphics(r);
  r->recreateCache = 0;

  GraphicsSettings& s = Settings();
  // The create settings are shared by all graphics, so they are changed only for this creation and
  // put back on success and failure alike.
  const int savedAlpha = s.graphicAlphaChannel, savedBits = s.graphicColorBits, savedTest = s.graphicAlphaTest;
  const int antialias = (r->type & kFontAntialias) ? 1 : 0;
  s.graphicAlphaChannel = antialias;
  s.graphicAlphaTest = !antialias;
  s.graphicColorBits = 16;
  GraphicCreateSettings settings;
  InitGraphicCreateSettings(&settings);
  const bool edge = (r->type & kFontEdge) != 0;
  int graphic = MakeEmptyGraphic(&settings, r->cacheWidth * (edge ? 2 : 1), r->cacheHeight, 0, 0);
  int edgeGraphic = -1;
  if (graphic != -1 && edge) {
    // The edge graphic is the right half of the same graphic, not a texture of its own.
    edgeGraphic = CreateDerivedGraphic(r->cacheWidth, 0, r->cacheWidth, r->cacheHeight, graphic);
    if (edgeGraphic == -1) {
      DeleteGraphicHandle(graphic);
      // Does not return at once, so that the shared settings below are restored first.
      graphic = -1;
    }
  }
  s.graphicAlphaChannel = savedAlpha, s.graphicColorBits = savedBits, s.graphicAlphaTest = savedTest;
  if (graphic == -1) return -1;

  r->cacheGraphic = graphic;
  r->edgeGraphic = edgeGraphic;
  // Should the graphic be deleted from outside, the flag becomes 1 and the next call here builds
  // it again.
  SetGraphicDeletedFlagPointer(graphic, &r->recreateCache);
  if (edgeGraphic != -1) SetGraphicDeletedFlagPointer(edgeGraphic, &r->edgeDeleted);
  FillGraphicColor(graphic, 255, 255, 255, 0);
  // The new graphic holds none of the glyphs cached so far, so they have to be rendered again.
  ResetFontGlyphCache(font);
  return 0;
}

GlyphCacheSlot* RenderGlyphsIntoCache(int font, int count, const FontCharItem* items) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return nullptr;
  FontBackendMetrics tm{};
  void* context = FontBackendOpen(r->gdiFont, &tm, nullptr);
  if (context == nullptr) GraphicPlatformFatal("テキストキャッシュサーフェスのＤＣの取得に失敗しました");
  const int e = (r->type & kFontEdge) ? r->edgeSize : 0;
  GlyphCacheSlot* last = nullptr;
  for (int k = 0; k < count; ++k) {
    GlyphCacheSlot* slot = &r->slots[r->nextSlot];
    // The next slot in turn is reused whatever it holds. Its old character is marked as not
    // cached, so later text renders it again. Slot pointers kept from earlier calls may therefore
    // show another character.
    if (slot->inUse) {
      slot->codeEntry->cached = 0;
      slot->codeEntry->slot = nullptr;
      slot->inUse = 0;
    }
    int cx, cy;
    GlyphCellPosition(r, r->nextSlot, &cx, &cy);
    if (r->textureMode)
      ClearCellTexture(r, cx, cy);
    else
      std::memset(r->memBitmap + static_cast<size_t>(cy) * r->memPitch, 0,
                  static_cast<size_t>(r->cellSize) * r->memPitch);
    // nextSlot stays where it is, so the next item uses the same cell and a failed glyph costs no
    // slot.
    if (!RenderOneGlyph(r, context, tm, items[k], slot, cx, cy, e)) continue;
    // RenderOneGlyph leaves the bare pen step; the edge on both sides is added here, for spaces as
    // well.
    slot->advance = static_cast<int16_t>(slot->advance + 2 * e);
    // Slot and code entry point at each other: the text code finds the slot by character, and
    // reusing the slot finds the entry to clear.
    GlyphCodeEntry* entry = &r->codes[CharItemKey(items[k])];
    entry->cached = 1;
    entry->slot = slot;
    slot->codeEntry = entry;
    slot->inUse = 1;
    last = slot;
    if (++r->nextSlot >= r->slotCount) r->nextSlot = 0;
  }
  FontBackendClose(context);
  return last;
}

// Splits the text into characters and renders those not cached yet. A buffer passed as items needs
// one entry per byte of text, the count when no character takes two bytes. The result is 0 even if
// single glyphs failed, so an entry may still be uncached afterwards.
int CacheTextGlyphs(int font, const char* text, int length, FontCharItem* items, int* itemCount) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr || text == nullptr) return -1;
  const int whole = StringLength(text);
  // -1 means the whole text; a longer length is cut to it.
  if (length == -1 || length > whole) length = whole;
  if (length < 0) length = 0;
  uint8_t* buffer = nullptr;
  uint16_t* keys = g_renderKeys;
  FontCharItem* render = g_renderItems;
  if (length > kStaticTextBytes) {
    // Render lists (two key bytes and three item bytes per byte of text), and the items
    // when the caller brought no buffer.
    const size_t bytes = static_cast<size_t>(length) * (items == nullptr ? 8 : 5);
    buffer = static_cast<uint8_t*>(AllocMem(bytes, "glyph_cache", __LINE__));
    if (buffer == nullptr) return -1;
    keys = reinterpret_cast<uint16_t*>(buffer);
    render = reinterpret_cast<FontCharItem*>(buffer + 2 * static_cast<size_t>(length));
    // The block holds keys, render list and items in that order. For 300 bytes of text they start
    // at 0, 600 and 1500 and end at 2400.
    if (items == nullptr) items = reinterpret_cast<FontCharItem*>(buffer + 5 * static_cast<size_t>(length));
  } else if (items == nullptr) {
    items = g_items;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  int count = 0, listed = 0;
  for (int i = 0; i < length; ++count) {
    FontCharItem& item = items[count];
    item.bytes[0] = bytes[i];
    item.bytes[1] = 0;
    item.bytes[2] = 0;
    if (IsLeadByteInCharset(bytes + i, r->charset)) {
      // A lead byte at the very end pairs with the terminator.
      item.bytes[1] = bytes[i + 1];
      // Stepping over the terminator as a second byte would lead past the end of the text.
      i += bytes[i + 1] != 0 ? 2 : 1;
    } else {
      ++i;
    }
    GlyphCodeEntry& entry = r->codes[CharItemKey(item)];
    // No more characters are listed than there are slots, as a further one would overwrite a glyph
    // of the same call.
    if (!entry.cached && listed < r->slotCount) {
      entry.cached = 1;  // listed once however often it repeats
      keys[listed] = static_cast<uint16_t>(CharItemKey(item));
      render[listed] = item;
      ++listed;
    }
  }
  // The marks only kept repeats off the list. They go before rendering, since a glyph that fails
  // would otherwise count as cached without having a slot; RenderGlyphsIntoCache sets them again
  // for those that succeed.
  for (int k = 0; k < listed; ++k) r->codes[keys[k]].cached = 0;
  if (listed > 0) RenderGlyphsIntoCache(font, listed, render);
  if (itemCount != nullptr) *itemCount = count;
  if (buffer != nullptr) FreeMem(buffer);
  return 0;
}

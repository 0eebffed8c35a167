// The font table and font creation: handles, the GDI font with its height correction,
// the cache geometry, deletion, the default font and the re-creation of every font.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/graphics/font/font_backend.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/texture_upload.h"
#include "engine/korvex.h"
#include "engine/system/engine_state.h"
#include "engine/system/int_range.h"
#include "engine/system/log.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {

// The one font table and the default font's settings. Zero-initialised, so before StartFontSystem
// each slot is empty and the default font value 0 is refused by GetFontRecord for its missing type
// bits.
DefaultFontSettings g_fonts;

// GDI charsets by CharsetIndex.
constexpr int kFontCharsetTable[5] = {1, 128, 129, 136, 134};
constexpr int kDefaultCharset = 1;
constexpr int kShiftJisCharset = 128;
// The face the engine asks for when none is given.
constexpr char kBuiltinFace[] = "ＭＳ ゴシック";

// An index outside 0..4 falls back to the default charset instead of failing, so font creation can
// still be tried.
int GdiCharset(int charsetIndex) {
  return charsetIndex >= 0 && charsetIndex < 5 ? kFontCharsetTable[charsetIndex] : kDefaultCharset;
}

// Slot in the low 16 bits, check number from bit 16, and 0x2000 << 16 sets bit 29, which reads as
// type 4 after the shift by 27 in GetFontRecord. Slot 3 with check 5 gives 0x20050003. A check
// number of 2048 or more would run into the type bits, hence kFontCheckLimit.
int MakeFontHandle(int slot, int check) { return slot | ((check | 0x2000) << 16); }

// For non-negative values: 18 in steps of 8 gives 25 / 8 * 8 = 24.
int RoundUp(int value, int step) { return (value + step - 1) / step * step; }

// Releases everything a font owns and frees its slot; works on half-built records.
void DeleteFontSlot(int slot) {
  FontRecord* r = g_fonts.table[slot];
  if (r == nullptr) return;
  FontBackendDelete(r->gdiFont);
  r->gdiFont = nullptr;
  if (r->memBitmap != nullptr) FreeMem(r->memBitmap);
  r->memBitmap = nullptr;
  // Must come before the record is freed: the graphics layer holds pointers to deleted flags
  // inside the record, and this call unhooks them.
  DeleteFontCacheGraphics(r);
  if (r->cacheImage.pixels != nullptr) FreeMem(r->cacheImage.pixels);
  r->cacheImage.pixels = nullptr;
  // The registered int belongs to the caller and has to live as long as the font or be
  // unregistered first.
  if (r->deletedFlag != nullptr) *r->deletedFlag = 1;
  FreeMem(r);
  g_fonts.table[slot] = nullptr;
}

// Undoes a creation after the record has entered the table. Returns -1 so that CreateFontToHandle
// can pass it straight on, with the slot empty again.
int FailCreation(int slot) {
  if (g_fonts.table[slot] != nullptr) g_fonts.table[slot]->check = 0;
  DeleteFontSlot(slot);
  return -1;
}

// Creates the GDI font by the face and charset fall-backs; null after logging.
void* CreateGdiFont(FontRecord* r, int height) {
  const int weight = r->thickness * 100;
  const int charset = GdiCharset(r->charset);
  void* font = nullptr;
  // A named face is tried with its own charset, then the default one, then Shift-JIS, keeping the
  // italic setting. The built-in face is not put in its place, so an unknown name that the
  // back-end refuses fails the creation.
  if (r->face[0] != '\0') {
    font = FontBackendCreate(r->face, height, weight, r->italic, charset);
    if (font == nullptr) font = FontBackendCreate(r->face, height, weight, r->italic, kDefaultCharset);
    if (font == nullptr) font = FontBackendCreate(r->face, height, weight, r->italic, kShiftJisCharset);
    if (font == nullptr) GLog("指定のフォントの作成に失敗しました\n");
    return font;
  }
  // Without a name the fall-backs give up more each time: first the charset and italic, then the
  // face itself, which is left to the system.
  font = FontBackendCreate(kBuiltinFace, height, weight, r->italic, charset);
  if (font == nullptr) font = FontBackendCreate(kBuiltinFace, height, weight, 0, kDefaultCharset);
  if (font == nullptr) font = FontBackendCreate(nullptr, height, weight, 0, kDefaultCharset);
  if (font == nullptr) GLog("フォントの作成に失敗しました\n");
  return font;
}

// GDI font with the height correction, then the cell geometry; -1 after logging.
int CreateFontAndCell(FontRecord* r) {
  int correction = 0;
  int firstHeight = 0;
  bool corrected = false;
  // Two passes at most: the first measures and may ask for a taller font, the second takes
  // whatever metrics come back, so the correction is not repeated.
  for (int pass = 0; pass < 2; ++pass) {
    void* font = CreateGdiFont(r, r->size + correction);
    if (font == nullptr) return -1;
    FontBackendMetrics tm{};
    void* context = FontBackendOpen(font, &tm, nullptr);
    if (context == nullptr) {
      FontBackendDelete(font);
      return GLog("ＤＣの取得に失敗しました\n");
    }
    const int leading = tm.internalLeading + tm.externalLeading;
    // A leading as tall as the cell leaves no character height to correct toward (and
    // would divide by zero or turn the size negative): such a font is taken as it is.
    if (pass == 0 && leading > 0 && leading < tm.height) {
      // Ask again so that the requested size is the height without the leading.
      const float full = static_cast<float>(r->size) /
                         (1.0f - static_cast<float>(leading) / static_cast<float>(tm.height));
      // Size 16 with a measured height of 16 and a leading of 4 gives 16 / 0.75 = 21.3, cut to 21,
      // so the correction is 5 and the second pass asks for 21.
      correction = static_cast<int>(full) - r->size;
      firstHeight = tm.height;
      corrected = true;
      // The context still has the font selected, so it is closed before the font is deleted.
      FontBackendClose(context);
      FontBackendDelete(font);
      continue;
    }
    // How much taller the corrected font came out than the first one; 0 when the first font was
    // kept.
    r->leadingGrowth = corrected ? tm.height - firstHeight : 0;
    const int edge = (r->type & kFontEdge) ? 2 * r->edgeSize : 0;
    // Two spare pixels and the edge on both sides, rounded up to a multiple of 8. A widest
    // character of 16 without an edge gives 18, so 24.
    const int width = RoundUp(tm.maxCharWidth + 2 + edge, 8);
    int height = tm.height + edge;
    if (height & 1) ++height;
    // Cells are square, so one number serves for both directions in the texture and memory caches.
    r->cellSize = width > height ? width : height;
    // The line height keeps the font's own value plus edge, made even, and can be smaller than the
    // cell.
    r->height = tm.height + edge;
    if (r->height & 1) ++r->height;
    FontBackendClose(context);
    // The record takes ownership of the new font here; DeleteFontSlot deletes it from now on.
    FontBackendDelete(r->gdiFont);
    r->gdiFont = font;
    return 0;
  }
  return -1;
}

// Texture-mode cache: size, graphic and CPU image. 1 when it fell back to memory
// mode, 0 done, -1 failure (logged).
int SetUpTextureCache(FontRecord* r, int handle) {
  const int cell = r->cellSize;
  int slots;
  if (g_fonts.cacheCharCount == 0) {
    // With no character count set, the cache starts at 512 x 512: a cell of 24 gives 21 x 21 = 441
    // slots.
    r->cacheWidth = r->cacheHeight = 512;
    slots = (512 / cell) * (512 / cell);
    // Large cells double the sides in turn, width first, until ten fit. A cell of 200 starts with
    // 2 x 2 = 4 slots, and a width of 1024 makes it 5 x 2 = 10.
    while (slots < 10) {
      if (r->cacheWidth <= r->cacheHeight)
        r->cacheWidth *= 2;
      else
        r->cacheHeight *= 2;
      slots = (r->cacheWidth / cell) * (r->cacheHeight / cell);
    }
  } else {
    // Whole square root of the wanted count. One more cell per side is then taken so that counts
    // between squares fit too: 120 gives root 10, and 11 x 11 = 121 cells hold them.
    int root = 0;
    while ((root + 1) * (root + 1) <= g_fonts.cacheCharCount) ++root;
    const int side = (root + 1) * cell;
    const int p = ClampToInt(PowerOfTwoAtLeast(side < 8 ? 8 : side));
    r->cacheWidth = r->cacheHeight = p;
    slots = (p / cell) * (p / cell);
  }
  // The slot array has kMaxGlyphSlots entries plus one for the end marker, so the count must not
  // exceed the limit.
  r->slotCount = slots > kMaxGlyphSlots ? kMaxGlyphSlots : slots;
  r->cellsPerColumn = r->cacheHeight / cell;
  // CreateFontCacheGraphic does nothing unless this is 1. It also looks the record up by its
  // handle, so the table entry and check number must already be set.
  r->recreateCache = 1;
  if (CreateFontCacheGraphic(handle) != 0) {
    GLog("テクスチャ文字キャッシュの作成に失敗しました\n");
    r->recreateCache = 0;
    // Sends the caller on to SetUpMemoryCache, which overwrites the cache geometry computed here.
    r->textureMode = 0;
    return 1;
  }
  // Anti-aliased fonts ask for an alpha channel, the others for an alpha test, the same choice
  // CreateFontCacheGraphic makes for the graphic.
  const int antialias = (r->type & kFontAntialias) ? 1 : 0;
  const ColorFormat* format = ChooseFontTextureFormat(antialias, !antialias, 0, 0);
  PixelImage& image = r->cacheImage;
  image.format = *format;
  // An edged font has two halves side by side, the glyphs on the left and their edges on the
  // right.
  image.width = r->cacheWidth * ((r->type & kFontEdge) ? 2 : 1);
  image.height = r->cacheHeight;
  image.pitch = format->bytesPerPixel * image.width;
  image.mipCount = 0;
  image.pixels = static_cast<uint8_t*>(
      AllocMemZeroed(static_cast<size_t>(image.pitch) * static_cast<size_t>(image.height), "font_create", __LINE__));
  // The cache graphic already exists at this point; FailCreation releases it with the rest of the
  // record.
  if (image.pixels == nullptr) return GLog("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
  return 0;
}

// Memory mode keeps all cells in a single column, so a slot's number times the cell size is its
// first row. Only a plain font (type 0) packs one bit per pixel; edges and levels need a byte.
int SetUpMemoryCache(FontRecord* r) {
  const int cell = r->cellSize;
  r->memDepth = r->type == 0 ? 1 : 8;
  int slots = g_fonts.cacheCharCount;
  if (slots == 0) {
    // The default count shrinks with the cell's area but not below 20: a cell of 24 gives 327680 /
    // 576 = 568 slots, a cell of 200 gives 8 and is raised to 20.
    slots = 327680 / (cell * cell);
    if (slots < 20) slots = 20;
  }
  r->slotCount = slots > kMaxGlyphSlots ? kMaxGlyphSlots : slots;
  r->cacheWidth = cell;
  r->cacheHeight = r->slotCount * cell;
  r->cellsPerColumn = r->slotCount;
  // Bytes per row, rounded up: a cell of 24 takes 3 bytes at one bit per pixel and 24 bytes at
  // eight.
  r->memPitch = (cell * r->memDepth + 7) / 8;
  // Not cleared here, because RenderGlyphsIntoCache zeroes a cell before writing a glyph into it.
  r->memBitmap = static_cast<uint8_t*>(AllocMem(
      static_cast<size_t>(r->cacheHeight) * static_cast<size_t>(r->memPitch), "font_create", __LINE__));
  if (r->memBitmap == nullptr) return GLog("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
  return 0;
}

int FontLimitExceeded() {
  char line[128];
  std::snprintf(line, sizeof(line), "作成できるフォントハンドル数 %d の限界を超えました", kMaxFonts);
  return GLog(line);
}

}  // namespace

DefaultFontSettings& FontSettings() { return g_fonts; }

// Turns a handle into its record, or null for a negative value, a wrong type, a slot outside the
// table, an empty slot or a different check number. The other functions rely on this test, so they
// can be given -1 or an old handle.
FontRecord* GetFontRecord(int font) {
  if (font < 0) return nullptr;
  if (((font >> 27) & 0xF) != kFontHandleType) return nullptr;
  const int slot = font & 0xFFFF;
  if (slot >= kMaxFonts) return nullptr;
  FontRecord* r = g_fonts.table[slot];
  if (r == nullptr) return nullptr;
  // Tells an old handle from the font now in the same slot. Automatic check numbers repeat after
  // 2047 creations.
  if ((r->check << 16) != (font & 0x07FF0000)) return nullptr;
  return r;
}

int IsFontHandleValid(int font) { return GetFontRecord(font) != nullptr ? 1 : 0; }

// Creates a font and returns its handle, or -1. A value of -1 asks for the default of most
// arguments, a free slot or the next check number; RecreateAllFonts passes both of the last two to
// get the same handle value back. The record enters the table before its cache is built, since the
// cache functions find it by handle.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charset, int edgeSize,
                       int italic, int slot, int check) {
  if (SystemState().windowDestroyed) return -1;
  if (fontType == -1) fontType = 0;
  // Types beyond the two bits have no defined rendering.
  if (fontType < 0 || fontType > 3) return -1;
  // Tested before -1 is replaced by 1, so only an explicit size of 2 or more turns the edge on:
  // type 0 with edge size 2 becomes type 1.
  if (edgeSize > 1) fontType |= kFontEdge;
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (edgeSize == -1) edgeSize = 1;
  if (charset == -1) charset = GetCurrentCharsetIndex();
  // Sizes no cache cell can hold, thicknesses beyond the ten weights, and names longer
  // than the face field are refused.
  if (size < 1 || size > 1024 || edgeSize < 1 || edgeSize > 64 || thickness < 0 || thickness > 9) return -1;
  if (face != nullptr && std::strlen(face) >= sizeof(FontRecord::face)) return -1;

  if (slot == -1) {
    for (slot = 0; slot < kMaxFonts && g_fonts.table[slot] != nullptr; ++slot) {
    }
    if (slot == kMaxFonts) return FontLimitExceeded();
  } else if (slot < 0 || slot >= kMaxFonts || g_fonts.table[slot] != nullptr) {
    return -1;
  }
  if (check != -1 && (check < 0 || check >= kFontCheckLimit)) return -1;

  auto* r = static_cast<FontRecord*>(AllocMem(sizeof(FontRecord), "font_create", __LINE__));
  if (r == nullptr) return GLog("フォント管理用メモリ領域の確保に失敗しました\n");
  // The null pointers left by this are what lets DeleteFontSlot work on a record that failed half
  // way.
  std::memset(r, 0, sizeof(FontRecord));
  g_fonts.table[slot] = r;
  // DeleteFontCacheGraphics takes any value from 0 up as a graphic, so the zero left by the memset
  // would name one this font does not own.
  r->cacheGraphic = -1;
  r->edgeGraphic = -1;

  if (GraphicsSystem().colorBits == 8) fontType &= ~kFontAntialias;
  r->type = fontType;
  r->size = size;
  r->thickness = thickness;
  r->edgeSize = edgeSize;
  r->italic = italic;
  r->spacing = 0;
  r->charset = charset;

  if (check == -1) {
    check = g_fonts.checkCounter;
    if (++g_fonts.checkCounter >= kFontCheckLimit) g_fonts.checkCounter = 0;
  }
  r->check = check;
  const int handle = MakeFontHandle(slot, check);
  r->textureMode = GraphicsSystem().direct3DInUse && !g_fonts.textureCacheOff ? 1 : 0;

  if (face != nullptr) CopyString(r->face, face);
  if (CreateFontAndCell(r) != 0) return FailCreation(slot);

  if (r->textureMode) {
    const int result = SetUpTextureCache(r, handle);
    // Only a negative result ends the creation. The result 1 has cleared textureMode, and the
    // memory cache is set up next.
    if (result < 0) return FailCreation(slot);
  }
  if (!r->textureMode && SetUpMemoryCache(r) != 0) return FailCreation(slot);

  // Memory mode has not yet had its slots numbered and its end marker set; in texture mode this
  // repeats the reset of CreateFontCacheGraphic.
  ResetFontGlyphCache(handle);
  r->deletedFlag = nullptr;
  return handle;
}

int DeleteFontHandle(int font) {
  if (GetFontRecord(font) == nullptr) return -1;
  DeleteFontSlot(font & 0xFFFF);
  return 0;
}

// The size as requested, without the height correction.
int GetFontHandleSize(int font) {
  const FontRecord* r = GetFontRecord(font);
  return r != nullptr ? r->size : -1;
}

// Each output may be null. The face buffer needs room for the longest stored name, 255 bytes and
// the terminator.
int GetFontHandleInfo(char* face, int* size, int* thickness, int font) {
  const FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  if (face != nullptr) CopyString(face, r->face);
  if (size != nullptr) *size = r->size;
  if (thickness != nullptr) *thickness = r->thickness;
  return 0;
}

int SetFontHandleSpacing(int spacing, int font) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  r->spacing = spacing;
  return 0;
}

// Sets the int to 0 now, and DeleteFontSlot sets it to 1 later. A font has one such pointer, so a
// new one replaces the old, and null unregisters it.
int RegisterFontDeletedFlag(int font, int* flag) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  r->deletedFlag = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

int GetDefaultFont() { return g_fonts.defaultFont; }

// Makes the default font match the settings, creating it only when it is gone or a compared value
// differs. Recreation gives a new handle value, so the entries below call this first and then read
// g_fonts.defaultFont. The result is 0 even when creation fails and leaves -1 there.
int SyncDefaultFont() {
  const DefaultFontSettings& d = g_fonts;
  const FontRecord* r = GetFontRecord(d.defaultFont);
  if (r != nullptr && std::strcmp(r->face, d.face) == 0 && r->type == d.type && r->size == d.size &&
      r->thickness == d.thickness && r->charset == d.charset && r->edgeSize == d.edgeSize && r->italic == d.italic)
    return 0;
  DeleteFontHandle(d.defaultFont);
  // Without the edge bit the stored edge size is withheld, as a size above 1 would switch the edge
  // on.
  g_fonts.defaultFont = CreateFontToHandle(d.face, d.size, d.thickness, d.type, d.charset,
                                           (d.type & kFontEdge) ? d.edgeSize : -1, d.italic, -1, -1);
  SetFontHandleSpacing(d.spacing, g_fonts.defaultFont);
  return 0;
}

// Deletes all fonts, including those the caller created, and makes a new default font like the
// last one, or from the settings when there was none.
int ReinitFontSystem() {
  GLog("フォントの初期化を行います\n");
  IncreaseLogIndent();
  DefaultFontSettings& d = g_fonts;
  char face[256];
  int size = d.size, thickness = d.thickness, type = d.type, charset = d.charset, edge = d.edgeSize,
      italic = d.italic;
  face[0] = '\0';
  if (const FontRecord* r = GetFontRecord(d.defaultFont)) {
    // Copied out first, because the loop below frees this record too.
    CopyString(face, r->face);
    size = r->size, thickness = r->thickness, type = r->type, charset = r->charset, edge = r->edgeSize;
    italic = r->italic;
  }
  for (int slot = 0; slot < kMaxFonts; ++slot) DeleteFontSlot(slot);
  d.defaultFont = CreateFontToHandle(face, size, thickness, type, charset, edge, italic, -1, -1);
  DecreaseLogIndent();
  GLog("フォントの初期化は正常に終了しました\n");
  return 0;
}

int RecreateAllFonts() {
  int result = 0;
  for (int slot = 0; slot < kMaxFonts; ++slot) {
    const FontRecord* r = g_fonts.table[slot];
    if (r == nullptr) continue;
    char face[256];
    CopyString(face, r->face);
    const int check = r->check, thickness = r->thickness, type = r->type, size = r->size, charset = r->charset,
              edge = r->edgeSize, italic = r->italic, spacing = r->spacing, hadTexture = r->textureMode;
    // The slot must be emptied first, as CreateFontToHandle refuses an occupied one. The values
    // were copied to locals since this frees the record. Slot and check number are reused, so
    // handles held elsewhere stay valid.
    DeleteFontSlot(slot);
    const int handle = CreateFontToHandle(face, size, thickness, type, charset, edge, italic, slot, check);
    if (IsFontHandleValid(handle)) SetFontHandleSpacing(spacing, handle);
    // Without its cache texture a font draws nothing on the device; one that was on the
    // memory cache before (its texture refused then) lost nothing to this device.
    const FontRecord* made = GetFontRecord(handle);
    if (made == nullptr || (hadTexture && GraphicsSystem().direct3DInUse && !g_fonts.textureCacheOff && !made->textureMode))
      result = -1;
  }
  return result;
}

int StartFontSystem() {
  // Drops the table's pointers without freeing them, so no font may be alive here. It also
  // switches the texture cache back on and clears the wanted character count.
  std::memset(&g_fonts, 0, sizeof(g_fonts));
  g_fonts.size = 16;
  g_fonts.thickness = 6;
  g_fonts.type = 0;
  g_fonts.charset = GetCurrentCharsetIndex();
  g_fonts.edgeSize = 1;
  g_fonts.italic = 0;
  g_fonts.spacing = 0;
  g_fonts.defaultFont = -1;
  return ReinitFontSystem();
}

int EndFontSystem() {
  // Called for its deletion of all slots; the default font it makes at the end is deleted right
  // after.
  ReinitFontSystem();
  DeleteFontHandle(g_fonts.defaultFont);
  g_fonts.defaultFont = -1;
  return 0;
}

// ---- the default font's public entries ----

int SetDefaultFontSize(int size) {
  g_fonts.size = size == -1 ? 16 : size;
  return SyncDefaultFont();
}

int SetDefaultFontType(int fontType) {
  g_fonts.type = fontType == -1 ? 0 : fontType;
  return SyncDefaultFont();
}

// A null face keeps the current one, and a longer name is cut at 127 bytes. All three settings
// change before the single sync, so the font is recreated at most once.
int SetDefaultFontSizeThickness(const char* face, int size, int thickness) {
  if (face != nullptr) {
    std::strncpy(g_fonts.face, face, sizeof(g_fonts.face) - 1);
    g_fonts.face[sizeof(g_fonts.face) - 1] = '\0';
  }
  g_fonts.size = size == -1 ? 16 : size;
  g_fonts.thickness = thickness == -1 ? 6 : thickness;
  return SyncDefaultFont();
}

int GetDefaultFontSize() {
  SyncDefaultFont();
  return GetFontHandleSize(g_fonts.defaultFont);
}

// The first argument 0 asks RenderFontText to measure without drawing.
int MeasureTextWithDefaultFont(const char* text, int length, int vertical) {
  SyncDefaultFont();
  return RenderFontText(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1, g_fonts.defaultFont, 0, length, vertical,
                        nullptr);
}

int DrawTextWithDefaultFont(int x, int y, const char* text, uint32_t color, uint32_t edgeColor) {
  SyncDefaultFont();
  return DrawTextWithFontHandle(x, y, text, color, g_fonts.defaultFont, edgeColor, 0);
}

int DrawFormatTextWithDefaultFont(int x, int y, uint32_t color, const char* format, ...) {
  // Longer results are cut off at the buffer's end.
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  SyncDefaultFont();
  return DrawTextWithFontHandle(x, y, text, color, g_fonts.defaultFont, 0, 0);
}

// Laying out and drawing text from a font's glyph cache: the shared layout walk, the
// texture path through the ordinary graphic draws, and the public text draw.
#include <cstring>

#include "engine/graphics/blend_state.h"
#include "engine/graphics/d3d_draw.h"
#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphic_handles.h"
#include "engine/graphics/graphics_log.h"
#include "engine/graphics/graphics_state.h"
#include "engine/graphics/mask_screen.h"
#include "engine/graphics/system_link.h"
#include "engine/korvex.h"
#include "engine/softrender/memimg.h"
#include "engine/system/int_range.h"
#include "engine/system/memory.h"
#include "engine/system/strings.h"

namespace {

// Scratch for one layout walk, shared by the calls to RenderFontText whose text is at most
// kStaticTextBytes bytes long. The next such call overwrites it, so nothing may keep a pointer
// into it after the walk.
FontCharItem g_textItems[kStaticTextBytes];

// Both forms are worked out once, before the walk, because the font's mode decides which pair its
// glyphs use.
struct TextColors {
  uint32_t memColor, memEdge;     // memory mode: screen colours with the spare bits cleared
  uint32_t tint, edgeTint;        // texture mode: 0xFFRRGGBB
};

// Splits a screen colour into 0..255 channels, scales each by the current draw tint and packs the
// result twice. A red of 200 under a tintRed of 128 becomes 200 * 128 / 255 = 100.
// MakeScreenColor(0, 0, 0) yields just the spare bits, so masking with its complement clears them
// from memColor.
void TintedColor(uint32_t color, uint32_t* memColor, uint32_t* tint) {
  const GraphicsSettings& s = Settings();
  int r = 0, g = 0, b = 0;
  SplitScreenColor(color, &r, &g, &b);
  r = r * s.tintRed / 255;
  g = g * s.tintGreen / 255;
  b = b * s.tintBlue / 255;
  *memColor = MakeScreenColor(r, g, b) & ~MakeScreenColor(0, 0, 0);
  *tint = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

struct GlyphPlace {
  double x, y;  // pen position of the glyph (before the slot's offsets)
  int p;        // truncated pen
};

// Draws the whole `graphic` as a quad turned a quarter clockwise so that the cell at
// (cellX, cellY) lands with its top-left at column X - 1, row Y.
void DrawTurnedQuad(int graphic, float X, float Y, float cellX, float cellY, float across, float along) {
  int wg = 0, hg = 0;
  GetGraphicSize(graphic, &wg, &hg);
  // The source's width runs down the screen and its height runs leftwards, so a texel (u, v) lands
  // at x0 - v * across, y0 + u * along. For cell (32, 16) at X = 100, Y = 50 without scaling, x0
  // is 115.5 and y0 is 17.5, which puts the cell's corner at (99.5, 49.5).
  const float W = static_cast<float>(wg) * along, H = static_cast<float>(hg) * across;
  const float x0 = X + cellY * across - 0.5f, y0 = Y - cellX * along - 0.5f;
  DrawGraphicQuad(x0, y0, x0, y0 + W, x0 - H, y0 + W, x0 - H, y0, graphic, 1);
}

// Draws one cached glyph in one of three ways: unscaled horizontal, scaled horizontal, or
// vertical. Blend image, tint and clip are global draw state, so whatever is changed here is put
// back before returning.
void DrawGlyphTexture(const FontRecord* r, const GlyphCacheSlot* slot, int x, int y, double pen, int p,
                      int scaleFlag, double xs, double ys, int vertical, const TextColors& colors) {
  GraphicsSettings& s = Settings();
  const int blendGraphic = s.blendGraphic, blendBorder = s.blendBorderParam, blendRange = s.blendBorderRange;
  SelectBlendImage(-1, 0, 0);
  // Must be read before eachLayer runs, since every layer sets its own tint.
  const uint32_t savedTint = uint32_t{s.tintRed} << 16 | uint32_t{s.tintGreen} << 8 | s.tintBlue;
  int cellX, cellY;
  GlyphCellPosition(r, slot->index, &cellX, &cellY);
  const bool edge = (r->type & kFontEdge) != 0 && r->edgeGraphic >= 0;
  const int w = slot->width, h = slot->height;
  // The edge layer goes first so that the glyph body covers its middle. Both graphics are read at
  // the same cell position.
  auto eachLayer = [&](auto draw) {
    if (edge) {
      SetDrawTintPacked(colors.edgeTint & 0xFFFFFF);
      draw(r->edgeGraphic);
    }
    SetDrawTintPacked(colors.tint & 0xFFFFFF);
    draw(r->cacheGraphic);
  };
  if (!vertical && !scaleFlag) {
    const int dx = ClampToInt(int64_t{x} + p + slot->xOffset), dy = SaturatingAdd(y, slot->yOffset);
    eachLayer([&](int g) { DrawGraphicRegion(dx, dy, cellX, cellY, w, h, g, 1, 0); });
  } else if (!vertical) {
    // The pen already includes the scale, so just the slot's offset and size are multiplied. The
    // fraction of the pen is kept here, while the unscaled path uses the truncated p.
    const float fx = static_cast<float>(x + pen + slot->xOffset * xs);
    const float fy = static_cast<float>(y + slot->yOffset * ys);
    const float fw = static_cast<float>(w * xs), fh = static_cast<float>(h * ys);
    eachLayer([&](int g) { DrawGraphicPartStretched(fx, fy, fx + fw, fy + fh, cellX, cellY, w, h, g, 1); });
  } else {
    // For a turned glyph the slot's y offset counts leftwards from the column's right edge. With x
    // = 100, a font height of 20 and a y offset of 4, X is 116, and a glyph 12 high is clipped to
    // columns 103 up to, but not including, 117.
    const int X = ClampToInt(int64_t{x} + r->height - slot->yOffset), Y = ClampToInt(int64_t{y} + p + slot->xOffset);
    const RECT saved = s.requestedArea;
    const RECT area = s.drawArea;
    // The quad carries the whole cache graphic, so this clip is what keeps the neighbouring cells
    // off the screen.
    RECT narrow{ClampToInt(int64_t{X} - h - 1), Y, SaturatingAdd(X, 1), SaturatingAdd(Y, w)};
    if (scaleFlag)
      narrow = RECT{DoubleToIntSaturated(X - h * xs - 1), Y, SaturatingAdd(X, 1), DoubleToIntSaturated(Y + w * ys)};
    // Intersecting with the current draw area keeps a glyph from being drawn outside the clip that
    // was already in force.
    if (narrow.left < area.left) narrow.left = area.left;
    if (narrow.top < area.top) narrow.top = area.top;
    if (narrow.right > area.right) narrow.right = area.right;
    if (narrow.bottom > area.bottom) narrow.bottom = area.bottom;
    if (narrow.left < narrow.right && narrow.top < narrow.bottom) {
      SetDrawClipArea(narrow.left, narrow.top, narrow.right, narrow.bottom);
      const float across = scaleFlag ? static_cast<float>(xs) : 1.0f;
      const float along = scaleFlag ? static_cast<float>(ys) : 1.0f;
      eachLayer([&](int g) {
        DrawTurnedQuad(g, static_cast<float>(X), static_cast<float>(Y), static_cast<float>(cellX),
                       static_cast<float>(cellY), across, along);
      });
      SetDrawClipArea(saved.left, saved.top, saved.right, saved.bottom);
    }
  }
  SelectBlendImage(blendGraphic, blendBorder, blendRange);
  SetDrawTintPacked(savedTint);
}

}  // namespace

uint32_t TextMemoryColor(uint32_t color) {
  uint32_t memColor = 0, tint = 0;
  TintedColor(color, &memColor, &tint);
  return memColor;
}

// Walks the text once, both to measure and to draw: with draw 0 it just moves the pen and fills
// size. Returns the truncated total advance, or -1 when the font, the buffer or the caching fails.
int RenderFontText(int draw, int x, int y, int scaleFlag, double scaleX, double scaleY, const char* text,
                   uint32_t color, MEMIMG* target, const RECT* clip, int transparent, int font, uint32_t edgeColor,
                   int length, int vertical, int* size) {
  FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  const int shift = -(static_cast<int>(r->leadingGrowth * scaleY) / 2);
  if (vertical)
    x = SaturatingAdd(x, shift);
  else
    y = SaturatingAdd(y, shift);
  // Scaling survives just for texture-mode fonts, when measuring or when scaleFlag is set. In the
  // other cases the factors drop to 1, so the memory path never meets a scaled pen.
  if (!(r->textureMode && (!draw || scaleFlag))) {
    scaleFlag = 0;
    scaleX = scaleY = 1.0;
  }
  const double advanceScale = vertical ? scaleY : scaleX;
  TextColors colors{};
  TintedColor(color, &colors.memColor, &colors.tint);
  TintedColor(edgeColor, &colors.memEdge, &colors.edgeTint);
  if (text == nullptr || text[0] == '\0') {
    if (size != nullptr) size[0] = size[1] = 0;
    return 0;
  }
  const int whole = StringLength(text);
  if (length == -1 || length > whole) length = whole;
  FontCharItem* items = g_textItems;
  void* buffer = nullptr;
  // The test uses the whole text's byte length, even when length limits the walk to a shorter
  // part.
  if (whole > kStaticTextBytes) {
    buffer = AllocMem(static_cast<size_t>(whole) * 3, "text_render", __LINE__);
    if (buffer == nullptr) return -1;
    items = static_cast<FontCharItem*>(buffer);
  }
  int count = 0;
  if (CacheTextGlyphs(font, text, length, items, &count) != 0) {
    if (buffer != nullptr) FreeMem(buffer);
    return -1;
  }
  double pen = 0.0;
  for (int k = 0; k < count; ++k) {
    const FontCharItem& item = items[k];
    GlyphCodeEntry* entry = &r->codes[CharItemKey(item)];
    if (!entry->cached) {
      // Evicted by a later character of this text: render it again on its own.
      if (RenderGlyphsIntoCache(font, 1, &item) == nullptr && !entry->cached) {
        // Looking the font up again tells a lost font from a missing glyph. If the record is gone,
        // r can't be used any more and the walk has to stop.
        if (GetFontRecord(font) == nullptr) {
          if (buffer != nullptr) FreeMem(buffer);
          return GLog("テキストキャッシュの作成に失敗しました");
        }
        continue;  // the back-end has no glyph for it (logged): skip the character
      }
    }
    const GlyphCacheSlot* slot = entry->slot;
    // Truncation applies to the drawing position alone, so fractions still add up. Advances of 7
    // at scale 1.5 put the pen at 0, 10.5 and 21, drawn at 0, 10 and 21.
    const int p = DoubleToIntSaturated(pen);
    if (draw && !IsSpaceItem(item) && slot->width != 0 && slot->height != 0) {
      if (r->textureMode) {
        if (r->cacheGraphic >= 0) DrawGlyphTexture(r, slot, x, y, pen, p, scaleFlag, scaleX, scaleY, vertical, colors);
      } else if (target != nullptr) {
        const int left = ClampToInt(vertical ? int64_t{x} + r->height - slot->yOffset : int64_t{x} + p + slot->xOffset);
        const int top = ClampToInt(vertical ? int64_t{y} + p + slot->xOffset : int64_t{y} + slot->yOffset);
        DrawGlyphToMemImg(r, slot, left, top, vertical, target, clip, transparent, colors.memColor, colors.memEdge);
      }
    }
    // Spacing follows the last character too: three glyphs of advance 8 with spacing 2 measure 30
    // at scale 1.
    pen += (static_cast<double>(slot->advance) + r->spacing) * advanceScale;
  }
  const int advance = DoubleToIntSaturated(pen);
  if (size != nullptr) {
    size[0] = vertical ? r->height : advance;
    size[1] = vertical ? advance : r->height;
  }
  if (buffer != nullptr) FreeMem(buffer);
  return advance;
}

int DrawTextFromCacheTexture(int font, const char* text, int x, int y, uint32_t color, uint32_t edgeColor,
                             int vertical) {
  const FontRecord* r = GetFontRecord(font);
  // The cache graphic has to exist before the walk, which skips drawing while cacheGraphic is
  // negative.
  if (r != nullptr && r->textureMode) CreateFontCacheGraphic(font);
  RenderFontText(1, x, y, 0, 1.0, 1.0, text, color, nullptr, &Settings().drawArea, 1, font, edgeColor, -1, vertical,
                 nullptr);
  return 0;
}

int DrawTextWithFontHandle(int x, int y, const char* text, uint32_t color, int font, uint32_t edgeColor,
                           int vertical) {
  GraphicsSettings& s = Settings();
  if (text == nullptr || text[0] == '\0' || s.drawAreaEmpty) return 0;
  const FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return GLog("フォントハンドル値が異常です\n");
  WaitForActiveWindow();
  const bool textureMode = r->textureMode != 0;
  const bool subtract = s.blendMode == 3 && textureMode;
  const bool needRect = subtract || IsMaskScreenActive() || s.drawTarget == FrontScreen;
  RECT rect{0, 0, 0, 0};
  if (needRect) {
    // With leadingGrowth 5, y = 100 and size 16, g is 2 and a horizontal text's rectangle runs
    // from 98 to 117.
    const int g = r->leadingGrowth / 2;
    // Vertical glyphs move left by the same amount the horizontal ones move up, so the
    // rectangle starts there and reaches the font height plus the glyphs' overhang.
    if (!vertical)
      rect = RECT{x, SaturatingSub(y, g), s.drawArea.right, ClampToInt(int64_t{y} - g + r->size + 3)};
    else
      rect = RECT{SaturatingSub(x, g), y, ClampToInt(int64_t{x} - g + r->height + 3), s.drawArea.bottom};
    if (rect.left >= s.drawArea.right) return 0;
  }
  // Read once, so that BeginMaskRegion and EndMaskRegion stay paired. The subtract emulation nests
  // inside the mask region.
  const bool mask = IsMaskScreenActive() != 0;
  if (mask) BeginMaskRegion(&rect);
  int result = 0;
  if (!textureMode) {
    result = DrawTextFromCacheMemory(font, x, y, text, color, edgeColor, vertical);
  } else if (subtract && !D3DLayer().reverseSubtractCap) {
    BeginSubtractEmulation(&rect);
    DrawTextFromCacheTexture(font, text, x, y, color, edgeColor, vertical);
    EndSubtractEmulation(&rect);
  } else {
    result = DrawTextFromCacheTexture(font, text, x, y, color, edgeColor, vertical);
  }
  if (mask) EndMaskRegion(&rect);
  return result;
}

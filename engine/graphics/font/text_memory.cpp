// Text on the software renderer: glyph cells written pixel by pixel into a MEMIMG,
// straight into the draw target or through a scratch image when a blend mode applies.
#include <cstring>

#include "engine/graphics/draw_settings.h"
#include "engine/graphics/font/font_handles.h"
#include "engine/graphics/graphics_state.h"
#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_blit.h"
#include "engine/softrender/soft_screen.h"
#include "engine/system/int_range.h"

namespace {

// Screen layout of one text pixel.
struct TextPixelLayout {
  int bytes;       // 0: the type draws nothing at this depth
  int alphaShift;  // where the alpha byte goes (4-byte layouts)
  bool wide;       // 8-bit channels (32-bit screen) rather than 5-6-5
};

// Chosen by the screen depth, not the target's. On a 16-bit screen anti-aliased text takes 4
// bytes, with the 5-6-5 colour below and alpha from bit 16; at 8 bits it has no layout and is not
// drawn.
TextPixelLayout LayoutFor(int colorBits, int type) {
  const bool antialias = (type & kFontAntialias) != 0;
  if (colorBits == 32) return TextPixelLayout{4, 24, true};
  if (colorBits == 16) return antialias ? TextPixelLayout{4, 16, false} : TextPixelLayout{2, 16, false};
  if (colorBits == 8) return antialias ? TextPixelLayout{0, 0, false} : TextPixelLayout{1, 0, false};
  return TextPixelLayout{0, 0, false};
}

// Plain division rounds toward zero; this rounds down, so -1 gives -1 and not 0.
int FloorDiv256(int value) { return value >= 0 ? value / 256 : -((-value + 255) / 256); }

// k + floor((c - k) x t / 256) per channel.
uint32_t MixChannels(uint32_t c, uint32_t k, int t, bool wide) {
  static constexpr uint32_t kWideMasks[3] = {0xFF, 0xFF00, 0xFF0000};
  static constexpr int kWideShifts[3] = {0, 8, 16};
  static constexpr uint32_t kNarrowMasks[3] = {0x1F, 0x7E0, 0xF800};
  static constexpr int kNarrowShifts[3] = {0, 5, 11};
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t mask = wide ? kWideMasks[ch] : kNarrowMasks[ch];
    const int shift = wide ? kWideShifts[ch] : kNarrowShifts[ch];
    const int cc = static_cast<int>((c & mask) >> shift), kc = static_cast<int>((k & mask) >> shift);
    // With t from 0 to 256 the result stays between k and c: k 255, c 0 and t 128 give 255 - 128 =
    // 127.
    const int v = kc + FloorDiv256((cc - kc) * t);
    out |= (static_cast<uint32_t>(v) << shift) & mask;
  }
  return out;
}

// The pixel a cell value becomes; false leaves the pixel alone.
bool TextPixel(int type, int value, uint32_t c, uint32_t k, const TextPixelLayout& layout, uint32_t* out) {
  const int shift = layout.alphaShift;
  switch (type) {
    case 0:
      *out = c;
      return true;
    // On a 32-bit screen the edge colour loses its top byte; the glyph colour is passed on whole.
    case 1:
      *out = value == 1 ? c : (layout.wide ? k & 0xFFFFFF : k);
      return true;
    // Level 8 becomes alpha 128. It is OR-ed in, so c must arrive with its alpha bits clear.
    case 2:
      *out = c | static_cast<uint32_t>(value * 16) << shift;
      return true;
    default: {
      // One byte packs both levels: glyph in the low four bits, edge in the high four.
      const int g = value & 0x0F, e = value >> 4;
      if (g == 15) {
        *out = c | 255u << shift;
      } else if (g == 0) {
        if (e == 0) return false;
        *out = k | static_cast<uint32_t>(e * 16) << shift;
      } else {
        // The glyph lies over the edge, which shows through by 15 - g; t is the glyph's share of
        // the alpha in 256ths. With g = 8 and e = 8, a = 128 + 56 = 184 and t = 32768 / 184 = 178.
        // As g is 1 to 14 here, a runs from 16 to 239, so the division is never by zero and a fits
        // its byte.
        const int a = 16 * g + (15 - g) * e;
        const int t = 4096 * g / a;
        *out = MixChannels(c, k, t, layout.wide) | static_cast<uint32_t>(a) << shift;
      }
      return true;
    }
  }
}

}  // namespace

void DrawGlyphToMemImg(const FontRecord* r, const GlyphCacheSlot* slot, int left, int top, int vertical,
                       MEMIMG* target, const RECT* clip, int transparent, uint32_t color, uint32_t edgeColor) {
  if (target == nullptr || !IsMemImgValid(target) || r->memBitmap == nullptr) return;
  const int type = r->type & 3;
  const TextPixelLayout layout = LayoutFor(GraphicsSystem().colorBits, type);
  if (layout.bytes == 0) return;
  // Never more bytes than the target's pixels hold.
  const int bytes = layout.bytes < MemImgPixelBytes(target) ? layout.bytes : MemImgPixelBytes(target);
  const int w = slot->width, h = slot->height;
  // Vertical text turns the cell a quarter clockwise, ending just left of `left`: a 10 x 12 cell
  // at (100, 50) covers x 88 to 99 and y 50 to 59. Saturating keeps extreme positions from
  // wrapping round before they are clipped.
  RECT rect = vertical ? RECT{SaturatingSub(left, h), top, left, SaturatingAdd(top, w)}
                      : RECT{left, top, SaturatingAdd(left, w), SaturatingAdd(top, h)};
  RECT bounds{0, 0, target->width, target->height};
  // The clip can only shrink the target's own bounds, so the pixel loops need no check of their
  // own.
  if (clip != nullptr) {
    if (clip->left > bounds.left) bounds.left = clip->left;
    if (clip->top > bounds.top) bounds.top = clip->top;
    if (clip->right < bounds.right) bounds.right = clip->right;
    if (clip->bottom < bounds.bottom) bounds.bottom = clip->bottom;
  }
  if (rect.left < bounds.left) rect.left = bounds.left;
  if (rect.top < bounds.top) rect.top = bounds.top;
  if (rect.right > bounds.right) rect.right = bounds.right;
  if (rect.bottom > bounds.bottom) rect.bottom = bounds.bottom;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;

  // Cells are stacked downwards in one bitmap: slot 3 with cellSize 20 starts at row 60.
  const int cellTop = slot->index * r->cellSize;
  const int pitch = target->base->pitch;
  const int pixelBytes = MemImgPixelBytes(target);
  for (int py = rect.top; py < rect.bottom; ++py) {
    uint8_t* row = target->pixels + static_cast<ptrdiff_t>(py) * pitch;
    for (int px = rect.left; px < rect.right; ++px) {
      // (i, j) is the pixel inside the cell. In the vertical example above, x 99 reads cell row 0
      // and x 88 reads row 11.
      const int i = vertical ? py - top : px - left;
      const int j = vertical ? left - 1 - px : py - top;
      const uint8_t* cellRow = r->memBitmap + static_cast<size_t>(cellTop + j) * r->memPitch;
      // Type 0 cells hold one bit per pixel, highest bit first; the others hold a byte per pixel.
      const int value = type == 0 ? (cellRow[i / 8] >> (7 - i % 8)) & 1 : cellRow[i];
      uint8_t* dest = row + static_cast<ptrdiff_t>(px) * pixelBytes;
      uint32_t pixel = 0;
      // An empty cell pixel leaves the target as it is when transparent, and otherwise writes 0.
      if (value == 0) {
        if (transparent) continue;
      } else if (!TextPixel(type, value, color, edgeColor, layout, &pixel)) {
        if (transparent) continue;
        pixel = 0;
      }
      std::memcpy(dest, &pixel, static_cast<size_t>(bytes));
    }
  }
}

// Returns -1 only when the font has no record; text that cannot be measured or drawn still returns
// 0.
int DrawTextFromCacheMemory(int font, int x, int y, const char* text, uint32_t color, uint32_t edgeColor,
                            int vertical) {
  const FontRecord* r = GetFontRecord(font);
  if (r == nullptr) return -1;
  int size[2] = {0, 0};
  // The first pass has no target and only measures the text into `size`, which later bounds the
  // scratch area.
  if (RenderFontText(0, x, y, 0, 1.0, 1.0, text, color, nullptr, nullptr, 1, font, edgeColor, -1, vertical, size) <
      0)
    return 0;
  GraphicsSettings& s = Settings();
  const bool antialias = (r->type & kFontAntialias) != 0;
  // These cases write straight into the draw target. Anti-aliased text under blend mode 0 does not
  // qualify, so it takes the scratch route below.
  if ((!antialias && s.blendMode == 0) || (s.blendMode == 1 && s.blendParam == 255)) {
    RenderFontText(1, x, y, 0, 1.0, 1.0, text, color, SoftDrawTarget, &s.drawArea, 1, font, edgeColor, -1, vertical,
                   nullptr);
    return 0;
  }
  MEMIMG* scratch = antialias ? &TextScratchAlphaMemImg : &TextScratchMemImg;
  if (!IsMemImgValid(scratch) || SoftDrawTarget == nullptr) return 0;
  if (antialias) {
    scratch->base->colorKey = 0;
  } else {
    // A key no text pixel can take: the colours as written carry the draw tint.
    const uint32_t written[4] = {color, edgeColor, TextMemoryColor(color), TextMemoryColor(edgeColor)};
    uint32_t key = scratch->base->colorKey;
    // Each bump restarts the comparison, since the new key may equal a colour already checked: key
    // 5 with colours 6 and 5 moves to 6, then 7. Four colours allow at most four bumps, so the
    // loop ends.
    for (bool clash = true; clash;) {
      clash = false;
      for (uint32_t v : written)
        if (key == v) clash = true;
      if (clash) ++key;
    }
    scratch->base->colorKey = key;
  }
  RECT rect{0, 0, size[0], size[1]};
  // Text larger than the scratch image is cut off at its right and bottom.
  if (rect.right > scratch->width) rect.right = scratch->width;
  if (rect.bottom > scratch->height) rect.bottom = scratch->height;
  if (rect.right <= 0 || rect.bottom <= 0) return 0;
  // Must come before the glyphs are drawn, so that pixels they leave alone hold the key and not
  // earlier text.
  FillMemImgRect(scratch, &rect, scratch->base->colorKey);
  RenderFontText(1, 0, 0, 0, 1.0, 1.0, text, color, scratch, &rect, 1, font, edgeColor, -1, vertical, nullptr);

  const RECT saved = s.drawArea;
  // Limited to the part of the scratch just filled, then to the draw area; what lies beyond in the
  // scratch may be stale.
  RECT area{x, y, SaturatingAdd(x, rect.right), SaturatingAdd(y, rect.bottom)};
  if (area.left < saved.left) area.left = saved.left;
  if (area.top < saved.top) area.top = saved.top;
  if (area.right > saved.right) area.right = saved.right;
  if (area.bottom > saved.bottom) area.bottom = saved.bottom;
  // Packed with red highest: red 0x10, green 0x20, blue 0x30 give 0x102030.
  const uint32_t tint = uint32_t{s.tintBlue} | uint32_t{s.tintGreen} << 8 | uint32_t{s.tintRed} << 16;
  if (area.left < area.right && area.top < area.bottom) {
    // The colours already carry the tint; the copy runs untinted under the blend mode.
    SyncSoftSettings(area, s.blendMode, s.blendParam, 0xFFFFFF);
    RenderMemImg(SoftDrawTarget, scratch, x, y, 1, SoftBlendImage);
  }
  // Puts the full draw area and the tint back, which the copy had replaced with the text's
  // rectangle and white.
  SyncSoftSettings(saved, s.blendMode, s.blendParam, tint);
  return 0;
}

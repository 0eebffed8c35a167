/*
 * Draws strings as scaled glyph cells, one per character, advancing by a fixed step on both axes.
 * The two printf-style entry points pack their arguments into a TextPlace and share DrawFormatted,
 * which formats, moves the start when centring and leaves the drawing to DrawBitmapText.
 */
#include "game/framework/bitmap_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/korvex.h"

namespace Framework {

namespace {

constexpr int kFirstGlyph = 32;
constexpr int kFirstDrawn = 33;
constexpr int kLastDrawn = 126;

struct TextPlace {
  int x, y, stepX, stepY;
  double scale;
  const Rc::ImageCell* glyphs;
};

// Formats into the buffer (longer results are cut) and draws, centred on the place
// when asked: n characters take n steps.
void DrawFormatted(TextPlace p, bool centred, const char* format, va_list args) {
  char text[kBitmapTextBufferSize] = {};
  if (format) std::vsnprintf(text, sizeof(text), format, args);
  if (centred) {
    const int n = static_cast<int>(std::strlen(text));
    // The start moves back by half the full advance: 5 characters at step 8 shift it by 20 pixels.
    p.x -= n * p.stepX / 2;
    p.y -= n * p.stepY / 2;
  }
  DrawBitmapText(p.x, p.y, p.stepX, p.stepY, p.glyphs, text, p.scale);
}

}  // namespace

void DrawBitmapText(int x, int y, int stepX, int stepY, const Rc::ImageCell* glyphs, const char* text,
                    double scale) {
  if (!text || !glyphs) return;
  for (const char* p = text; *p != '\0'; ++p) {
    const int code = static_cast<unsigned char>(*p);
    // Spaces, control codes and bytes from 127 up draw nothing but still take their step. The
    // glyph table needs cells 0 to 94.
    if (code >= kFirstDrawn && code <= kLastDrawn) {
      const Rc::ImageCell& cell = glyphs[code - kFirstGlyph];
      const int halfW = static_cast<int>(cell.cellWidth * scale / 2);
      const int halfH = static_cast<int>(cell.cellHeight * scale / 2);
      // The draw position is the cell's centre, so half the scaled size is added: an 8-pixel cell
      // at scale 2 adds 8.
      DrawGraphicRotated(x + halfW, y + halfH, scale, 0.0, cell.graphic, 1, 0);
    }
    x += stepX;
    y += stepY;
  }
}

void DrawBitmapTextFormat(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                          const char* format, ...) {
  va_list args;
  va_start(args, format);
  DrawFormatted({x, y, stepX, stepY, scale, glyphs}, false, format, args);
  va_end(args);
}

void DrawBitmapTextCentered(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                            const char* format, ...) {
  va_list args;
  va_start(args, format);
  DrawFormatted({x, y, stepX, stepY, scale, glyphs}, true, format, args);
  va_end(args);
}

}  // namespace Framework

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

// Longer results are cut at the buffer.
void FormatText(char (&buffer)[kBitmapTextBufferSize], const char* format, va_list args) {
  buffer[0] = '\0';
  if (format) std::vsnprintf(buffer, sizeof(buffer), format, args);
}

}  // namespace

void DrawBitmapText(int x, int y, int stepX, int stepY, const Rc::ImageCell* glyphs, const char* text,
                    double scale) {
  if (!text || !glyphs) return;
  for (const char* p = text; *p != '\0'; ++p) {
    const int code = static_cast<unsigned char>(*p);
    if (code >= kFirstDrawn && code <= kLastDrawn) {
      const Rc::ImageCell& cell = glyphs[code - kFirstGlyph];
      const int halfW = static_cast<int>(cell.cellWidth * scale / 2);
      const int halfH = static_cast<int>(cell.cellHeight * scale / 2);
      DrawGraphicRotated(x + halfW, y + halfH, scale, 0.0, cell.graphic, 1, 0);
    }
    x += stepX;
    y += stepY;
  }
}

void DrawBitmapTextFormat(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                          const char* format, ...) {
  char text[kBitmapTextBufferSize];
  va_list args;
  va_start(args, format);
  FormatText(text, format, args);
  va_end(args);
  DrawBitmapText(x, y, stepX, stepY, glyphs, text, scale);
}

void DrawBitmapTextCentered(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                            const char* format, ...) {
  char text[kBitmapTextBufferSize];
  va_list args;
  va_start(args, format);
  FormatText(text, format, args);
  va_end(args);
  const int n = static_cast<int>(std::strlen(text));
  DrawBitmapText(x - n * stepX / 2, y - n * stepY / 2, stepX, stepY, glyphs, text, scale);
}

}  // namespace Framework

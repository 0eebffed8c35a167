// Text in the 8 x 8 bitmap font: each character code c is glyph cell c - 32, drawn
// scaled with its top-left corner at the character's position.
#pragma once
#include "game/framework/rc_loader.h"

namespace Framework {

constexpr int kBitmapTextBufferSize = 512;

void DrawBitmapText(int x, int y, int stepX, int stepY, const Rc::ImageCell* glyphs, const char* text,
                    double scale);
void DrawBitmapTextFormat(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                          const char* format, ...) __attribute__((format(printf, 7, 8)));
// The formatted text centred on (x, y), n characters taking n steps.
void DrawBitmapTextCentered(int x, int y, int stepX, int stepY, double scale, const Rc::ImageCell* glyphs,
                            const char* format, ...) __attribute__((format(printf, 7, 8)));

}  // namespace Framework

// An uncompressed 24-bit AVI, rows bottom-up as DIBs have them: each frame's top half
// is TopColour (frame), its bottom half BottomColour (frame).
#pragma once
#include <cstdint>

#include "tests/sound/sound_fixtures.h"

struct Rgb {
  uint8_t r, g, b;
};

Rgb TopColour(int frame);
Rgb BottomColour(int frame);
Bytes MakeRgbAvi(int width, int height, int frames, int fps);

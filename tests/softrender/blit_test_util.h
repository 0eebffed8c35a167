// Small images and settings for the exact-value blit tests.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

// Gives blit tests an image they own, pixel access by raw storage value, and one call that sets
// the renderer's global state. TestImage zeroes its pixels on creation and releases them in its
// destructor, so copying is deleted to keep a second release from happening. SetDraw's values stay
// in SoftSettings until the next call, so a test sets them before it draws.
struct TestImage {
  MEMIMG m{};
  TestImage(int w, int h, int format, int alpha = 0, int paletted = 0, uint32_t key = 0) {
    CreateMemImg(&m, w, h, -1, key, format, paletted, alpha, 0, nullptr);
    std::memset(m.base->pixelBlock, 0, size_t(m.base->pitch) * size_t(h));
  }
  ~TestImage() { ReleaseMemImg(&m); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;
  uint8_t* At(int x, int y) { return m.pixels + size_t(y) * m.base->pitch + size_t(x) * m.base->pixelBytes; }
  uint32_t Get(int x, int y) {
    // Starts at zero because a pixel narrower than four bytes fills only part of v.
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), size_t(m.base->pixelBytes));
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, size_t(m.base->pixelBytes)); }
  void Fill(uint32_t v) {
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) Set(x, y, v);
  }
};

inline void SetDraw(int mode, int param, uint32_t tint = 0xFFFFFF, RECT area = RECT{0, 0, 1 << 20, 1 << 20}) {
  static bool built = false;
  if (!built) BuildMemImgLookupTables(), built = true;
  SoftSettings.blendMode = mode;
  SoftSettings.blendParam = param;
  SoftSettings.tint = tint;
  SoftSettings.drawArea = area;
}

// A draw area that is exactly the image.
inline RECT Whole(const TestImage& img) { return RECT{0, 0, img.m.width, img.m.height}; }

// Channels must already be in range, as nothing is masked: (31, 63, 31) gives 0xFFFF, while g = 64
// would spill into red.
inline uint16_t Rgb16(int r, int g, int b) { return uint16_t(r << 11 | g << 5 | b); }

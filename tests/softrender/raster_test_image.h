// Test images for the rasteriser tests: a MEMIMG over a buffer of its own with canary
// bytes around the pixels, and helpers for the drawing settings.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/softrender/memimg.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"

namespace rastertest {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuard = 64;

// Kinds of image: format 1 (32-bit) or 0 (R5G6B5), paletted, alpha, or 2 (blend bytes).
struct TestImage {
  MEMIMG img{};
  MemImgBase base{};
  std::vector<uint8_t> buffer;  // guard, pixels (pitch * height), guard
  std::vector<uint8_t> palette;

  TestImage(int width, int height, int format, bool paletted = false, bool alpha = false,
            int extraPitch = 0) {
    const int bytes = format == 2 ? 1 : paletted ? 1 : format == 1 ? 4 : (alpha ? 4 : 2);
    base.refCount = 1;
    base.width = width;
    base.height = height;
    base.pitch = width * bytes + extraPitch;
    base.pitchShift = -1;
    base.format = format;
    base.paletted = paletted ? 1 : 0;
    base.alpha = alpha ? 1 : 0;
    base.pixelBytes = bytes;
    buffer.assign(kGuard * 2 + size_t(base.pitch) * size_t(height > 0 ? height : 0), kCanary);
    if (paletted) {
      palette.assign(2048, 0);
      base.paletteBlock = palette.data();
      base.paletteCopy = palette.data() + 1024;
    }
    base.pixelBlock = buffer.data() + kGuard;
    img.magic = MemImgMagic;
    img.width = width;
    img.height = height;
    img.pixels = base.pixelBlock;
    img.base = &base;
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  MEMIMG* M() { return &img; }
  int Bytes() const { return base.pixelBytes; }
  uint8_t* At(int x, int y) { return img.pixels + y * base.pitch + x * Bytes(); }
  uint32_t Get(int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, At(x, y), Bytes() > 4 ? 4 : Bytes());
    return v;
  }
  void Set(int x, int y, uint32_t v) { std::memcpy(At(x, y), &v, Bytes()); }
  void Fill(uint32_t v) {
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) Set(x, y, v);
  }
  void SetPalette(int index, uint32_t v) {
    std::memcpy(palette.data() + index * (base.format == 1 ? 4 : 2), &v, base.format == 1 ? 4 : 2);
  }
  // True when nothing around the pixel rows, nor in the pitch padding, was touched.
  bool GuardsIntact(int paddingFrom = -1) const {
    for (size_t i = 0; i < kGuard; ++i)
      if (buffer[i] != kCanary || buffer[buffer.size() - 1 - i] != kCanary) return false;
    if (paddingFrom >= 0)
      for (int y = 0; y < img.height; ++y)
        for (int b = paddingFrom; b < base.pitch; ++b)
          if (buffer[kGuard + size_t(y) * base.pitch + b] != kCanary) return false;
    return true;
  }
  std::vector<uint8_t> Pixels() const {
    return std::vector<uint8_t>(buffer.begin() + kGuard, buffer.end() - kGuard);
  }
};

inline void EnsureTables() {
  static bool built = false;
  if (!built) {
    BuildMemImgLookupTables();
    built = true;
  }
}

inline void SetDraw(int mode, int param, uint32_t tint, RECT area) {
  EnsureTables();
  SoftSettings.blendMode = mode;
  SoftSettings.blendParam = param;
  SoftSettings.tint = tint;
  SoftSettings.drawArea = area;
}

}  // namespace rastertest

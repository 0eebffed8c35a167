// What the format-converting copy's loops share: the rectangle they walk, pixel loads
// and stores of 1 to 4 bytes, the format tests of the common layouts and the per-pixel
// rules of the common pairs.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/image/pixel_image_types.h"

// The rectangle of one conversion, resolved to its first pixels.
struct ConvertRect {
  const uint8_t* src;  // first source pixel of the rectangle
  int srcPitch;
  uint8_t* dest;  // first destination pixel
  int destPitch;
  const uint8_t* alpha;  // first alpha-image pixel, or null
  int alphaPitch;
  int w, h;
};

namespace convert_pixels {

template <int Bytes>
inline uint32_t Load(const uint8_t* p) {
  if constexpr (Bytes == 1) return p[0];
  if constexpr (Bytes == 2) return static_cast<uint32_t>(p[0] | (p[1] << 8));
  if constexpr (Bytes == 3) return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
  if constexpr (Bytes == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <int Bytes>
inline void Store(uint8_t* p, uint32_t v) {
  if constexpr (Bytes == 1) p[0] = static_cast<uint8_t>(v);
  if constexpr (Bytes == 2) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  if constexpr (Bytes == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
  if constexpr (Bytes == 4) std::memcpy(p, &v, 4);
}

inline uint32_t EntryRgb(const PaletteEntry& e) { return (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue; }

// ---- format tests (formats named by their masks) ----

inline bool Masks(const ColorFormat& f, int depth, uint32_t r, uint32_t g, uint32_t b) {
  return f.bitDepth == depth && f.redMask == r && f.greenMask == g && f.blueMask == b;
}
inline bool IsPalette8(const ColorFormat& f) { return f.bitDepth == 8 && f.bytesPerPixel == 1; }
inline bool IsRgb24(const ColorFormat& f) { return Masks(f, 24, 0xFF0000, 0xFF00, 0xFF) && f.alphaMask == 0; }
inline bool IsRgb32(const ColorFormat& f) { return Masks(f, 32, 0xFF0000, 0xFF00, 0xFF); }
inline bool IsXrgb8(const ColorFormat& f) { return IsRgb32(f) && f.alphaMask == 0; }
inline bool IsArgb8(const ColorFormat& f) { return IsRgb32(f) && f.alphaMask == 0xFF000000u; }
inline bool Is565(const ColorFormat& f) { return Masks(f, 16, 0xF800, 0x7E0, 0x1F) && f.alphaMask == 0; }
inline bool IsX555(const ColorFormat& f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F) && f.alphaMask == 0; }
inline bool IsA555(const ColorFormat& f) { return Masks(f, 16, 0x7C00, 0x3E0, 0x1F) && f.alphaMask == 0x8000; }

// ---- per-pixel rules of the common pairs ----

inline uint32_t Rgb24To565(uint32_t v) { return ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v >> 3) & 0x1F); }
inline uint32_t Rgb24To555(uint32_t v) { return ((v >> 9) & 0x7C00) | ((v >> 6) & 0x3E0) | ((v >> 3) & 0x1F); }
// 5-6-5 into 8-bit channels by shifting: the low bits stay 0.
inline uint32_t R565To888(uint32_t v) { return ((v & 0xF800) << 8) | ((v & 0x7E0) << 5) | ((v & 0x1F) << 3); }
inline uint32_t R565To555(uint32_t v) { return ((v & 0xFFC0) >> 1) | (v & 0x1F); }
inline uint32_t R555To565(uint32_t v) { return ((v & 0x7FE0) << 1) | (v & 0x3F); }
inline uint32_t R565Reduced(uint32_t v) { return ((v >> 1) & 0x7C00) | ((v >> 1) & 0x3E0) | (v & 0x1F); }
// 5-6-5 into 8-bit channels scaled so that the maximum maps to 255 (x * 255 / max,
// rounded down), as the general conversion widens channels.
inline uint32_t Widen5(uint32_t x) { return (x << 3) + x * 7 / 31; }
inline uint32_t Widen6(uint32_t x) { return (x << 2) + x * 3 / 63; }
inline uint32_t R565Widened(uint32_t v) {
  return (Widen5(v >> 11) << 16) | (Widen6((v >> 5) & 0x3F) << 8) | Widen5(v & 0x1F);
}

}  // namespace convert_pixels

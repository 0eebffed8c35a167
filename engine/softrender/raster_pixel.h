// Pixel arithmetic shared by the rasterisers: 14.18 fixed point, the weighted step,
// pixel formats as channel maps, the packed saturating add and subtract, the two colour
// preparations and the solid-colour rules of every blend mode.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/softrender/pixel_bytes.h"
#include "engine/softrender/soft_settings.h"
#include "engine/softrender/soft_tables.h"
#include "engine/system/strings.h"

namespace raster {

constexpr int32_t kFixOne = 262144;  // 14.18: one pixel
constexpr int32_t kFixHalf = 131072;

// Whole part of a 14.18 value: truncated toward zero, not floored.
inline int32_t Whole(int32_t v) { return v / kFixOne; }

// 32-bit wrapping arithmetic without signed overflow.
inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// d + floor((t - d) * k / 2^n) for channel values d, t and 0 <= k < 2^n, n <= 24. The
// exact result is below 2^32, so the wrapping unsigned sum holds it bit for bit.
inline uint32_t StepToward(uint32_t d, uint32_t t, uint32_t k, int n) {
  return ((d << n) + k * (t - d)) >> n;
}

// StepToward(d, t, k, 8) on the three channels of a 32-bit pixel at once, as
// (d (256 - k) + t k) >> 8 with red and blue side by side in one word (k <= 256 keeps each
// lane below 65536); byte 3 of d stays.
inline uint32_t StepToward32(uint32_t d, uint32_t t, uint32_t k) {
  const uint32_t keep = 256 - k;
  const uint32_t rb = (((d & 0x00FF00FFu) * keep + (t & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
  const uint32_t g = (((d & 0x0000FF00u) * keep + (t & 0x0000FF00u) * k) >> 8) & 0x0000FF00u;
  return (d & 0xFF000000u) | rb | g;
}

// Delta step of a 16-bit field: d + trunc(P * (t - d) / 255) through the delta row.
inline uint32_t DeltaStep(const int32_t* delta, uint32_t d, uint32_t t) {
  return uint32_t(int32_t(d) + delta[int32_t(t) - int32_t(d)]);
}

using softrender::Load16;
using softrender::Load32;
using softrender::Store16;
using softrender::Store32;

// Channel index: 0 blue, 1 green, 2 red (the order of the tint bytes).
// 32-bit pixels: blue byte 0, green byte 1, red byte 2, byte 3 left alone by Map.
struct Fmt32 {
  static constexpr int kFormat = 1;
  static constexpr int kBytes = 4;
  static constexpr int Width(int) { return 8; }
  static constexpr uint32_t Max(int) { return 255; }
  static uint32_t Load(const uint8_t* p) { return Load32(p); }
  static void Store(uint8_t* p, uint32_t v) { Store32(p, v); }
  static uint32_t Field(uint32_t v, int ch) { return (v >> (8 * ch)) & 255; }
  // New pixel from f(channel, destination channel, source channel); byte 3 of d stays.
  template <class F>
  static uint32_t Map(uint32_t d, uint32_t s, F&& f) {
    const uint32_t b = f(0, d & 255, s & 255);
    const uint32_t g = f(1, (d >> 8) & 255, (s >> 8) & 255);
    const uint32_t r = f(2, (d >> 16) & 255, (s >> 16) & 255);
    return (d & 0xFF000000u) | r << 16 | g << 8 | b;
  }
};

// R5G6B5: red bits 11-15, green 5-10, blue 0-4.
struct Fmt16 {
  static constexpr int kFormat = 0;
  static constexpr int kBytes = 2;
  static constexpr int Width(int ch) { return ch == 1 ? 6 : 5; }
  static constexpr uint32_t Max(int ch) { return ch == 1 ? 63 : 31; }
  static uint32_t Load(const uint8_t* p) { return Load16(p); }
  static void Store(uint8_t* p, uint32_t v) { Store16(p, v); }
  static uint32_t Field(uint32_t v, int ch) {
    return ch == 0 ? (v & 31) : ch == 1 ? ((v >> 5) & 63) : ((v >> 11) & 31);
  }
  template <class F>
  static uint32_t Map(uint32_t d, uint32_t s, F&& f) {
    const uint32_t b = f(0, d & 31, s & 31);
    const uint32_t g = f(1, (d >> 5) & 63, (s >> 5) & 63);
    const uint32_t r = f(2, (d >> 11) & 31, (s >> 11) & 31);
    return r << 11 | g << 5 | b;
  }
};

// Packed saturating add and subtract. Guard bits between the channels catch carries and
// borrows; they are cheap approximations (the lowest green and red bits are not exact),
// and every kernel that adds or subtracts relies on exactly these results.
inline uint32_t PackedAdd32(uint32_t d, uint32_t s) {
  const uint32_t t = (d & 0x00FEFEFFu) + (s & 0x00FEFEFFu);
  const uint32_t k = t & 0x01010100u;
  return t | (k - (k >> 8)) | ((d | s) & 0x00010100u);
}
inline uint32_t PackedAdd16(uint32_t d, uint32_t s) {
  const uint32_t t = (d & 0xF7DEF7DFu) + (s & 0xF7DEF7DFu);
  const uint32_t k = t & 0x08210820u;
  return (t | (k - (k >> 5)) | ((d | s) & 0x0820u)) & 0xFFFFu;
}
inline uint32_t PackedSub32(uint32_t d, uint32_t s) {
  const uint32_t x = (d | 0x01010100u) - (s & 0xFEFEFEFFu);
  const uint32_t k = x & 0x01010100u;
  return x & (k - (k >> 8));
}
inline uint32_t PackedSub16(uint32_t d, uint32_t s) {
  const uint32_t x = (d | 0x08210820u) - (s & 0xF7DEF7DFu);
  const uint32_t k = x & 0x08210820u;
  return (x & (k - (k >> 5))) & 0xFFFFu;
}
template <class Fmt>
inline uint32_t PackedAdd(uint32_t d, uint32_t s) {
  return Fmt::kFormat == 1 ? PackedAdd32(d, s) : PackedAdd16(d, s);
}
template <class Fmt>
inline uint32_t PackedSub(uint32_t d, uint32_t s) {
  return Fmt::kFormat == 1 ? PackedSub32(d, s) : PackedSub16(d, s);
}

// The draw settings one call works with, read once at its start.
struct DrawState {
  RECT area;
  uint32_t mode;  // compared unsigned: negative modes count as above 11
  int32_t param;  // 0..255
  uint32_t tint;  // low 24 bits
  bool tinted;
  const int32_t* tintRow[3];  // MemImgMulTable rows of the blue, green and red tint bytes
  const int32_t* paramRow;    // MemImgMulTable row P
  const int32_t* delta;       // MemImgDeltaTable row P at its zero column
};

inline DrawState ReadDrawState() {
  DrawState s;
  s.area = SoftSettings.drawArea;
  s.mode = uint32_t(SoftSettings.blendMode);
  int p = SoftSettings.blendParam;
  s.param = p < 0 ? 0 : p > 255 ? 255 : p;  // the setter keeps it so; an index must stay in range
  s.tint = SoftSettings.tint & 0xFFFFFFu;
  s.tinted = s.tint != 0xFFFFFFu;
  s.tintRow[0] = MemImgMulTable[s.tint & 255];
  s.tintRow[1] = MemImgMulTable[(s.tint >> 8) & 255];
  s.tintRow[2] = MemImgMulTable[(s.tint >> 16) & 255];
  s.paramRow = MemImgMulTable[s.param];
  s.delta = MemImgDeltaRow(s.param);
  return s;
}

inline bool AreaEmpty(const RECT& a) { return a.left >= a.right || a.top >= a.bottom; }

// --- solid colour ---------------------------------------------------------------------

// The rule a solid kernel runs for the mode and parameter, or -1 for none.
inline int SolidRuleFor(uint32_t mode, int32_t param) {
  switch (mode) {
    case 0: return 0;
    case 1: return param == 255 ? 0 : param == 0 ? -1 : 1;
    case 2: return param == 0 ? -1 : 2;
    case 3: return param == 0 ? -1 : 3;
    case 4: return 4;
    case 10: return 10;
    case 11: return 11;
    default: return -1;
  }
}

// Colour preparation by tint rows (solid triangle): always applied; a white tint is the
// identity. A 16-bit colour is taken to its low 16 bits first.
inline uint32_t PrepareColorByRows(const DrawState& s, int format, uint32_t color) {
  if (format == 0) {
    color &= 0xFFFFu;
    return uint32_t(s.tintRow[2][color >> 11]) << 11 | uint32_t(s.tintRow[1][(color >> 5) & 63]) << 5 |
           uint32_t(s.tintRow[0][color & 31]);
  }
  return (color & 0xFF000000u) | uint32_t(s.tintRow[2][(color >> 16) & 255]) << 16 |
         uint32_t(s.tintRow[1][(color >> 8) & 255]) << 8 | uint32_t(s.tintRow[0][color & 255]);
}

// Colour preparation by shifts (rectangle, line, circle): only when tinted, channel times
// tint byte shifted right by 8.
inline uint32_t PrepareColorByShifts(const DrawState& s, int format, uint32_t color) {
  if (format == 0) color &= 0xFFFFu;
  if (!s.tinted) return color;
  const uint32_t tb = s.tint & 255, tg = (s.tint >> 8) & 255, tr = (s.tint >> 16) & 255;
  if (format == 0)
    return (((color >> 11) * tr) >> 8) << 11 | ((((color >> 5) & 63) * tg) >> 8) << 5 |
           (((color & 31) * tb) >> 8);
  return (color & 0xFF000000u) | ((((color >> 16) & 255) * tr) >> 8) << 16 |
         ((((color >> 8) & 255) * tg) >> 8) << 8 | (((color & 255) * tb) >> 8);
}

// What a solid rule needs, fixed for one call.
struct SolidCtx {
  uint32_t color;   // prepared colour C
  uint32_t amount;  // modes 2 and 3: the amount S
  uint32_t param;
  const int32_t* delta;
  // 32-bit mode 1: d + floor((c - d) P / 256) = (d (256 - P) + c P) >> 8, with red and blue
  // side by side in one word (each lane stays below 65536).
  uint32_t keep;               // 256 - P
  uint32_t colorRB, colorG;    // (C & 0xFF00FF) P and (C & 0xFF00) P
};

inline SolidCtx MakeSolidCtx(const DrawState& s, int format, uint32_t prepared) {
  SolidCtx c;
  c.color = prepared;
  c.param = uint32_t(s.param);
  c.delta = s.delta;
  c.keep = 256 - c.param;
  c.colorRB = (prepared & 0x00FF00FFu) * c.param;
  c.colorG = (prepared & 0x0000FF00u) * c.param;
  const int32_t* pr = s.paramRow;
  if (format == 0)
    c.amount = uint32_t(pr[prepared >> 11]) << 11 | uint32_t(pr[(prepared >> 5) & 63]) << 5 |
               uint32_t(pr[prepared & 31]);
  else
    c.amount = uint32_t(pr[(prepared >> 16) & 255]) << 16 | uint32_t(pr[(prepared >> 8) & 255]) << 8 |
               uint32_t(pr[prepared & 255]);
  return c;
}

// One solid rule per mode and format; Apply rewrites one destination pixel.
template <class Fmt, int Mode>
struct SolidRule {
  using Format = Fmt;
  static void Apply(const SolidCtx& c, uint8_t* p) {
    if constexpr (Mode == 0) {
      Fmt::Store(p, c.color);
    } else if constexpr (Mode == 1 && Fmt::kFormat == 1) {
      const uint32_t d = Load32(p);
      const uint32_t rb = (((d & 0x00FF00FFu) * c.keep + c.colorRB) >> 8) & 0x00FF00FFu;
      const uint32_t g = (((d & 0x0000FF00u) * c.keep + c.colorG) >> 8) & 0x0000FF00u;
      Store32(p, (d & 0xFF000000u) | rb | g);
    } else if constexpr (Mode == 2) {
      Fmt::Store(p, PackedAdd<Fmt>(Fmt::Load(p), c.amount));
    } else if constexpr (Mode == 3) {
      Fmt::Store(p, PackedSub<Fmt>(Fmt::Load(p), c.amount));
    } else {
      Fmt::Store(p, Fmt::Map(Fmt::Load(p), c.color, [&](int ch, uint32_t d, uint32_t col) -> uint32_t {
        if constexpr (Mode == 4) return (d * col) >> Fmt::Width(ch);
        uint32_t target = col;
        if constexpr (Mode == 10) target = Fmt::Max(ch) - col;
        if constexpr (Mode == 11) target = (d * col) >> Fmt::Width(ch);
        if constexpr (Fmt::kFormat == 1) return StepToward(d, target, c.param, 8);
        return DeltaStep(c.delta, d, target);
      }));
    }
  }
};

// Applies a solid rule to count pixels from p, left to right. The context is copied so
// that the compiler knows the pixel stores cannot change it.
template <class Rule>
inline void ApplySolidSpan(const SolidCtx& ctx, uint8_t* p, int64_t count) {
  const SolidCtx c = ctx;
  for (; count > 0; --count, p += Rule::Format::kBytes) Rule::Apply(c, p);
}

// Calls f(SolidRule<...>{}) for the rule of this format and rule number; false when none.
template <class F>
bool VisitSolidRule(int format, int rule, F&& f) {
  if (format == 1) {
    switch (rule) {
      case 0: f(SolidRule<Fmt32, 0>{}); return true;
      case 1: f(SolidRule<Fmt32, 1>{}); return true;
      case 2: f(SolidRule<Fmt32, 2>{}); return true;
      case 3: f(SolidRule<Fmt32, 3>{}); return true;
      case 4: f(SolidRule<Fmt32, 4>{}); return true;
      case 10: f(SolidRule<Fmt32, 10>{}); return true;
      case 11: f(SolidRule<Fmt32, 11>{}); return true;
      default: return false;
    }
  }
  if (format == 0) {
    switch (rule) {
      case 0: f(SolidRule<Fmt16, 0>{}); return true;
      case 1: f(SolidRule<Fmt16, 1>{}); return true;
      case 2: f(SolidRule<Fmt16, 2>{}); return true;
      case 3: f(SolidRule<Fmt16, 3>{}); return true;
      case 4: f(SolidRule<Fmt16, 4>{}); return true;
      case 10: f(SolidRule<Fmt16, 10>{}); return true;
      case 11: f(SolidRule<Fmt16, 11>{}); return true;
      default: return false;
    }
  }
  return false;
}

}  // namespace raster

// Pixel arithmetic shared by the rasterisers: 14.18 fixed point, the draw state of one
// call, the two colour preparations and the blend rules applied to a solid colour.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/softrender/blend_rules.h"
#include "engine/softrender/blend_rules_sse2.h"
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

using softrender::DeltaStep;
using softrender::Fmt16;
using softrender::Fmt32;
using softrender::Load16;
using softrender::Load32;
using softrender::PackedAdd;
using softrender::PackedAdd16;
using softrender::PackedAdd32;
using softrender::PackedSub;
using softrender::PackedSub16;
using softrender::PackedSub32;
using softrender::RuleFor;
using softrender::StepToward;
using softrender::StepToward32;
using softrender::Store16;
using softrender::Store32;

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
struct SolidCtx : softrender::RuleCtx {
  uint32_t color;   // prepared colour C
  uint32_t amount;  // modes 2 and 3: the amount of C, taken once per call
};

inline SolidCtx MakeSolidCtx(const DrawState& s, int format, uint32_t prepared) {
  SolidCtx c;
  for (int i = 0; i < 3; ++i) c.tintRow[i] = s.tintRow[i];
  c.paramRow = s.paramRow;
  c.delta = s.delta;
  c.param = uint32_t(s.param);
  c.color = prepared;
  // The colour is already tinted: the amount takes the parameter row alone.
  c.amount = format == 0 ? softrender::AddRule::Amount<Fmt16, false, false, false>(c, prepared, 0, 0)
                         : softrender::AddRule::Amount<Fmt32, false, false, false>(c, prepared, 0, 0);
  return c;
}

template <class Rule>
struct HasAmount : std::false_type {};
template <bool Subtract>
struct HasAmount<softrender::AmountRule<Subtract>> : std::true_type {};

// A blend rule applied to the prepared colour of a solid kernel: no weight factors, and
// the tint is already in the colour.
template <class Fmt, class Rule>
struct SolidRule {
  using Format = Fmt;
  using Base = Rule;
  static void Apply(const SolidCtx& c, uint8_t* p) {
    if constexpr (HasAmount<Rule>::value)
      Fmt::Store(p, Rule::template Combine<Fmt>(Fmt::Load(p), c.amount));
    else
      Fmt::Store(p, Rule::template Pixel<Fmt, false, false, false>(c, Fmt::Load(p), c.color, 0, 0));
  }
};

// Applies a solid rule to count pixels from p, left to right. The context is copied so
// that the compiler knows the pixel stores cannot change it.
template <class Rule>
inline void ApplySolidSpan(const SolidCtx& ctx, uint8_t* p, int64_t count) {
  const SolidCtx c = ctx;
  using Op4 = typename softrender::sse2::RuleOp4<typename Rule::Base, false>::type;
  namespace x = softrender::sse2;
  if constexpr (Rule::Format::kFormat == 1 && std::is_same_v<Op4, x::Toward4<false>>) {  // fixed target
    const x::TowardFixed4 op(x::MakeCtx4(c, 0), x::Splat(c.color));
    for (; count >= 4; count -= 4, p += 16) x::Store4(p, op.Apply(x::Load4(p)));
  } else if constexpr (Rule::Format::kFormat == 1 && !std::is_void_v<Op4>) {  // four at a time
    const x::Ctx4 c4 = x::MakeCtx4(c, 0);
    const x::V colour = x::Splat(c.color);
    for (; count >= 4; count -= 4, p += 16) x::Store4(p, Op4::Apply(c4, x::Load4(p), colour));
  }
  for (; count > 0; --count, p += Rule::Format::kBytes) Rule::Apply(c, p);
}

// Calls f(SolidRule<...>{}) for the rule of this format and rule number; false when none.
template <class F>
bool VisitSolidRule(int format, int rule, F&& f) {
  if (format != 0 && format != 1) return false;
  return softrender::VisitRule(rule, [&](auto r) {
    using Rule = decltype(r);
    if (format == 1) f(SolidRule<Fmt32, Rule>{});
    else f(SolidRule<Fmt16, Rule>{});
  });
}

}  // namespace raster

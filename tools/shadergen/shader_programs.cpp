// Filter shaders read the pass source through t0/s0 and a second texture (blend graphic,
// gradient, gamma table) through t1/s1; their parameters arrive in c0 upwards, so local
// constants sit at the top of the pixel shader constant file.
#include "tools/shadergen/shader_programs.h"

#include <functional>

#include "tools/shadergen/shader_asm.h"

namespace shadergen {

namespace {

// Local constants shared by the filter programs, defined before any instruction.
constexpr uint32_t kLocal = 31;     // (1, 0, 0.5, 2)
constexpr uint32_t kSmall = 30;     // (1 / 1024, 4, 6, 1 / 6)
constexpr uint32_t kHueBase = 29;   // (3, 2, 4, 0)
constexpr uint32_t kHueAdd = 28;    // (-1, 2, 2, 0)
constexpr uint32_t kHueMul = 27;    // (1, -1, -1, 0)
constexpr uint32_t kScales = 26;    // (255 / 256, 0.5 / 256, 1 / 255, 256 / 255)
constexpr uint32_t kSteps = 25;     // (1, 2, 3, 4)
constexpr uint32_t kSteps2 = 24;    // (5, 6, 7, 0)
constexpr uint32_t kMaxEntry = 23;  // (255, 0, 0, 0)

Program PixelProgram(bool second) {
  Program p(false, 2);
  p.Def(kLocal, 1.0f, 0.0f, 0.5f, 2.0f);
  p.Def(kSmall, 1.0f / 1024.0f, 4.0f, 6.0f, 1.0f / 6.0f);
  p.Def(kHueBase, 3.0f, 2.0f, 4.0f, 0.0f);
  p.Def(kHueAdd, -1.0f, 2.0f, 2.0f, 0.0f);
  p.Def(kHueMul, 1.0f, -1.0f, -1.0f, 0.0f);
  p.Def(kScales, 255.0f / 256.0f, 0.5f / 256.0f, 1.0f / 255.0f, 256.0f / 255.0f);
  p.Def(kSteps, 1.0f, 2.0f, 3.0f, 4.0f);
  p.Def(kSteps2, 5.0f, 6.0f, 7.0f, 0.0f);
  p.Def(kMaxEntry, 255.0f, 0.0f, 0.0f, 0.0f);
  p.DclTexCoord(0);
  p.DclSampler(0);
  if (second) {
    p.DclTexCoord(1);
    p.DclSampler(1);
  }
  p.Tex(R(0), T(0), S(0));
  if (second) p.Tex(R(1), T(1), S(1));
  return p;
}

// r0 holds the result: write it out.
std::vector<uint32_t> Out(Program& p) {
  p.Op(kMov, D(OC(0)), {Sw(R(0))});
  return p.Finish();
}

std::vector<uint32_t> Invert() {
  Program p = PixelProgram(false);
  p.Op(kAdd, D(R(0), "xyz"), {Neg(R(0)), Sw(C(kLocal), "x")});
  return Out(p);
}

std::vector<uint32_t> Premultiplied() {
  Program p = PixelProgram(false);
  p.Op(kMul, D(R(0), "xyz"), {Sw(R(0)), Sw(R(0), "w")});
  return Out(p);
}

// c0 luminance weights, c1 the colour offsets added to the luminance.
std::vector<uint32_t> Mono() {
  Program p = PixelProgram(false);
  p.Op(kDp3, D(R(1), "x"), {Sw(R(0)), Sw(C(0))});
  p.Op(kAdd, DSat(R(0), "xyz"), {Sw(R(1), "x"), Sw(C(1))});
  return Out(p);
}

// c0 weights with the threshold in w; c1 colour A (below), c2 colour B.
std::vector<uint32_t> TwoColor() {
  Program p = PixelProgram(false);
  p.Op(kDp3, D(R(1), "x"), {Sw(R(0)), Sw(C(0))});
  p.Op(kAdd, D(R(1), "x"), {Sw(R(1), "x"), Neg(C(0), "w")});
  p.Op(kCmp, D(R(0)), {Sw(R(1), "x"), Sw(C(2)), Sw(C(1))});
  return Out(p);
}

// c0 threshold, c1 weights, c2 fill colour. `less` works on luminance below the
// threshold; without fill the pixels outside the kept range are discarded.
std::vector<uint32_t> BrightClip(bool less, bool fill) {
  Program p = PixelProgram(false);
  p.Op(kDp3, D(R(1), "x"), {Sw(R(0)), Sw(C(1))});
  // r1 = Y - t for less, t - Y for greater: negative where the fill (or discard) applies.
  if (less)
    p.Op(kAdd, D(R(1)), {Sw(R(1), "x"), Neg(C(0), "x")});
  else
    p.Op(kAdd, D(R(1)), {Neg(R(1), "x"), Sw(C(0), "x")});
  if (fill)
    p.Op(kCmp, D(R(0)), {Sw(R(1), "x"), Sw(R(0)), Sw(C(2))});
  else
    p.Kill(R(1));
  return Out(p);
}

// c0 = the weights that give luminance / 4096 (x, y, z) and half a step (w); c1 = (1 / table
// texture width, half a texel, the row's v). The table's entry is the whole part of the
// luminance, reversed on request; texture 1 holds the 256 entries from its left edge.
std::vector<uint32_t> GradientMap(bool reverse) {
  Program p = PixelProgram(false);
  p.DclTexCoord(1);
  p.DclSampler(1);
  p.Op(kDp3, D(R(1), "x"), {Sw(R(0)), Sw(C(0))});
  p.Op(kAdd, D(R(1), "x"), {Sw(R(1), "x"), Sw(C(0), "w")});
  p.Op(kFrc, D(R(2), "x"), {Sw(R(1), "x")});
  p.Op(kAdd, D(R(1), "x"), {Sw(R(1), "x"), Neg(R(2), "x")});
  if (reverse) p.Op(kAdd, D(R(1), "x"), {Neg(R(1), "x"), Sw(C(kMaxEntry), "x")});
  p.Op(kMad, D(R(1), "x"), {Sw(R(1), "x"), Sw(C(1), "x"), Sw(C(1), "y")});
  p.Op(kMov, D(R(1), "yzw"), {Sw(C(1), "z")});
  p.Tex(R(0), R(1), S(1));
  return Out(p);
}

// c0 = (m, 1 / (M - m), om, oM), c1.y the texture row of the 256 x 1 gamma table in
// texture 1 (its texture may be taller than the table).
std::vector<uint32_t> Level() {
  Program p = PixelProgram(false);
  p.DclTexCoord(1);
  p.DclSampler(1);
  p.Op(kAdd, D(R(1), "xyz"), {Sw(R(0)), Neg(C(0), "x")});
  p.Op(kMul, DSat(R(1), "xyz"), {Sw(R(1)), Sw(C(0), "y")});
  p.Op(kMad, D(R(1), "xyz"), {Sw(R(1)), Sw(C(kScales), "x"), Sw(C(kScales), "y")});
  p.Op(kMov, D(R(2), "yzw"), {Sw(C(1), "y")});
  p.Op(kMov, D(R(3), "yzw"), {Sw(C(1), "y")});
  p.Op(kMov, D(R(4), "yzw"), {Sw(C(1), "y")});
  p.Op(kMov, D(R(2), "x"), {Sw(R(1), "x")});
  p.Op(kMov, D(R(3), "x"), {Sw(R(1), "y")});
  p.Op(kMov, D(R(4), "x"), {Sw(R(1), "z")});
  p.Tex(R(2), R(2), S(1));
  p.Tex(R(3), R(3), S(1));
  p.Tex(R(4), R(4), S(1));
  p.Op(kMov, D(R(2), "y"), {Sw(R(3), "x")});
  p.Op(kMov, D(R(2), "z"), {Sw(R(4), "x")});
  p.Op(kAdd, D(R(5), "x"), {Sw(C(0), "w"), Neg(C(0), "z")});
  p.Op(kMad, D(R(0), "xyz"), {Sw(R(2)), Sw(R(5), "x"), Sw(C(0), "z")});
  return Out(p);
}

// The average of `samples` bilinear taps at the offsets in c0 upwards (one tap with
// no offset for X2).
std::vector<uint32_t> DownScale(int samples) {
  Program p(false, 2);
  p.DclTexCoord(0);
  p.DclSampler(0);
  p.Def(30, 1.0f / static_cast<float>(samples), 0.0f, 0.0f, 0.0f);
  for (int i = 0; i < samples; ++i) {
    p.Op(kAdd, D(R(1)), {Sw(T(0)), Sw(C(static_cast<uint32_t>(i)))});
    p.Tex(R(2), R(1), S(0));
    if (i == 0)
      p.Op(kMul, D(R(0)), {Sw(R(2)), Sw(C(30), "x")});
    else
      p.Op(kMad, D(R(0)), {Sw(R(2)), Sw(C(30), "x"), Sw(R(0))});
  }
  return Out(p);
}

// Separable gauss: c1..c4 the weights, c5.. the tap offsets (one axis non-zero).
std::vector<uint32_t> Gauss(int pairs) {
  Program p(false, 2);
  p.DclTexCoord(0);
  p.DclSampler(0);
  p.Tex(R(0), T(0), S(0));
  p.Op(kMul, D(R(0)), {Sw(R(0)), Sw(C(1), "x")});
  const char* lanes[4] = {"x", "y", "z", "w"};
  for (int j = 1; j < pairs; ++j) {
    const Src weight = Sw(C(static_cast<uint32_t>(1 + j / 4)), lanes[j % 4]);
    const uint32_t offset = static_cast<uint32_t>(5 + j);
    p.Op(kAdd, D(R(1)), {Sw(T(0)), Sw(C(offset))});
    p.Op(kAdd, D(R(2)), {Sw(T(0)), Neg(C(offset))});
    p.Tex(R(1), R(1), S(0));
    p.Tex(R(2), R(2), S(0));
    p.Op(kAdd, D(R(1)), {Sw(R(1)), Sw(R(2))});
    p.Op(kMad, D(R(0)), {Sw(R(1)), weight, Sw(R(0))});
  }
  return Out(p);
}

// Blend shaders: r0 source, r1 blend graphic, c0 the ratio; `f` leaves the blended
// colour in r2.xyz; the result is s + (f - s) x ratio x blend alpha with the source alpha.
using BlendBody = std::function<void(Program&)>;
std::vector<uint32_t> Blend(const BlendBody& f) {
  Program p = PixelProgram(true);
  f(p);
  p.Op(kMul, D(R(3), "x"), {Sw(C(0), "x"), Sw(R(1), "w")});
  p.Op(kLrp, D(R(0), "xyz"), {Sw(R(3), "x"), Sw(R(2)), Sw(R(0))});
  return Out(p);
}

// r5.xyz = 1 / r4.xyz (the reciprocal takes one component at a time).
void Reciprocal3(Program& p) {
  p.Op(kRcp, D(R(5), "x"), {Sw(R(4), "x")});
  p.Op(kRcp, D(R(5), "y"), {Sw(R(4), "y")});
  p.Op(kRcp, D(R(5), "z"), {Sw(R(4), "z")});
}

void Multiply(Program& p) { p.Op(kMul, D(R(2), "xyz"), {Sw(R(1)), Sw(R(0))}); }
// 2 x ((1 - s) x b + s) - 1, for Overlay and HardLight's upper half; r4 = 2 b s.
void LightHalves(Program& p, uint32_t chooser) {
  p.Op(kMul, D(R(4), "xyz"), {Sw(R(1)), Sw(R(0))});
  p.Op(kAdd, D(R(4), "xyz"), {Sw(R(4)), Sw(R(4))});
  p.Op(kAdd, D(R(5), "xyz"), {Sw(R(1)), Sw(R(0))});
  p.Op(kAdd, D(R(5), "xyz"), {Sw(R(5)), Sw(R(5))});
  p.Op(kAdd, D(R(5), "xyz"), {Sw(R(5)), Neg(R(4))});
  p.Op(kAdd, DSat(R(5), "xyz"), {Sw(R(5)), Neg(C(kLocal), "x")});
  p.Op(kAdd, D(R(6), "xyz"), {Sw(R(chooser)), Neg(C(kLocal), "z")});
  p.Op(kCmp, DSat(R(2), "xyz"), {Sw(R(6)), Sw(R(5)), Sw(R(4))});
}

std::vector<NamedShader> BlendShaders() {
  std::vector<NamedShader> out;
  out.push_back({"BasBF_Normal.pso", Blend([](Program& p) { p.Op(kMov, D(R(2), "xyz"), {Sw(R(1))}); })});
  out.push_back({"BasBF_Multiple.pso", Blend(Multiply)});
  out.push_back({"BasBF_Difference.pso", Blend([](Program& p) {
                   p.Op(kAdd, D(R(2), "xyz"), {Sw(R(0)), Neg(R(1))});
                   p.Op(kMax, D(R(2), "xyz"), {Sw(R(2)), Sw(C(kLocal), "y")});
                 })});
  out.push_back({"BasBF_Add.pso", Blend([](Program& p) { p.Op(kAdd, DSat(R(2), "xyz"), {Sw(R(0)), Sw(R(1))}); })});
  out.push_back({"BasBF_Screen.pso", Blend([](Program& p) {
                   p.Op(kAdd, D(R(4), "xyz"), {Neg(R(1)), Sw(C(kLocal), "x")});
                   p.Op(kAdd, D(R(5), "xyz"), {Neg(R(0)), Sw(C(kLocal), "x")});
                   p.Op(kMul, D(R(4), "xyz"), {Sw(R(4)), Sw(R(5))});
                   p.Op(kAdd, D(R(2), "xyz"), {Neg(R(4)), Sw(C(kLocal), "x")});
                 })});
  out.push_back({"BasBF_Overlay.pso", Blend([](Program& p) { LightHalves(p, 0); })});
  out.push_back({"BasBF_Dodge.pso", Blend([](Program& p) {
                   // s / (1 - b), 1 where b is 1.
                   p.Op(kAdd, D(R(4), "xyz"), {Neg(R(1)), Sw(C(kLocal), "x")});
                   p.Op(kMax, D(R(4), "xyz"), {Sw(R(4)), Sw(C(kScales), "z")});
                   Reciprocal3(p);
                   p.Op(kMul, DSat(R(2), "xyz"), {Sw(R(0)), Sw(R(5))});
                 })});
  out.push_back({"BasBF_Burn.pso", Blend([](Program& p) {
                   // 1 + (s - 1) x (256 / 255) / (b + 1 / 255), at least 0.
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(1)), Sw(C(kScales), "z")});
                   Reciprocal3(p);
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(0)), Neg(C(kLocal), "x")});
                   p.Op(kMul, D(R(4), "xyz"), {Sw(R(4)), Sw(C(kScales), "w")});
                   p.Op(kMad, DSat(R(2), "xyz"), {Sw(R(4)), Sw(R(5)), Sw(C(kLocal), "x")});
                 })});
  out.push_back({"BasBF_Darken.pso", Blend([](Program& p) { p.Op(kMin, D(R(2), "xyz"), {Sw(R(0)), Sw(R(1))}); })});
  out.push_back({"BasBF_Lighten.pso", Blend([](Program& p) { p.Op(kMax, D(R(2), "xyz"), {Sw(R(0)), Sw(R(1))}); })});
  out.push_back({"BasBF_SoftLight.pso", Blend([](Program& p) {
                   // s ^ e, e = 0.5 / b from b = 0.5 up, else 2 (1 - b).
                   p.Op(kMax, D(R(4), "xyz"), {Sw(R(1)), Sw(C(kScales), "z")});
                   Reciprocal3(p);
                   p.Op(kMul, D(R(5), "xyz"), {Sw(R(5)), Sw(C(kLocal), "z")});
                   p.Op(kAdd, D(R(4), "xyz"), {Neg(R(1)), Sw(C(kLocal), "x")});
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(4)), Sw(R(4))});
                   p.Op(kAdd, D(R(6), "xyz"), {Sw(R(1)), Neg(C(kLocal), "z")});
                   p.Op(kCmp, D(R(5), "xyz"), {Sw(R(6)), Sw(R(5)), Sw(R(4))});
                   p.Op(kPow, D(R(2), "x"), {Sw(R(0), "x"), Sw(R(5), "x")});
                   p.Op(kPow, D(R(2), "y"), {Sw(R(0), "y"), Sw(R(5), "y")});
                   p.Op(kPow, DSat(R(2), "z"), {Sw(R(0), "z"), Sw(R(5), "z")});
                 })});
  out.push_back({"BasBF_HardLight.pso", Blend([](Program& p) { LightHalves(p, 1); })});
  out.push_back({"BasBF_Exclusion.pso", Blend([](Program& p) {
                   // s + b - 2 s b
                   p.Op(kMul, D(R(4), "xyz"), {Sw(R(0)), Sw(R(1))});
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(4)), Sw(R(4))});
                   p.Op(kAdd, D(R(5), "xyz"), {Sw(R(0)), Sw(R(1))});
                   p.Op(kAdd, DSat(R(2), "xyz"), {Sw(R(5)), Neg(R(4))});
                 })});
  return out;
}

// Alpha-channel blends: a = ratio x blend alpha; A the combined alpha.
std::vector<uint32_t> NormalAlpha(bool add) {
  Program p = PixelProgram(true);
  p.Op(kMul, D(R(3), "x"), {Sw(C(0), "x"), Sw(R(1), "w")});           // a
  p.Op(kAdd, D(R(3), "y"), {Neg(R(3), "x"), Sw(C(kLocal), "x")});     // 1 - a
  p.Op(kMul, D(R(3), "z"), {Sw(R(3), "y"), Sw(R(0), "w")});           // sa (1 - a)
  p.Op(kAdd, D(R(3), "w"), {Sw(R(3), "z"), Sw(R(3), "x")});           // A
  p.Op(kMax, D(R(4), "x"), {Sw(R(3), "w"), Sw(C(kSmall), "x")});
  p.Op(kRcp, D(R(4), "x"), {Sw(R(4), "x")});
  if (add) {
    // (a b + s sa) / A
    p.Op(kMul, D(R(5), "xyz"), {Sw(R(0)), Sw(R(0), "w")});
  } else {
    // (sa s (1 - a) + a b) / A
    p.Op(kMul, D(R(5), "xyz"), {Sw(R(0)), Sw(R(3), "z")});
  }
  p.Op(kMad, D(R(5), "xyz"), {Sw(R(1)), Sw(R(3), "x"), Sw(R(5))});
  p.Op(kMul, DSat(R(0), "xyz"), {Sw(R(5)), Sw(R(4), "x")});
  p.Op(kMov, D(R(0), "w"), {Sw(R(3), "w")});
  // Nothing is written where the combined alpha is 0.
  p.Op(kAdd, D(R(6)), {Sw(R(3), "w"), Neg(C(kSmall), "x")});
  p.Kill(R(6));
  return Out(p);
}

std::vector<uint32_t> MultiplyAlphaOnly() {
  Program p = PixelProgram(true);
  p.Op(kMul, D(R(3), "x"), {Sw(R(1), "w"), Sw(R(0), "w")});
  p.Op(kLrp, D(R(0), "w"), {Sw(C(0), "x"), Sw(R(3), "x"), Sw(R(0), "w")});
  return Out(p);
}


// ---- HSB: c0 = (6 hue, saturation, brightness, 0), c1 = 0.5, c2 = 1 ----

// Brightness on r0, then r1 = (max, min, max - min, max + min) and r3.y the saturation.
void BrightnessAndSaturation(Program& p) {
  p.Op(kMad, D(R(1), "xyz"), {Sw(R(0)), Sw(C(0), "z"), Sw(R(0))});
  p.Op(kLrp, D(R(2), "xyz"), {Sw(C(0), "z"), Sw(C(2)), Sw(R(0))});
  p.Op(kCmp, D(R(0), "xyz"), {Sw(C(0), "z"), Sw(R(2)), Sw(R(1))});
  p.Op(kMax, D(R(1), "x"), {Sw(R(0), "x"), Sw(R(0), "y")});
  p.Op(kMax, D(R(1), "x"), {Sw(R(1), "x"), Sw(R(0), "z")});
  p.Op(kMin, D(R(1), "y"), {Sw(R(0), "x"), Sw(R(0), "y")});
  p.Op(kMin, D(R(1), "y"), {Sw(R(1), "y"), Sw(R(0), "z")});
  p.Op(kAdd, D(R(1), "z"), {Sw(R(1), "x"), Neg(R(1), "y")});
  p.Op(kAdd, D(R(1), "w"), {Sw(R(1), "x"), Sw(R(1), "y")});
  p.Op(kAdd, D(R(2), "x"), {Sw(C(2), "x"), Neg(R(1), "w")});
  p.Op(kAdd, D(R(2), "y"), {Sw(C(kLocal), "w"), Neg(R(1), "w")});
  p.Op(kCmp, D(R(2), "z"), {Sw(R(2), "x"), Sw(R(1), "w"), Sw(R(2), "y")});
  p.Op(kMax, D(R(2), "z"), {Sw(R(2), "z"), Sw(C(kSmall), "x")});
  p.Op(kRcp, D(R(2), "w"), {Sw(R(2), "z")});
  p.Op(kMul, D(R(3), "y"), {Sw(R(1), "z"), Sw(R(2), "w")});
}

// r1 = (hue 0..6, saturation, lightness, alpha) to the colour in r0.
void HslToRgb(Program& p) {
  p.Op(kMad, D(R(2), "x"), {Sw(R(1), "z"), Sw(C(kLocal), "w"), Neg(C(kLocal), "x")});
  p.Op(kAbs, D(R(2), "x"), {Sw(R(2), "x")});
  p.Op(kAdd, D(R(2), "x"), {Sw(C(kLocal), "x"), Neg(R(2), "x")});
  p.Op(kMul, D(R(2), "x"), {Sw(R(2), "x"), Sw(R(1), "y")});
  p.Op(kAdd, D(R(3), "xyz"), {Sw(R(1), "x"), Neg(C(kHueBase))});
  p.Op(kAbs, D(R(3), "xyz"), {Sw(R(3))});
  p.Op(kMad, DSat(R(3), "xyz"), {Sw(R(3)), Sw(C(kHueMul)), Sw(C(kHueAdd))});
  p.Op(kAdd, D(R(3), "xyz"), {Sw(R(3)), Neg(C(kLocal), "z")});
  p.Op(kMad, D(R(0), "xyz"), {Sw(R(3)), Sw(R(2), "x"), Sw(R(1), "z")});
  p.Op(kMov, D(R(0), "w"), {Sw(R(1), "w")});
}

// Saturation in r3.y scaled by 1 + s and kept in 0..1, into r1.y.
void ScaleSaturation(Program& p, Src saturation) {
  p.Op(kMad, D(R(1), "y"), {saturation, Sw(C(0), "y"), saturation});
  p.Op(kMin, D(R(1), "y"), {Sw(R(1), "y"), Sw(C(2), "x")});
  p.Op(kMax, D(R(1), "y"), {Sw(R(1), "y"), Sw(C(kLocal), "y")});
}

// The colour as (hue / 6, saturation, lightness, alpha) after the brightness change.
std::vector<uint32_t> RgbToHsb() {
  Program p = PixelProgram(false);
  BrightnessAndSaturation(p);
  p.Op(kMax, D(R(2), "x"), {Sw(R(1), "z"), Sw(C(kSmall), "x")});
  p.Op(kRcp, D(R(2), "x"), {Sw(R(2), "x")});
  p.Op(kAdd, D(R(4), "x"), {Sw(R(0), "y"), Neg(R(0), "z")});
  p.Op(kMul, D(R(4), "x"), {Sw(R(4), "x"), Sw(R(2), "x")});
  p.Op(kAdd, D(R(4), "y"), {Sw(R(0), "z"), Neg(R(0), "x")});
  p.Op(kMad, D(R(4), "y"), {Sw(R(4), "y"), Sw(R(2), "x"), Sw(C(kLocal), "w")});
  p.Op(kAdd, D(R(4), "z"), {Sw(R(0), "x"), Neg(R(0), "y")});
  p.Op(kMad, D(R(4), "z"), {Sw(R(4), "z"), Sw(R(2), "x"), Sw(C(kSmall), "y")});
  p.Op(kAdd, D(R(5), "x"), {Sw(R(0), "y"), Neg(R(1), "x")});
  p.Op(kCmp, D(R(4), "z"), {Sw(R(5), "x"), Sw(R(4), "y"), Sw(R(4), "z")});
  p.Op(kAdd, D(R(5), "x"), {Sw(R(0), "x"), Neg(R(1), "x")});
  p.Op(kCmp, D(R(4), "z"), {Sw(R(5), "x"), Sw(R(4), "x"), Sw(R(4), "z")});
  p.Op(kAdd, D(R(5), "x"), {Sw(R(4), "z"), Sw(C(kSmall), "z")});
  p.Op(kCmp, D(R(4), "z"), {Sw(R(4), "z"), Sw(R(4), "z"), Sw(R(5), "x")});
  p.Op(kMul, D(R(3), "x"), {Sw(R(4), "z"), Sw(C(kSmall), "w")});
  p.Op(kMul, D(R(3), "z"), {Sw(R(1), "w"), Sw(C(kLocal), "z")});
  p.Op(kMov, D(R(3), "w"), {Sw(R(0), "w")});
  p.Op(kMov, D(R(0)), {Sw(R(3))});
  return Out(p);
}

// Turns the stored hue by c0.x, scales the saturation and rebuilds the colour.
std::vector<uint32_t> HsbToRgb() {
  Program p = PixelProgram(false);
  p.Op(kMad, D(R(1), "x"), {Sw(C(0), "x"), Sw(C(kSmall), "w"), Sw(R(0), "x")});
  p.Op(kFrc, D(R(1), "x"), {Sw(R(1), "x")});
  p.Op(kMul, D(R(1), "x"), {Sw(R(1), "x"), Sw(C(kSmall), "z")});
  ScaleSaturation(p, Sw(R(0), "y"));
  p.Op(kMov, D(R(1), "zw"), {Sw(R(0))});
  HslToRgb(p);
  return Out(p);
}

// One pass: brightness, saturation, then the hue set to c0.x.
std::vector<uint32_t> HsbHueLock() {
  Program p = PixelProgram(false);
  BrightnessAndSaturation(p);
  p.Op(kMul, D(R(4), "z"), {Sw(R(1), "w"), Sw(C(kLocal), "z")});
  p.Op(kMov, D(R(4), "w"), {Sw(R(0), "w")});
  ScaleSaturation(p, Sw(R(3), "y"));
  p.Op(kMov, D(R(1), "x"), {Sw(C(0), "x")});
  p.Op(kMov, D(R(1), "zw"), {Sw(R(4))});
  HslToRgb(p);
  return Out(p);
}

// RGBA mix of any selectors: c1 holds selector + 0.5 per output channel (0..3 the
// source's red, green, blue, alpha, 4..7 the blend graphic's).
std::vector<uint32_t> RgbaMixAny() {
  Program p = PixelProgram(true);
  static const char* const kLane[4] = {"x", "y", "z", "w"};
  p.Op(kMov, D(R(2)), {Sw(R(0), "x")});
  for (int j = 1; j < 8; ++j) {
    const Src candidate = j < 4 ? Sw(R(0), kLane[j]) : Sw(R(1), kLane[j - 4]);
    const Src step = j <= 4 ? Sw(C(kSteps), kLane[j - 1]) : Sw(C(kSteps2), kLane[j - 5]);
    Src negStep = step;
    negStep.negate = true;
    p.Op(kAdd, D(R(3)), {Sw(C(1)), negStep});
    p.Op(kCmp, D(R(2)), {Sw(R(3)), candidate, Sw(R(2))});
  }
  p.Op(kMov, D(R(0)), {Sw(R(2))});
  return Out(p);
}
}  // namespace

std::vector<NamedShader> FilterShaders() {
  std::vector<NamedShader> out = {
      {"Invert.pso", Invert()},
      {"PremultipliedAlpha.pso", Premultiplied()},
      {"Mono.pso", Mono()},
      {"TwoColor.pso", TwoColor()},
      {"BrightClipLess.pso", BrightClip(true, false)},
      {"BrightClipFillLess.pso", BrightClip(true, true)},
      {"BrightClipGreater.pso", BrightClip(false, false)},
      {"BrightClipFillGreater.pso", BrightClip(false, true)},
      {"GradientMap.pso", GradientMap(false)},
      {"GradientMapRev.pso", GradientMap(true)},
      {"Level.pso", Level()},
      {"DownScaleX2.pso", DownScale(1)},
      {"DownScaleX4.pso", DownScale(4)},
      {"DownScaleX8.pso", DownScale(16)},
      {"Gauss_08Pixel_PS.pso", Gauss(4)},
      {"Gauss_16Pixel_PS.pso", Gauss(8)},
      {"Gauss_32Pixel_PS.pso", Gauss(16)},
      {"BasBF_Normal_AlphaCh.pso", NormalAlpha(false)},
      {"BasBF_Add_AlphaCh.pso", NormalAlpha(true)},
      {"BasBF_Multiple_AOnly.pso", MultiplyAlphaOnly()},
  };
  for (NamedShader& s : BlendShaders()) out.push_back(std::move(s));
  out.push_back({"Hsb_RGB_TO_HSB.pso", RgbToHsb()});
  out.push_back({"Hsb_HSB_TO_RGB.pso", HsbToRgb()});
  out.push_back({"Hsb_HSB_HLOCK.pso", HsbHueLock()});
  // The named mixes take the general program: their selectors arrive in c1 as for any mix.
  const std::vector<uint32_t> mix = RgbaMixAny();
  out.push_back({"RGBAMix_Base.pso", mix});
  static const char kLetters[] = "RGBA";
  for (int alpha = 0; alpha < 4; ++alpha) {
    for (int same = 0; same < 3; ++same) {
      const char l = kLetters[same];
      out.push_back({std::string("RGBAMix_S") + l + "S" + l + "S" + l + "B" + kLetters[alpha] + ".pso", mix});
    }
    out.push_back({std::string("RGBAMix_SRSGSBB") + kLetters[alpha] + ".pso", mix});
  }
  return out;
}

// Transforms by the view (c6..c9) and projection (c2..c5) rows and passes colour and
// texture coordinate on.
std::vector<uint32_t> BuiltinVertexShader() {
  Program p(true, 2);
  p.DclVertexInput(0, 0);
  p.DclVertexInput(1, 10);
  p.DclVertexInput(2, 5);
  for (uint32_t i = 0; i < 4; ++i) p.Op(kDp4, D(R(0), i == 0 ? "x" : i == 1 ? "y" : i == 2 ? "z" : "w"), {Sw(V(0)), Sw(C(6 + i))});
  for (uint32_t i = 0; i < 4; ++i) p.Op(kDp4, D(OPos(), i == 0 ? "x" : i == 1 ? "y" : i == 2 ? "z" : "w"), {Sw(R(0)), Sw(C(2 + i))});
  p.Op(kMov, D(OD(0)), {Sw(V(1))});
  p.Op(kMov, D(OT(0), "xy"), {Sw(V(2))});
  return p.Finish();
}

// The texture modulated by the vertex colour.
std::vector<uint32_t> BuiltinPixelShader() {
  Program p(false, 2);
  p.DclTexCoord(0);
  p.DclColorInput(0);
  p.DclSampler(0);
  p.Tex(R(0), T(0), S(0));
  p.Op(kMul, D(R(0)), {Sw(R(0)), Sw(V(0))});
  return Out(p);
}

std::vector<uint32_t> ChannelSelectShader(int red, int green, int blue, int alpha) {
  static const char kLetters[] = "xyzw";
  const char swizzle[5] = {kLetters[red & 3], kLetters[green & 3], kLetters[blue & 3], kLetters[alpha & 3], '\0'};
  Program p(false, 2);
  p.DclTexCoord(0);
  p.DclSampler(0);
  p.Tex(R(0), T(0), S(0));
  p.Op(kMov, D(OC(0)), {Sw(R(0), swizzle)});
  return p.Finish();
}

}  // namespace shadergen

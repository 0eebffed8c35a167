// Filter shaders read the pass source through t0/s0 and a second texture (blend graphic,
// gradient, gamma table) through t1/s1; their parameters arrive in c0 upwards, so local
// constants sit at the top of the pixel shader constant file.
#include "tools/shadergen/shader_programs.h"

#include <functional>

#include "tools/shadergen/shader_asm.h"

namespace shadergen {

namespace {

constexpr uint32_t kLocal = 31;  // (1, 0, 0.5, 2)

Program PixelProgram(bool second) {
  Program p(false, 2);
  p.Def(kLocal, 1.0f, 0.0f, 0.5f, 2.0f);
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

// c0 weights; the luminance indexes the first row of the gradient texture.
std::vector<uint32_t> GradientMap(bool reverse) {
  Program p = PixelProgram(false);
  p.DclTexCoord(1);
  p.DclSampler(1);
  p.Op(kMov, D(R(1), "yzw"), {Sw(C(kLocal), "y")});
  p.Op(kDp3, D(R(1), "x"), {Sw(R(0)), Sw(C(0))});
  if (reverse) p.Op(kAdd, D(R(1), "x"), {Neg(R(1), "x"), Sw(C(kLocal), "x")});
  p.Tex(R(0), R(1), S(1));
  return Out(p);
}

// c0 = (m, 1 / (M - m), om, oM); the 256 x 1 gamma table in texture 1.
std::vector<uint32_t> Level() {
  Program p = PixelProgram(false);
  p.Def(30, 255.0f / 256.0f, 0.5f / 256.0f, 0.0f, 0.0f);
  p.DclTexCoord(1);
  p.DclSampler(1);
  p.Op(kAdd, D(R(1), "xyz"), {Sw(R(0)), Neg(C(0), "x")});
  p.Op(kMul, DSat(R(1), "xyz"), {Sw(R(1)), Sw(C(0), "y")});
  p.Op(kMad, D(R(1), "xyz"), {Sw(R(1)), Sw(C(30), "x"), Sw(C(30), "y")});
  p.Op(kMov, D(R(2), "yzw"), {Sw(C(kLocal), "z")});
  p.Op(kMov, D(R(3), "yzw"), {Sw(C(kLocal), "z")});
  p.Op(kMov, D(R(4), "yzw"), {Sw(C(kLocal), "z")});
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
  p.Def(30, 1.0f / 255.0f, 256.0f / 255.0f, 0.0f, 0.0f);
  f(p);
  p.Op(kMul, D(R(3), "x"), {Sw(C(0), "x"), Sw(R(1), "w")});
  p.Op(kLrp, D(R(0), "xyz"), {Sw(R(3), "x"), Sw(R(2)), Sw(R(0))});
  return Out(p);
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
                   p.Op(kMax, D(R(4), "xyz"), {Sw(R(4)), Sw(C(30), "x")});
                   p.Op(kRcp, D(R(5), "x"), {Sw(R(4), "x")});
                   p.Op(kRcp, D(R(5), "y"), {Sw(R(4), "y")});
                   p.Op(kRcp, D(R(5), "z"), {Sw(R(4), "z")});
                   p.Op(kMul, DSat(R(2), "xyz"), {Sw(R(0)), Sw(R(5))});
                 })});
  out.push_back({"BasBF_Burn.pso", Blend([](Program& p) {
                   // 1 + (s - 1) x (256 / 255) / (b + 1 / 255), at least 0.
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(1)), Sw(C(30), "x")});
                   p.Op(kRcp, D(R(5), "x"), {Sw(R(4), "x")});
                   p.Op(kRcp, D(R(5), "y"), {Sw(R(4), "y")});
                   p.Op(kRcp, D(R(5), "z"), {Sw(R(4), "z")});
                   p.Op(kAdd, D(R(4), "xyz"), {Sw(R(0)), Neg(C(kLocal), "x")});
                   p.Op(kMul, D(R(4), "xyz"), {Sw(R(4)), Sw(C(30), "y")});
                   p.Op(kMad, DSat(R(2), "xyz"), {Sw(R(4)), Sw(R(5)), Sw(C(kLocal), "x")});
                 })});
  out.push_back({"BasBF_Darken.pso", Blend([](Program& p) { p.Op(kMin, D(R(2), "xyz"), {Sw(R(0)), Sw(R(1))}); })});
  out.push_back({"BasBF_Lighten.pso", Blend([](Program& p) { p.Op(kMax, D(R(2), "xyz"), {Sw(R(0)), Sw(R(1))}); })});
  out.push_back({"BasBF_SoftLight.pso", Blend([](Program& p) {
                   // s ^ e, e = 0.5 / b from b = 0.5 up, else 2 (1 - b).
                   p.Op(kMax, D(R(4), "xyz"), {Sw(R(1)), Sw(C(30), "x")});
                   p.Op(kRcp, D(R(5), "x"), {Sw(R(4), "x")});
                   p.Op(kRcp, D(R(5), "y"), {Sw(R(4), "y")});
                   p.Op(kRcp, D(R(5), "z"), {Sw(R(4), "z")});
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
  p.Def(30, 1.0f / 1024.0f, 0.0f, 0.0f, 0.0f);
  p.Op(kMul, D(R(3), "x"), {Sw(C(0), "x"), Sw(R(1), "w")});           // a
  p.Op(kAdd, D(R(3), "y"), {Neg(R(3), "x"), Sw(C(kLocal), "x")});     // 1 - a
  p.Op(kMul, D(R(3), "z"), {Sw(R(3), "y"), Sw(R(0), "w")});           // sa (1 - a)
  p.Op(kAdd, D(R(3), "w"), {Sw(R(3), "z"), Sw(R(3), "x")});           // A
  p.Op(kMax, D(R(4), "x"), {Sw(R(3), "w"), Sw(C(30), "x")});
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
  p.Op(kAdd, D(R(6)), {Sw(R(3), "w"), Neg(C(30), "x")});
  p.Kill(R(6));
  return Out(p);
}

std::vector<uint32_t> MultiplyAlphaOnly() {
  Program p = PixelProgram(true);
  p.Op(kMul, D(R(3), "x"), {Sw(R(1), "w"), Sw(R(0), "w")});
  p.Op(kLrp, D(R(0), "w"), {Sw(C(0), "x"), Sw(R(3), "x"), Sw(R(0), "w")});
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

// A small writer of shader model 2.0/3.0 token streams: version token, declarations,
// instructions with their register tokens, end token. Enough for the engine's own
// built-in shaders; there is no text parser, programs are written as C++ calls.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace shadergen {

enum RegType : uint32_t {
  kTemp = 0, kInput = 1, kConst = 2, kTexture = 3, kRastOut = 4, kAttrOut = 5, kTexCrdOut = 6,
  kColorOut = 8, kSampler = 10,
};

struct Reg {
  uint32_t type, num;
};
inline Reg R(uint32_t n) { return {kTemp, n}; }
inline Reg C(uint32_t n) { return {kConst, n}; }
inline Reg T(uint32_t n) { return {kTexture, n}; }  // pixel shader texture coordinate input
inline Reg V(uint32_t n) { return {kInput, n}; }
inline Reg S(uint32_t n) { return {kSampler, n}; }
inline Reg OC(uint32_t n) { return {kColorOut, n}; }
inline Reg OPos() { return {kRastOut, 0}; }
inline Reg OD(uint32_t n) { return {kAttrOut, n}; }
inline Reg OT(uint32_t n) { return {kTexCrdOut, n}; }

// Destination: a register with a write mask ("xyzw" letters) and the saturate modifier.
struct Dst {
  Reg reg;
  uint32_t mask;
  bool saturate;
};
Dst D(Reg reg, const char* mask = "xyzw", bool saturate = false);
inline Dst DSat(Reg reg, const char* mask = "xyzw") { return D(reg, mask, true); }

// Source: a register with a swizzle (one to four letters, the last one repeated) and
// an optional negation. The swizzle is positional: destination component i reads
// swizzle letter i, so a partial write mask takes the identity swizzle.
struct Src {
  Reg reg;
  uint32_t swizzle;
  bool negate;
};
Src Sw(Reg reg, const char* swizzle = "xyzw");
inline Src Neg(Reg reg, const char* swizzle = "xyzw") {
  Src s = Sw(reg, swizzle);
  s.negate = true;
  return s;
}
inline Src Sw(Src s) { return s; }

enum Opcode : uint32_t {
  kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6, kRsq = 7, kDp3 = 8, kDp4 = 9, kMin = 10,
  kMax = 11, kSlt = 12, kSge = 13, kExp = 14, kLog = 15, kLrp = 18, kFrc = 19, kDcl = 31, kPow = 32,
  kAbs = 35, kTexkill = 65, kTexld = 66, kDef = 81, kCmp = 88,
};

class Program {
 public:
  Program(bool vertex, int major);
  // Declarations: a 2D sampler, a pixel shader texture-coordinate or colour input, a
  // vertex shader input with its usage (0 position, 3 normal, 5 texcoord, 10 colour).
  void DclSampler(uint32_t n);
  void DclTexCoord(uint32_t n, const char* mask = "xyzw");
  void DclColorInput(uint32_t n);
  void DclVertexInput(uint32_t n, uint32_t usage, uint32_t usageIndex = 0);
  void Def(uint32_t constant, float x, float y, float z, float w);
  void Op(Opcode op, Dst dst, std::initializer_list<Src> sources);
  void Tex(Reg dst, Reg coord, Reg sampler);
  // Discards the pixel when any of x, y, z of the register is below 0.
  void Kill(Reg reg);
  std::vector<uint32_t> Finish();

 private:
  void Put(uint32_t opcodeToken, std::initializer_list<uint32_t> operands);
  std::vector<uint32_t> tokens_;
};

uint32_t RegisterBits(Reg reg);

}  // namespace shadergen

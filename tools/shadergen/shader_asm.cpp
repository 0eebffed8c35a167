/*
 * Packs registers, write masks and swizzles into 32-bit tokens and appends them to one growing
 * list. The Program constructor puts the version token first and each later call adds one whole
 * instruction, so the order of calls is the order of the stream. D and Sw turn letters into bits,
 * which DstBits and SrcBits join with the register number and type.
 */
#include "tools/shadergen/shader_asm.h"

#include <cstring>

namespace shadergen {

namespace {

uint32_t Component(char c) {
  switch (c) {
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return 0;
  }
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

// The five-bit type is split: its low three bits go to bits 28 to 30, the upper two to bits 11 and
// 12. Sampler 0, type 10, becomes 0xA0000800.
uint32_t RegisterBits(Reg reg) {
  return 0x80000000u | (reg.num & 0x7FF) | ((reg.type & 7) << 28) | ((reg.type & 0x18) << 8);
}

Dst D(Reg reg, const char* mask, bool saturate) {
  uint32_t bits = 0;
  for (const char* p = mask; *p != '\0'; ++p) bits |= 1u << Component(*p);
  return Dst{reg, bits, saturate};
}

Src Sw(Reg reg, const char* swizzle) {
  uint32_t bits = 0;
  const size_t n = std::strlen(swizzle);
  // Two bits per component: "xyzw" gives 0xE4, and "xy" reads as x, y, y, y and gives 0x54. The
  // string needs at least one letter.
  for (size_t i = 0; i < 4; ++i) bits |= Component(swizzle[i < n ? i : n - 1]) << (2 * i);
  return Src{reg, bits, false};
}

static uint32_t DstBits(const Dst& d) { return RegisterBits(d.reg) | (d.mask << 16) | (d.saturate ? 1u << 20 : 0u); }
static uint32_t SrcBits(const Src& s) { return RegisterBits(s.reg) | (s.swizzle << 16) | (s.negate ? 1u << 24 : 0u); }

Program::Program(bool vertex, int major) {
  tokens_.push_back((vertex ? 0xFFFE0000u : 0xFFFF0000u) | (static_cast<uint32_t>(major) << 8));
}

// From shader model 2.0 on, bits 24..27 of the instruction token count the operand tokens.
void Program::Put(uint32_t opcodeToken, std::initializer_list<uint32_t> operands) {
  tokens_.push_back(opcodeToken | (static_cast<uint32_t>(operands.size()) << 24));
  tokens_.insert(tokens_.end(), operands.begin(), operands.end());
}

void Program::DclSampler(uint32_t n) { Put(kDcl, {0x80000000u | (2u << 27), DstBits(D(S(n)))}); }
void Program::DclTexCoord(uint32_t n, const char* mask) { Put(kDcl, {0x80000000u, DstBits(D(T(n), mask))}); }
void Program::DclColorInput(uint32_t n) { Put(kDcl, {0x80000000u, DstBits(D(V(n)))}); }
void Program::DclVertexInput(uint32_t n, uint32_t usage, uint32_t usageIndex) {
  Put(kDcl, {0x80000000u | usage | (usageIndex << 16), DstBits(D(V(n)))});
}

void Program::Def(uint32_t constant, float x, float y, float z, float w) {
  Put(kDef, {DstBits(D(C(constant))), FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)});
}

void Program::Op(Opcode op, Dst dst, std::initializer_list<Src> sources) {
  // The count includes the destination: kMad with three sources starts with 0x04000004.
  tokens_.push_back(op | (static_cast<uint32_t>(1 + sources.size()) << 24));
  tokens_.push_back(DstBits(dst));
  for (const Src& s : sources) tokens_.push_back(SrcBits(s));
}

void Program::Tex(Reg dst, Reg coord, Reg sampler) { Put(kTexld, {DstBits(D(dst)), SrcBits(Sw(coord)), SrcBits(Sw(sampler))}); }

void Program::Kill(Reg reg) { Put(kTexkill, {DstBits(D(reg))}); }

std::vector<uint32_t> Program::Finish() {
  // The end token goes on a copy, so the program can still be extended and finished again.
  std::vector<uint32_t> out = tokens_;
  out.push_back(0x0000FFFFu);
  return out;
}

}  // namespace shadergen

// The token walk that shader code passes before the device sees it: the version token
// of the asked kind, then instructions (their length in the token from shader model 2,
// parameter tokens marked by the top bit in 1.x, four plain values after a 1.x constant
// definition) and comments (their length in the token) up to the end token, all inside
// the caller's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/graphics/shaders.h"

namespace {

constexpr uint32_t kEnd = 0x0000FFFF;
constexpr uint32_t kPs20 = 0xFFFF0200, kVs20 = 0xFFFE0200, kPs14 = 0xFFFF0104, kVs11 = 0xFFFE0101;
constexpr uint32_t kRegister = 0x80000000;  // a parameter token (1.x and later)

uint32_t Instruction(uint32_t opcode, uint32_t length) { return opcode | length << 24; }
uint32_t Comment(uint32_t dwords) { return 0xFFFE | dwords << 16; }

struct CodeCase {
  const char* name;
  int vertex;
  std::vector<uint32_t> tokens;
  int cut;  // bytes left out at the end of the tokens
  bool accepted;
};

TEST(ShaderCode, EndsWithinItsLengthOrIsRefused) {
  const uint32_t mov20 = Instruction(1, 2), add20 = Instruction(2, 3);
  const CodeCase cases[] = {
      {"version and end", 0, {kPs20, kEnd}, 0, true},
      {"vertex version and end", 1, {kVs20, kEnd}, 0, true},
      {"a pixel shader taken as a vertex shader", 1, {kPs20, kEnd}, 0, false},
      {"a vertex shader taken as a pixel shader", 0, {kVs20, kEnd}, 0, false},
      {"not a version token", 0, {0x00000200, kEnd}, 0, false},
      {"instructions of model 2", 0, {kPs20, mov20, kRegister | 1, kRegister | 2, add20, kRegister, kRegister, kRegister, kEnd}, 0, true},
      {"the end token cut off", 0, {kPs20, mov20, kRegister | 1, kRegister | 2, kEnd}, 4, false},
      {"the end token cut by one byte", 0, {kPs20, mov20, kRegister | 1, kRegister | 2, kEnd}, 1, false},
      {"bytes after the end token", 0, {kPs20, kEnd, 0x12345678, 0x9ABCDEF0}, 3, true},
      {"no end token at all", 0, {kPs20, mov20, kRegister, kRegister}, 0, false},
      // An end token where a parameter or a comment's text belongs ends nothing.
      {"end token as a parameter", 0, {kPs20, Instruction(1, 2), kRegister, kEnd}, 0, false},
      {"an instruction running past the length", 0, {kPs20, Instruction(1, 15), kRegister, kEnd}, 0, false},
      {"end token inside a comment", 0, {kPs20, Comment(2), kEnd, kEnd}, 0, false},
      {"comment then end", 0, {kPs20, Comment(2), 0x11111111, kEnd, kEnd}, 0, true},
      {"a comment running past the length", 0, {kPs20, Comment(0x7FFF), kEnd}, 0, false},
      {"a parameter where an instruction belongs", 0, {kPs20, kRegister | 5, kEnd}, 0, false},
      // 1.x: parameters by the top bit, a definition takes a register and four values.
      {"1.x instructions", 1, {kVs11, 1, kRegister | 1, kRegister | 2, 2, kRegister, kRegister, kRegister, kEnd}, 0, true},
      {"1.x definition with plain values", 0, {kPs14, 0x51, kRegister | 3, 0x3F800000, 0, 0x3F000000, 0xFFFF, kEnd}, 0, true},
      {"1.x definition cut short", 0, {kPs14, 0x51, kRegister | 3, 0x3F800000, kEnd}, 0, false},
      {"1.x end after parameters", 0, {kPs14, 1, kRegister, kRegister, kEnd}, 0, true},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int length = static_cast<int>(c.tokens.size() * 4) - c.cut;
    EXPECT_EQ(c.accepted, ShaderCodeEndsWithin(c.vertex, c.tokens.data(), length));
  }
  const uint32_t tiny[2] = {kPs20, kEnd};
  EXPECT_FALSE(ShaderCodeEndsWithin(0, tiny, 7));
  EXPECT_FALSE(ShaderCodeEndsWithin(0, tiny, 0));
  EXPECT_FALSE(ShaderCodeEndsWithin(0, tiny, -8));
  EXPECT_FALSE(ShaderCodeEndsWithin(0, nullptr, 64));
}

// Every shader of the engine's own archive passes the walk at its stored size.
TEST(ShaderCode, EveryRgbaMixShaderEndsWithinItsSize) {
  ASSERT_EQ(1, LoadBuiltinShaderArchive());
  for (int i = 0; i < 256; ++i) {
    int size = 0;
    const void* code = RgbaMixShaderCode(i, &size);
    ASSERT_NE(nullptr, code) << i;
    EXPECT_TRUE(ShaderCodeEndsWithin(0, code, size)) << i;
    EXPECT_FALSE(ShaderCodeEndsWithin(0, code, size - 4)) << i;
  }
  CloseBuiltinShaderArchive();
}

}  // namespace

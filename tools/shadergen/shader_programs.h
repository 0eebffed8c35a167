// The engine's built-in shader programs: the filter pixel shaders (by file name), the
// two built-in entries of the main pack and the channel-selection shaders of the RGBA
// mix pack.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace shadergen {

struct NamedShader {
  std::string name;
  std::vector<uint32_t> code;
};

// Index of the built-in vertex and pixel shader in their pack tables.
constexpr int kBuiltinVertexEntry = 32774;
constexpr int kBuiltinPixelEntry = 2454;
constexpr int kVertexTableSize = 98304;
constexpr int kPixelTableSize = 41472;

std::vector<NamedShader> FilterShaders();
std::vector<uint32_t> BuiltinVertexShader();
std::vector<uint32_t> BuiltinPixelShader();
// Output channel i takes source channel selector[i] (0 red, 1 green, 2 blue, 3 alpha).
std::vector<uint32_t> ChannelSelectShader(int red, int green, int blue, int alpha);

}  // namespace shadergen

// The five stages of the game as level files: hand-drawn layouts turned into FMF maps
// (one 8-bit layer, 32 x 32 cells).
#pragma once
#include <cstdint>
#include <vector>

namespace stagegen {

constexpr int kStageCount = 5;

// The FMF file image of stage 1..5 (empty for any other number).
std::vector<uint8_t> BuildStageFile(int stage);

}  // namespace stagegen

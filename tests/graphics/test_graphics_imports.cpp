// The imports table is the only way from a lower graphics tier up to a higher one. An
// empty slot would end the program only on the rare path that calls it (a deletion of
// the draw target, a movie graphic, a device loss), so every slot is checked here.
#include <gtest/gtest.h>

#include <iterator>

#include "engine/graphics/graphics_imports.h"

TEST(GraphicsImports, EverySlotIsFilled) {
  const GraphicsImports& up = Imports();
  const struct {
    const char* slot;
    bool filled;
  } cases[] = {
      {"flushVertexBatch", up.flushVertexBatch != nullptr},
      {"uploadShaderConstants", up.uploadShaderConstants != nullptr},
      {"releaseImageTextures", up.releaseImageTextures != nullptr},
      {"shareRestoreSource", up.shareRestoreSource != nullptr},
      {"dropRestoreSource", up.dropRestoreSource != nullptr},
      {"closeGraphicMovie", up.closeGraphicMovie != nullptr},
      {"selectDrawTarget", up.selectDrawTarget != nullptr},
      {"selectBlendImage", up.selectBlendImage != nullptr},
      {"applyDepthBuffer", up.applyDepthBuffer != nullptr},
      {"resolveDrawTargetGraphic", up.resolveDrawTargetGraphic != nullptr},
  };
  // A slot added to the table needs its line above.
  static_assert(sizeof(GraphicsImports) == std::size(cases) * sizeof(void (*)()), "every slot is listed");
  for (const auto& c : cases) EXPECT_TRUE(c.filled) << c.slot;
}

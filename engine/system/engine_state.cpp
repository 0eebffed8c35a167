#include "engine/system/engine_state.h"

#include <cstddef>
#include <cstring>

namespace {
EngineSystemState g_state;
}

EngineSystemState& SystemState() { return g_state; }

void ResetEngineSystemState() {
  // Only the leading, per-run part is wiped; pre-start settings, system facts,
  // texts and library bindings follow the marker and survive.
  std::memset(&g_state, 0, offsetof(EngineSystemState, survivesFrom));
}

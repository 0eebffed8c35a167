/*
 * Gives the graphics layer a fresh copy of the engine's state at each call, and a wait for the
 * active window that a hook can replace.
 */
#include "engine/graphics/system_link.h"

#include "engine/system/engine_state.h"

namespace {
int (*g_inactiveWaitHook)() = nullptr;
}

void SetInactiveWaitHook(int (*hook)()) { g_inactiveWaitHook = hook; }

int WaitForActiveWindow() {
  if (EngineLink().windowActive) return 0;
  return g_inactiveWaitHook != nullptr ? g_inactiveWaitHook() : WaitWhileWindowInactive();
}

GraphicsEngineLink EngineLink() {
  const EngineSystemState& e = SystemState();
  // Filled by position, so the order must follow the struct's fields.
  return GraphicsEngineLink{e.window, e.windowed, e.osCode, e.backgroundR, e.backgroundG, e.backgroundB, e.quit,
                            e.active, e.initialised, e.engineEnding, e.fpuPreserve, e.runWhileInactive,
                            e.layeredWindow, e.scaleX, e.scaleY};
}

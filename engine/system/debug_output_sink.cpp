#include <atomic>

#include "engine/system/platform.h"

// The extra receiver of debugger output, shared by both platform back-ends.
static std::atomic<DebugOutputSink> g_debugSink{nullptr};
static std::atomic<void*> g_debugSinkUser{nullptr};

void SetDebugOutputSink(DebugOutputSink sink, void* user) {
  g_debugSinkUser.store(user);
  g_debugSink.store(sink);
}

void PassToDebugOutputSink(const char* text) {
  DebugOutputSink sink = g_debugSink.load();
  if (sink) sink(text, g_debugSinkUser.load());
}

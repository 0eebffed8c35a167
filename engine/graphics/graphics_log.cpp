/*
 * Sends graphics log text to an optional sink and then the engine log; formatted lines take the
 * same path through GLog.
 */
#include "engine/graphics/graphics_log.h"

#include <cstdarg>
#include <cstdio>

#include "engine/system/log.h"

namespace {
GraphicsLogSink g_logSink = nullptr;
}

void SetGraphicsLogSink(GraphicsLogSink sink) { g_logSink = sink; }

int GLog(const char* text) {
  // A sink (tests) sees every line besides the engine log.
  if (g_logSink != nullptr) g_logSink(text);
  return WriteLog(text);
}

int GLogFormat(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Text is cut at 1021 characters, leaving room for the newline and terminator added below.
  std::vsnprintf(line, sizeof(line) - 2, format, args);
  va_end(args);
  size_t n = 0;
  while (line[n] != '\0') ++n;
  line[n] = '\n';
  line[n + 1] = '\0';
  return GLog(line);
}

// The graphics layer's log lines: every one goes to the engine log, and to a sink that
// tests may install to see them.
#pragma once

using GraphicsLogSink = int (*)(const char* text);
void SetGraphicsLogSink(GraphicsLogSink sink);  // nullptr: the engine log only
int GLog(const char* text);                     // always -1, like the engine log
int GLogFormat(const char* format, ...);        // one line, "\n" added

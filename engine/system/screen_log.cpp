// The on-screen log's line buffer: the last lines the engine log wrote; see log.h. The
// font and the drawing are in win32/screen_log_draw.cpp.
#include <cstring>

#include "engine/system/log.h"
#include "engine/system/platform.h"
#include "engine/system/strings.h"

namespace {

ScreenLogState g_screenLog{0, -1, 1, 16, 0, 0, 0, {}};

// Log writes come from any thread: the line count and the open line are only changed,
// and lines only read, under this lock. It takes no other lock inside.
LazyPlatformLock g_linesLock;

struct LinesLockScope : LazyPlatformLockScope {
  LinesLockScope() : LazyPlatformLockScope(&g_linesLock) {}
};

void ClearLinesLocked() {
  std::memset(g_screenLog.lines, 0, sizeof(g_screenLog.lines));
  g_screenLog.lineCount = 0;
  g_screenLog.lineOpen = 0;
}

// The line the next byte goes to: the open one, or a new one at the end (the oldest
// line scrolls out when all 80 are used).
char* CurrentLine() {
  ScreenLogState& log = g_screenLog;
  if (log.lineOpen) return log.lines[log.lineCount - 1];
  if (log.lineCount == kScreenLogLines) {
    std::memmove(log.lines[0], log.lines[1], sizeof(log.lines[0]) * (kScreenLogLines - 1));
    --log.lineCount;
  }
  char* line = log.lines[log.lineCount++];
  line[0] = '\0';
  log.lineOpen = 1;
  return line;
}

// Appends one character (one or two bytes) when it fits whole; the last byte of every
// line stays 0, so a reader never runs past it.
void AppendCharacter(char* line, const char* bytes, int size) {
  int length = StringLength(line);
  if (length + size > kScreenLogLineBytes - 1) return;
  std::memcpy(line + length, bytes, static_cast<size_t>(size));
  line[length + size] = '\0';
}

}  // namespace

ScreenLogState& ScreenLog() { return g_screenLog; }

void ClearScreenLogLines() {
  LinesLockScope lock;
  ClearLinesLocked();
}

void SetScreenLogPrepared(int prepared) {
  LinesLockScope lock;
  if (prepared && !g_screenLog.prepared) ClearLinesLocked();
  g_screenLog.prepared = prepared;
}

int ReadScreenLogLine(int index, char* out) {
  LinesLockScope lock;
  out[0] = '\0';
  if (index < 0 || index >= g_screenLog.lineCount) return -1;
  std::memcpy(out, g_screenLog.lines[index], kScreenLogLineBytes);
  return 0;
}

int GetScreenLogShown() { return g_screenLog.shown; }

void AddScreenLogText(const char* text) {
  LinesLockScope lock;
  if (!g_screenLog.prepared) return;
  const int charset = GetCurrentCharsetIndex();
  for (const char* p = text; *p != '\0';) {
    if (*p == '\n') {
      CurrentLine();  // an empty line still counts
      g_screenLog.lineOpen = 0;
      ++p;
      continue;
    }
    int size = IsLeadByteInCharset(p, charset) && p[1] != '\0' ? 2 : 1;
    if (*p != '\r') AppendCharacter(CurrentLine(), p, size);
    p += size;
  }
}
